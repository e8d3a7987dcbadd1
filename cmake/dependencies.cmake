# Everything comes from Debian packages installed by scripts/setup.sh.

find_package(Threads REQUIRED)

# JSON: header-only. The cross build must not see /usr/include as a whole,
# so it gets a link to just the nlohmann folder.
if(CMAKE_CROSSCOMPILING)
  set(ZIVE_NLOHMANN_DIR /usr/include/nlohmann)
  if(NOT EXISTS ${ZIVE_NLOHMANN_DIR}/json.hpp)
    message(FATAL_ERROR "nlohmann json not found; run scripts/setup.sh")
  endif()
  set(_shim ${CMAKE_BINARY_DIR}/host-headers)
  file(MAKE_DIRECTORY ${_shim})
  if(NOT EXISTS ${_shim}/nlohmann)
    file(CREATE_LINK ${ZIVE_NLOHMANN_DIR} ${_shim}/nlohmann SYMBOLIC)
  endif()
  add_library(zive_json INTERFACE)
  target_include_directories(zive_json SYSTEM INTERFACE ${_shim})
else()
  find_package(nlohmann_json 3 REQUIRED)
  add_library(zive_json INTERFACE)
  target_link_libraries(zive_json INTERFACE nlohmann_json::nlohmann_json)
endif()

# CLAP 1.1 C headers as Debian ships them inside dpf-source.
find_path(ZIVE_CLAP_INCLUDE_DIR clap/entry.h
  PATHS /usr/share/dpf/distrho/src NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
# Steinberg VST3 interfaces as Debian ships them inside juce-modules-source-data.
find_path(ZIVE_VST3_SDK_DIR pluginterfaces/base/funknown.h
  PATHS /usr/share/juce/modules/juce_audio_processors/format_types/VST3_SDK
  NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT ZIVE_CLAP_INCLUDE_DIR OR NOT ZIVE_VST3_SDK_DIR)
  message(FATAL_ERROR "CLAP or VST3 interface headers not found; run scripts/setup.sh")
endif()

# libsndfile for the renderer, which is built on Linux.
if(NOT WIN32)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
endif()

# GoogleTest is built from Debian's sources so the native and the Windows
# test executables come from the same code.
if(ZIVE_BUILD_TESTS)
  set(ZIVE_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
  if(NOT EXISTS ${ZIVE_GTEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest sources not found at ${ZIVE_GTEST_SOURCE}; run scripts/setup.sh")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(${ZIVE_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()

if(ZIVE_BUILD_BENCH AND NOT CMAKE_CROSSCOMPILING)
  find_package(benchmark REQUIRED)
endif()
