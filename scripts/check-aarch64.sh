#!/usr/bin/env bash
# Cross-builds the filter kernels for aarch64 and runs the check under user-mode emulation: the
# NEON form must give the plain form's results. Needs g++-aarch64-linux-gnu and qemu-user.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$root/build/aarch64}
mkdir -p "$work"
if ! command -v aarch64-linux-gnu-g++ > /dev/null || ! command -v qemu-aarch64 > /dev/null; then
  sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
    g++-aarch64-linux-gnu qemu-user
fi
cxx=aarch64-linux-gnu-g++
dsp=$root/src/ape/dsp
"$cxx" -std=c++20 -O2 -Wall -Wextra -Werror -static -DAUDIODEC_NEON_KERNELS=1 -I"$root/src" -I"$root/include" -I"$root/tests" \
  "$root/tests/cross/KernelCheck.cpp" "$dsp/FilterKernels.cpp" "$dsp/FilterKernels_neon.cpp" \
  "$dsp/CpuLevel.cpp" "$dsp/CSignLMSFilter.cpp" "$dsp/PredictorKernels.cpp" "$dsp/CompressKernels.cpp" \
  "$dsp/CompressKernels_neon.cpp" -o "$work/kernel-check"
qemu-aarch64 "$work/kernel-check"
