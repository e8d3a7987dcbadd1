# Circuit core: units, circuit in time, interface, sound, realtime behaviour.
zive_add_test(core_model_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/pedal_model_tests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/devices_tests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dk_build_tests.cpp
  LIBS rat_core_internal rat_core_fixtures
  LABELS core)

# The public header as plain C, strictly.
add_library(core_c_client STATIC ${CMAKE_CURRENT_LIST_DIR}/c_client.c)
target_link_libraries(core_c_client PRIVATE rat_core)
target_compile_options(core_c_client PRIVATE -Wall -Wextra -pedantic -Werror)
set_target_properties(core_c_client PROPERTIES C_STANDARD 99 C_EXTENSIONS OFF)

zive_add_test(core_circuit_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/circuit_tests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/interface_tests.cpp
  LIBS rat_core_internal rat_core_fixtures core_c_client
  LABELS core)

zive_add_test(core_realtime_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/realtime_tests.cpp
  LIBS rat_core_internal rat_core_fixtures
  LABELS core)

zive_add_test(core_sound_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sound_tests.cpp
  LIBS rat_core_internal rat_core_fixtures
  LABELS core)

# The step's kernels (each instruction set, pair and one circuit, every
# layout) against the reference step.
zive_add_test(core_step_paths_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/step_paths_tests.cpp
  LIBS rat_core_internal rat_core_fixtures
  LABELS core)

# Every kernel build against the reference step over the benchmark's
# signal, at six settings: one test per setting, each within the time
# limit even under the sanitizers.
add_executable(core_accuracy_tests ${CMAKE_CURRENT_LIST_DIR}/accuracy_tests.cpp)
target_link_libraries(core_accuracy_tests PRIVATE rat_core_internal rat_core_fixtures zive_warnings GTest::gtest_main
                                                  GTest::gmock)
foreach(setting RANGE 5)
  add_test(NAME core_accuracy_tests_${setting}
           COMMAND core_accuracy_tests --gtest_filter=Settings/KernelAccuracy.*/${setting})
  set_tests_properties(core_accuracy_tests_${setting} PROPERTIES TIMEOUT 600 LABELS core)
endforeach()
