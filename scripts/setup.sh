#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Quick when all
# are present; uses sudo only when not root.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libgtest-dev googletest libbenchmark-dev nlohmann-json3-dev libsndfile1-dev
  g++-mingw-w64-x86-64-posix wine wine64 xvfb xauth
  dpf-source juce-modules-source-data
  libcairo2-dev libpango1.0-dev libx11-dev libxtst-dev fonts-inter fonts-open-sans
  clang libclang-rt-14-dev sox
  nsis dpkg-dev lintian file man-db
  libjack-jackd2-dev jackd2 pulseaudio pulseaudio-utils
  # zive-live is also tested on PipeWire's JACK: the server, and its libjack
  # (kept in its own folder; the system's libjack stays jackd2's).
  pipewire pipewire-jack
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
if ! $sudo apt-get install -y --no-install-recommends "${missing[@]}"; then
  $sudo apt-get update
  $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi
