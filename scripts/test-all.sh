#!/usr/bin/env bash
# Sets up, builds and runs every test: native release, asan and tsan suites,
# the fuzzers for a short while, and the Windows build's tests under Wine.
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

step "all tests passed"
