# The plug-in's state load through the adapters' host streams: the real
# CLAP and VST3 entry points, linked in with the plug-in class and no editor.
# The host objects are the format harnesses'.
foreach(_format clap vst3)
  zive_add_fuzzer(fuzz_${_format}_state
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_${_format}_state.cpp
    LIBS zive_formats zive_module_factory zive_native_editor_none)
  # The adapters' stream limit, from their own header.
  target_include_directories(fuzz_${_format}_state PRIVATE ${PROJECT_SOURCE_DIR}/src/formats
                             ${PROJECT_SOURCE_DIR}/tests/formats)
endforeach()
target_include_directories(fuzz_vst3_state SYSTEM PRIVATE ${ZIVE_VST3_SDK_DIR})
