#!/usr/bin/env bash
# Installs what building and testing audiodec needs on Debian 12, skipping what is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  g++ clang libclang-rt-14-dev clang-format clang-tidy cppcheck
  libgtest-dev libgmock-dev libbenchmark-dev
  libvorbis-dev libogg-dev libmpg123-dev libflac-dev libcue-dev libmd-dev
  vorbis-tools lame python3 python3-mutagen
  flac wavpack
  python3-numpy python3-pytest python3-setuptools python3-wheel python3-pip python3-venv
  valgrind
  # The manual page's test renders it.
  groff-base
  flac libflac-dev python3-mutagen sox
  # The GStreamer plugin and its tests (never gstreamer1.0-libav: the tests must see our decoder
  # alone take APE streams).
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-tools
  gstreamer1.0-plugins-base gstreamer1.0-plugins-base-apps gstreamer1.0-plugins-good
  python3-gst-1.0
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if ((${#missing[@]} > 0)); then
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then
    sudo_cmd=(sudo)
  fi
  echo "installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
