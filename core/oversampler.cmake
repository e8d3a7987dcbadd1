# Half-band oversampler of the circuit chain: the coefficient designer, the
# block processing, and its stage kernels per instruction set.
add_library(rat_oversampler STATIC
  ${CMAKE_CURRENT_LIST_DIR}/src/oversampler_design.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/oversampler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/oversampler_baseline.cpp)
target_include_directories(rat_oversampler PUBLIC ${CMAKE_CURRENT_LIST_DIR}/src)
target_link_libraries(rat_oversampler PRIVATE zive_warnings)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  # Every kernel build gives the same bits: no contraction anywhere.
  target_compile_options(rat_oversampler PRIVATE -ffp-contract=off -fno-math-errno -fno-trapping-math)
endif()
if(ZIVE_CORE_AVX2_KERNELS)
  target_sources(rat_oversampler PRIVATE ${CMAKE_CURRENT_LIST_DIR}/src/oversampler_avx2.cpp)
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/src/oversampler_avx2.cpp
    PROPERTIES COMPILE_OPTIONS "${ZIVE_CORE_AVX2_FLAGS}")
  target_compile_definitions(rat_oversampler PUBLIC RAT_AVX2_KERNELS=1)
endif()
