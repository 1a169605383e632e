#!/usr/bin/env bash
# One command for a fresh Debian machine: installs the dependencies, checks the formatting, then
# builds and runs every test with g++ (a release build, then the Python package and the install
# check against it; an AddressSanitizer + UndefinedBehaviorSanitizer build; the plain kernels
# alone) and with clang; the NEON kernels under aarch64 emulation; the thread suites under
# ThreadSanitizer; and a short run of every fuzz target. Each stage prints a "===" line.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)

bash scripts/setup-debian.sh

echo "=== format"
bash scripts/check-format.sh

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
# The Python package against that build, with Debian's interpreter (which sees Debian's NumPy,
# pytest and mutagen; another python3 on PATH may not). Its APE files are the build's fixtures and
# files it encodes with the build's tool; the conformance set is an extra where present.
python_tests() {
  local build="$root/build/$1"
  shift
  AUDIODEC_LIBRARY="$build/src/libaudiodec.so" AUDIODEC_TOOL="$build/tools/audiodec" \
    AUDIODEC_APE_FIXTURE_DIR="$build/tests/ape-fixtures" \
    /usr/bin/python3 -m pytest -q -p no:cacheprovider "$@" "$root/python/tests"
}
echo "=== python: the package's tests"
python_tests release
# The same suites built by clang, warnings as errors there too.
CC=clang CXX=clang++ run_suite clang -DCMAKE_BUILD_TYPE=Release -DAUDIODEC_BUILD_BENCH=OFF
echo "=== install: the package and the example host built against it"
bash scripts/check-install.sh "$root/build/release" "$root/build/install-check"
# The sanitizer build also runs the plain filter kernels beside every vector call and aborts on
# any difference, so every test doubles as a check of the vector forms against the reference.
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  run_suite sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAUDIODEC_SANITIZE=ON -DAUDIODEC_BUILD_BENCH=OFF \
  -DAUDIODEC_SIMD_CHECK=ON
# The Python package's tests once more over that library: every buffer and callback it hands the
# library is checked too (the interpreter itself is not instrumented, so leaks are not looked for).
echo "=== python: the package's tests against the sanitizer build"
LD_PRELOAD="$(gcc -print-file-name=libasan.so):$(gcc -print-file-name=libubsan.so)" \
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  python_tests sanitize -k "not pip_installs"

# The library as it builds on a processor without our vector kernels: plain filters only.
echo "=== plain: configure, build, test"
cmake -S "$root" -B "$root/build/plain" -G Ninja -DAUDIODEC_WERROR=ON -DCMAKE_BUILD_TYPE=Release \
  -DAUDIODEC_VECTOR_KERNELS=OFF -DAUDIODEC_BUILD_BENCH=OFF -DAUDIODEC_BUILD_TOOLS=OFF
cmake --build "$root/build/plain" -j "$jobs"
ctest --test-dir "$root/build/plain" --output-on-failure -j "$jobs" --timeout 1500

# The NEON kernels, cross-built for aarch64 and checked against the plain ones under emulation.
echo "=== aarch64: NEON kernels against plain"
bash scripts/check-aarch64.sh "$root/build/aarch64"

# The thread tests (many handles at once, one handle on threads of its own) under
# ThreadSanitizer: only the interface suite is built.
echo "=== tsan: configure, build, test"
cmake -S "$root" -B "$root/build/tsan" -G Ninja -DAUDIODEC_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DAUDIODEC_TSAN=ON -DAUDIODEC_BUILD_BENCH=OFF -DAUDIODEC_BUILD_TOOLS=OFF
cmake --build "$root/build/tsan" -j "$jobs" --target audiodec_api_tests
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir "$root/build/tsan" --output-on-failure -R '^(ThreadTest|ApeThreads)\.' --no-tests=error --timeout 1500

# Every fuzz target built with clang and run briefly on generated seeds; a finding fails the run
# and leaves its input in build/fuzz/findings.
echo "=== fuzz: configure, build, run"
CC=clang CXX=clang++ cmake -S "$root" -B "$root/build/fuzz" -G Ninja -DAUDIODEC_WERROR=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAUDIODEC_BUILD_FUZZ=ON -DAUDIODEC_BUILD_TESTS=OFF \
  -DAUDIODEC_BUILD_TOOLS=OFF -DAUDIODEC_BUILD_BENCH=OFF
cmake --build "$root/build/fuzz" -j "$jobs" --target audiodec_fuzzers
bash fuzz/run-fuzzers.sh "$root/build/fuzz" "${AUDIODEC_FUZZ_SECONDS:-90}"

echo "=== all suites passed"
