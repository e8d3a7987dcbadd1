# The renderer's handling of what libsndfile reports about its input.
zive_add_fuzzer(fuzz_render_input
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_render_input.cpp LIBS zive_render_parts)
