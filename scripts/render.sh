#!/usr/bin/env bash
# Sets up, builds and runs the renderer: scripts/render.sh [INPUT] [OUTPUT] [options]
# With no arguments, renders the built-in demo to zive-demo.wav.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target zive-render -j "$(nproc)" >/dev/null
if [ $# -eq 0 ]; then set -- zive-demo.wav; fi
exec build/release/tools/zive-render "$@"
