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
if [[ -e "$build/tools/audiodec" ]]; then
  "$prefix/bin/audiodec" --version > /dev/null || { echo "check-install: the tool was not installed" >&2; exit 1; }
  cmp -s "$prefix/share/man/man1/audiodec.1" "$root/docs/audiodec.1" \
    || { echo "check-install: the manual page is not in share/man/man1" >&2; exit 1; }
fi

cc=${CC:-cc}
cflags=(-std=c11 -Wall -Wextra -Wpedantic -Werror)
# shellcheck disable=SC2207
pc_cflags=($(pkg-config --cflags audiodec))
# shellcheck disable=SC2207
pc_libs=($(pkg-config --libs audiodec) -Wl,-rpath,"$libdir")

echo "=== install check: a C host through pkg-config"
mkdir -p "$work/pkg-config"
cat > "$work/probe.c" << 'PROBE'
#include <audiodec.h>
#include <stdio.h>
int main(void) {
    WAVEFORMATEX format;
    WaveFileHeader header;
    FillWaveFormatEx(&format, 44100, 16, 2);
    FillWaveHeader(&header, 1000, &format, 0);
    printf("%u %u\n", (unsigned)format.nAvgBytesPerSec, (unsigned)header.riffSize);
    return 0;
}
PROBE
"$cc" "${cflags[@]}" "${pc_cflags[@]}" "$work/probe.c" -o "$work/probe" "${pc_libs[@]}"
probe=$("$work/probe")
[[ $probe == "176400 1036" ]] || { echo "check-install: the probe printed '$probe'" >&2; exit 1; }

echo "=== install check: find_package(audiodec)"
cmake -S "$root/examples" -B "$work/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_BUILD_TYPE=Release > /dev/null

echo "=== install check: examples/decode_to_wav.c through pkg-config and find_package"
"$cc" "${cflags[@]}" "${pc_cflags[@]}" "$root/examples/decode_to_wav.c" \
  -o "$work/pkg-config/decode_to_wav" "${pc_libs[@]}"
cmake --build "$work/cmake" > /dev/null

# The bundled sample, always there: both hosts must give the PCM the build's tool gives.
if [[ -x "$build/tools/audiodec" ]]; then
  want=$("$build/tools/audiodec" decode -q --raw "$root/samples/chord.ape" - | md5sum | cut -d' ' -f1)
  for host in "$work/pkg-config/decode_to_wav" "$work/cmake/decode_to_wav"; do
    "$host" "$root/samples/chord.ape" "$work/sample.wav" 2> /dev/null
    got=$(tail -c +45 "$work/sample.wav" | md5sum | cut -d' ' -f1)
    [[ $got == "$want" ]] || { echo "check-install: $host decodes the sample wrongly" >&2; exit 1; }
  done
  echo "=== install check: the bundled sample decodes the same through both hosts"
fi

# The GStreamer plugin lands under the prefix too, and loads with the library installed beside it
# (GStreamer is shown that folder alone).
if [[ -e "$build/gst/libgstaudiodec.so" ]] && command -v gst-inspect-1.0 > /dev/null; then
  plugin=$(find "$prefix" -name libgstaudiodec.so -print -quit)
  [[ -n $plugin ]] || { echo "check-install: the GStreamer plugin was not installed" >&2; exit 1; }
  GST_PLUGIN_PATH="$(dirname "$plugin")" GST_PLUGIN_SYSTEM_PATH="$work/no-plugins" \
    GST_REGISTRY="$work/gst-registry.bin" gst-inspect-1.0 audiodecape > "$work/inspect.txt" 2>&1 \
    || { cat "$work/inspect.txt"; echo "check-install: the installed plugin does not load" >&2; exit 1; }
  echo "=== install check: GStreamer loads the installed plugin"
fi

manifest="$conformance/ape/manifest.tsv"
if [[ ! -f $manifest ]]; then
  echo "=== install checks passed; no conformance files at $conformance, decoding run skipped"
  exit 0
fi

passed=0
failed=0
# Tabs count as white space for read, which would merge empty columns: split on '|' instead.
while IFS='|' read -r name _ _ _ _ _ _ pcmBytes pcmMd5 corrupt _; do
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
done < <(tr '\t' '|' < "$manifest")
echo "install check: $passed passed, $failed failed"
((failed == 0))
