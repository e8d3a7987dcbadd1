#!/usr/bin/env bash
# Runs a Windows test executable under Wine. scripts/test-windows.sh makes a
# fresh WINEPREFIX per run; without one, a prefix in the temp folder is used.
set -euo pipefail
export WINEDEBUG=-all
if [ -z "${WINEPREFIX:-}" ]; then
  export WINEPREFIX="${TMPDIR:-/tmp}/zive-wine-$(id -u)"
fi
exec wine "$@"
