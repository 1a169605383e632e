#!/usr/bin/env bash
# Makes the seed corpora of the fuzz targets: make-seeds.sh OUT_DIR FUZZ_BUILD_DIR.
# MP3 seeds come from lame, Ogg seeds from oggenc, tag and APE seeds from fuzz_make_seeds (APE by
# the project's encoder); the signals are generated here.
set -euo pipefail
out=$1
build=$2
mkdir -p "$out"/mp3 "$out"/ogg "$out"/tag "$out"/ape
# Tag and APE seeds, and the raw signals (noise and silence, 16-bit) for the encoders below.
"$build/fuzz/fuzz_make_seeds" "$out"
tmp="$out/raw"

raw_lame() {  # name rate channels input options...
  local name=$1 rate=$2 channels=$3 input=$4
  shift 4
  local mode=j
  [[ $channels == 1 ]] && mode=m
  lame --quiet -r -s "$rate" --bitwidth 16 --signed --little-endian -m "$mode" "$@" \
    "$tmp/$input" "$out/mp3/$name.mp3" 2>/dev/null
}
if command -v lame >/dev/null; then
  raw_lame cbr128 44.1 2 noise.raw -b 128
  raw_lame cbr32 44.1 2 noise.raw -b 32 --resample 44.1
  raw_lame vbr 44.1 2 noise.raw -V 6
  raw_lame mono22 22.05 1 noise.raw -b 48
  raw_lame rate8k 8 1 silence.raw -b 8
  raw_lame rate48k 48 2 silence.raw -b 64 --add-id3v2 --tt Seed
  raw_lame nogapless 44.1 2 noise.raw -b 96 -t
  # Streams joined together (the format changes on the way), and one cut short of the length
  # its Info tag announces.
  cat "$out/mp3/cbr32.mp3" "$out/mp3/mono22.mp3" "$out/mp3/rate48k.mp3" >"$out/mp3/joined.mp3"
  head -c 3000 "$out/mp3/vbr.mp3" >"$out/mp3/cut.mp3"
fi

raw_ogg() {  # name rate channels input options...
  local name=$1 rate=$2 channels=$3 input=$4
  shift 4
  oggenc -Q -r -B 16 -C "$channels" -R "$rate" -s 7 "$@" -o "$out/ogg/$name.ogg" "$tmp/$input"
}
if command -v oggenc >/dev/null; then
  raw_ogg q0_stereo 44100 2 noise.raw -q 0
  raw_ogg q5_mono 22050 1 noise.raw -q 5
  raw_ogg silence 8000 1 silence.raw -q 1
  raw_ogg tagged 48000 2 noise.raw -q 2 -t Seed -a Fuzz
  # Two logical streams one after the other.
  cat "$out/ogg/q0_stereo.ogg" "$out/ogg/silence.ogg" >"$out/ogg/chained.ogg"
fi

echo "seeds: $(find "$out" -type f | wc -l) files in $out"
