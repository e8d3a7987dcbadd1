zive_add_test(oversampler_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/oversampler_tests.cpp
  LIBS rat_oversampler
  LABELS core)
