# Half-band oversampler of the circuit chain: designer and up/down processing.
add_library(rat_oversampler STATIC ${CMAKE_CURRENT_LIST_DIR}/src/oversampler.cpp)
target_include_directories(rat_oversampler PUBLIC ${CMAKE_CURRENT_LIST_DIR}/src)
target_link_libraries(rat_oversampler PRIVATE zive_warnings)
