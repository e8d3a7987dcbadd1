# The editor's Windows half: the Win32 window with the Direct2D canvas, under
# Wine in the cross build (scripts/test-windows.sh gives them a display and
# the fonts). Included by this folder's CMakeLists.
add_library(zive_editor_win32_test_support INTERFACE)
target_include_directories(zive_editor_win32_test_support INTERFACE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(zive_editor_win32_test_support INTERFACE zive_native_editor zive_editor_fixtures)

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

# The product module itself, as a host loads it.
zive_add_test(editor_win32_product_tests
  SOURCES editor_win32_product_tests.cpp
  LIBS zive_editor_win32_test_support
  LABELS editor formats)
target_include_directories(editor_win32_product_tests SYSTEM PRIVATE ${ZIVE_CLAP_INCLUDE_DIR} ${ZIVE_VST3_SDK_DIR})
set_source_files_properties(editor_win32_product_tests.cpp PROPERTIES COMPILE_OPTIONS -Wno-non-virtual-dtor)
target_compile_definitions(editor_win32_product_tests PRIVATE
  "ZIVE_PRODUCT_CLAP=\"${ZIVE_PLUGIN_CLAP_FILE}\"" "ZIVE_PRODUCT_VST3=\"${ZIVE_PLUGIN_VST3_FILE}\"")
add_dependencies(editor_win32_product_tests zive_plugin)

# Figures for information, printed; not a benchmark with limits.
zive_add_test(editor_d2d_frame_timing
  SOURCES editor_d2d_frame_timing.cpp
  LIBS zive_editor_win32_test_support
  LABELS editor)

