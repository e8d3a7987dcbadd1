#!/usr/bin/env bash
# Builds what a user downloads, named with the project's version:
#   build/release/packages/  vorlix-zive_<version>_amd64.deb, VORLIX-Zive-<version>-linux-x86_64.tar.gz
#   build/windows/packages/  VORLIX-Zive-<version>-win64-setup.exe
# scripts/package.sh [linux|windows]   (both when neither is named)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

case "${1:-both}" in
  linux) presets=(release) ;;
  windows) presets=(windows) ;;
  both) presets=(release windows) ;;
  *) echo "usage: scripts/package.sh [linux|windows]" >&2; exit 2 ;;
esac
for preset in "${presets[@]}"; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$(nproc)" --target packages
done
