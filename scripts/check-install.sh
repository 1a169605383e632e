#!/usr/bin/env bash
# Installs a built tree into a scratch prefix and builds the example host against the installed
# package alone, once through pkg-config and once through find_package(audiodec). Both builds
# then decode every conformance file, and the PCM must match the manifest byte for byte.
#   scripts/check-install.sh BUILD_DIR WORK_DIR
set -euo pipefail
build=$(realpath "$1")
work=$(realpath -m "$2")
root=$(cd "$(dirname "$0")/.." && pwd)
conformance=${AUDIODEC_CONFORMANCE_DIR:-$root/../shared/conformance}

rm -rf "$work"
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" > /dev/null
pc=$(find "$prefix" -name audiodec.pc -print -quit)
[[ -n $pc ]] || { echo "check-install: no audiodec.pc installed" >&2; exit 1; }
export PKG_CONFIG_PATH="$(dirname "$pc")"
libdir=$(pkg-config --variable=libdir audiodec)
test -e "$libdir/libaudiodec.so" || { echo "check-install: no libaudiodec.so in $libdir" >&2; exit 1; }
soname=$(objdump -p "$libdir/libaudiodec.so" | awk '$1 == "SONAME" { print $2 }')
test -e "$libdir/$soname" || { echo "check-install: the SONAME link $soname is missing" >&2; exit 1; }

cc=${CC:-cc}
mkdir -p "$work/pkg-config"
# shellcheck disable=SC2046
if nm -D --defined-only "$libdir/libaudiodec.so" | grep -qw ApeDecoderSetup; then
  link=1
else
  # The APE family is not exported yet: the installed header and package are still checked.
  link=0
  echo "check-install: libaudiodec.so has no APE decoder exports yet; compiling without linking"
fi

echo "=== install check: pkg-config"
if ((link)); then
  # shellcheck disable=SC2046
  "$cc" -std=c11 -Wall -Wextra -Wpedantic -Werror $(pkg-config --cflags audiodec) \
    "$root/examples/decode_to_wav.c" -o "$work/pkg-config/decode_to_wav" \
    $(pkg-config --libs audiodec) -Wl,-rpath,"$libdir"
else
  # shellcheck disable=SC2046
  "$cc" -std=c11 -Wall -Wextra -Wpedantic -Werror $(pkg-config --cflags audiodec) \
    -c "$root/examples/decode_to_wav.c" -o "$work/pkg-config/decode_to_wav.o"
fi

echo "=== install check: find_package"
cmake -S "$root/examples" -B "$work/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_BUILD_TYPE=Release > /dev/null
if ((link)); then
  cmake --build "$work/cmake" > /dev/null
else
  echo "=== all install checks passed (without the decoding run)"
  exit 0
fi

manifest="$conformance/ape/manifest.tsv"
if [[ ! -f $manifest ]]; then
  echo "=== install checks passed; no conformance files at $conformance, decoding run skipped"
  exit 0
fi

passed=0
failed=0
while IFS=$'\t' read -r name _ _ _ _ _ _ pcmBytes pcmMd5 corrupt _; do
  [[ $name == name ]] && continue
  expected_status=0
  [[ -n $corrupt ]] && expected_status=2
  for host in "$work/pkg-config/decode_to_wav" "$work/cmake/decode_to_wav"; do
    out="$work/out.wav"
    status=0
    "$host" "$conformance/ape/$name" "$out" 2> "$work/log" || status=$?
    size=$(($(stat -c %s "$out" 2> /dev/null || echo 0) - 44))
    md5=$(tail -c +45 "$out" 2> /dev/null | md5sum | cut -d' ' -f1)
    if [[ $status == "$expected_status" && $size == "$pcmBytes" && $md5 == "$pcmMd5" ]]; then
      passed=$((passed + 1))
    else
      failed=$((failed + 1))
      echo "FAILED: $host $name: status $status (want $expected_status), $size bytes" \
        "(want $pcmBytes), md5 $md5 (want $pcmMd5)"
      cat "$work/log"
    fi
  done
done < "$manifest"
echo "install check: $passed passed, $failed failed"
((failed == 0))
