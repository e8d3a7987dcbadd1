# The editor's Windows half: the Win32 window with the Direct2D canvas, under
# Wine in the cross build (scripts/test-windows.sh gives them a display and
# the fonts). Included by this folder's CMakeLists.
if(WIN32 AND TARGET zive_native_editor)
  add_library(zive_editor_win32_test_support INTERFACE)
  target_include_directories(zive_editor_win32_test_support INTERFACE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(zive_editor_win32_test_support INTERFACE zive_native_editor)

  zive_add_test(editor_d2d_pixel_tests
    SOURCES editor_d2d_pixel_tests.cpp
    LIBS zive_editor_win32_test_support
    LABELS editor)
  target_compile_definitions(editor_d2d_pixel_tests PRIVATE
    ZIVE_EDITOR_ARTEFACTS="${CMAKE_CURRENT_BINARY_DIR}/pictures")

  zive_add_test(editor_win32_window_tests
    SOURCES editor_win32_window_tests.cpp
    LIBS zive_editor_win32_test_support
    LABELS editor)

  # Figures for information, printed; not a benchmark with limits.
  zive_add_test(editor_d2d_frame_timing
    SOURCES editor_d2d_frame_timing.cpp
    LIBS zive_editor_win32_test_support
    LABELS editor)
endif()
