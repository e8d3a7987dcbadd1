#!/usr/bin/env bash
# Sets up, builds and runs every test: native release, asan and tsan suites,
# the fuzzers for a short while, the Windows build's tests under Wine, and
# the packages (the .deb installed and removed, the installer under Wine).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

jobs=$(nproc)
step() { printf '\n=== %s ===\n' "$*"; }

native() {
  local preset=$1
  step "$preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  step "$preset: tests"
  ctest --preset "$preset" -j "${ZIVE_TEST_JOBS:-2}"
}

native release
native asan
native tsan

step "fuzz: configure, build and run"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
scripts/run-fuzzers.sh build/fuzz "${ZIVE_FUZZ_SECONDS:-20}"

step "windows: cross build"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
scripts/test-windows.sh

# The packages, and an installer of another version for the install over an
# earlier one (only the plug-in is built for it).
step "packages: build, install, uninstall"
cmake --build --preset release -j "$jobs" --target packages
cmake --build --preset windows -j "$jobs" --target packages
cmake --preset windows -B build/windows-earlier -DZIVE_BUILD_TESTS=OFF -DZIVE_VERSION_OVERRIDE=0.0.1 >/dev/null
cmake --build build/windows-earlier -j "$jobs" --target packages
package_tests=0
tests/package/deb_test.sh build/release || package_tests=1
tests/package/installer_test.sh build/windows build/windows-earlier || package_tests=1
[ "$package_tests" -eq 0 ]

step "all tests passed"
