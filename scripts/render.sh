#!/usr/bin/env bash
# Sets up, builds and runs the renderer: scripts/render.sh [INPUT] [OUTPUT] [options]
# File names are taken from the folder it is run in, as with any command;
# with no arguments, renders the built-in demo to zive-demo.wav there.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
(
  cd "$root"
  scripts/setup.sh
  cmake --preset release >/dev/null
  cmake --build --preset release --target zive-render -j "$(nproc)" >/dev/null
)
if [ $# -eq 0 ]; then set -- zive-demo.wav; fi
exec "$root/build/release/tools/zive-render" "$@"
