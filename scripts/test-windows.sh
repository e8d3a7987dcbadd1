#!/usr/bin/env bash
# Runs the Windows build's tests under Wine, in a fresh prefix, on a virtual
# X display.
set -euo pipefail
cd "$(dirname "$0")/.."
prefix=$(mktemp -d "${TMPDIR:-/tmp}/zive-wineprefix.XXXXXX")
cleanup() { WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true; rm -rf "$prefix"; }
trap cleanup EXIT
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
echo "windows: starting a fresh Wine prefix"
xvfb-run -a bash -c 'wineboot -i >/dev/null 2>&1; wineserver -w; ctest --preset windows -j "${ZIVE_TEST_JOBS:-2}"'
