#!/usr/bin/env bash
# One command for a fresh Debian machine: installs the dependencies, then builds and runs every
# test twice, in a normal build and in an AddressSanitizer + UndefinedBehaviorSanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)

bash scripts/setup-debian.sh

run_suite() {
  local name=$1
  shift
  local dir="$root/build/$name"
  echo "=== $name: configure"
  cmake -S "$root" -B "$dir" -G Ninja -DAUDIODEC_WERROR=ON "$@"
  echo "=== $name: build"
  cmake --build "$dir" -j "$jobs"
  echo "=== $name: test"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 1500
}

run_suite release -DCMAKE_BUILD_TYPE=Release
echo "=== install: the package and the example host built against it"
bash scripts/check-install.sh "$root/build/release" "$root/build/install-check"
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  run_suite sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAUDIODEC_SANITIZE=ON -DAUDIODEC_BUILD_BENCH=OFF

echo "=== all suites passed"
