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
# DirectWrite finds the fonts fontconfig sees (fonts-inter, fonts-open-sans);
# "Segoe UI", absent under Wine, is made to resolve to Open Sans.
xvfb-run -a bash -c '
  wineboot -i >/dev/null 2>&1; wineserver -w
  wine reg add "HKCU\\Software\\Wine\\Fonts\\Replacements" /v "Segoe UI" /t REG_SZ /d "Open Sans" /f >/dev/null 2>&1
  wineserver -w
  ctest --preset windows -j "${ZIVE_TEST_JOBS:-2}" "$@"' zive-tests "$@"

