# Readers of the editor-state record, of the plug-in state document and of
# the settings files (through a folder of the fuzzer's own).
zive_add_fuzzer(fuzz_ui_persist
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_ui_persist.cpp LIBS zive_persist)
zive_add_fuzzer(fuzz_state_document
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_state_document.cpp LIBS zive_persist)
zive_add_fuzzer(fuzz_settings_files
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_settings_files.cpp LIBS zive_persist zive_log)
