# The editor's X11 window, under a virtual X server: ctest starts each run
# of the test program inside xvfb-run, with a screen large enough for the
# biggest window the probes ask for. Included by this folder's CMakeLists.
find_package(X11 REQUIRED)
if(NOT TARGET X11::Xtst)
  message(FATAL_ERROR "XTest (libxtst-dev) is needed by the X11 editor tests")
endif()
find_program(ZIVE_XVFB_RUN xvfb-run REQUIRED)

add_executable(editor_x11_window_tests editor_x11_window_tests.cpp)
target_link_libraries(editor_x11_window_tests PRIVATE zive_native_editor_x11 zive_editor_x11 zive_editor_cairo
                      zive_editor_test_support X11::X11 X11::Xtst GTest::gtest_main zive_warnings)
target_compile_definitions(editor_x11_window_tests PRIVATE
  ZIVE_EDITOR_ARTEFACTS="${CMAKE_CURRENT_BINARY_DIR}/pictures")
add_test(NAME editor_x11_window_tests
  COMMAND ${ZIVE_XVFB_RUN} -a -s "-screen 0 1920x1200x24 -nolisten tcp -noreset" $<TARGET_FILE:editor_x11_window_tests>)
set_tests_properties(editor_x11_window_tests PROPERTIES
  TIMEOUT 600
  LABELS editor
  ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/lsan_fontconfig.supp")

