# Readers of the editor-state record and of the plug-in state document.
zive_add_fuzzer(fuzz_ui_persist
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_ui_persist.cpp LIBS zive_persist)
zive_add_fuzzer(fuzz_state_document
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_state_document.cpp LIBS zive_persist)
