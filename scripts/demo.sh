#!/usr/bin/env bash
# One command for a fresh Debian machine: installs what building needs, builds the audiodec tool,
# then shows the main job on the bundled APE sample: its facts and tag, a decode to WAV, and a
# check of every frame's CRC with the decoded PCM's MD5, a conversion to FLAC with the tag, and a
# split into tracks by the bundled cue sheet. The Ogg Vorbis and MP3 samples are decoded too.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${AUDIODEC_DEMO_BUILD:-build/demo}

bash scripts/setup-debian.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DAUDIODEC_BUILD_TESTS=OFF -DAUDIODEC_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target audiodec_cli -j "$(nproc)"
tool="$build/tools/audiodec"
mkdir -p out

echo
echo "\$ audiodec info samples/chord.ape"
"$tool" info samples/chord.ape
echo
echo "\$ audiodec tag samples/chord.ape"
"$tool" tag samples/chord.ape
echo
echo "\$ audiodec decode samples/chord.ape out/chord.wav"
"$tool" decode -f samples/chord.ape out/chord.wav
echo
echo "\$ audiodec verify --md5 samples/chord.ape"
"$tool" verify --md5 samples/chord.ape
echo
echo "\$ audiodec convert -f samples/chord.ape out/chord.flac"
"$tool" convert -f samples/chord.ape out/chord.flac
if command -v metaflac >/dev/null; then
  echo "\$ metaflac --show-md5sum --export-tags-to=- out/chord.flac"
  metaflac --show-md5sum --export-tags-to=- out/chord.flac
fi
echo
echo "\$ audiodec split -f samples/chord.ape --cue samples/chord.cue --format flac -o out/tracks"
mkdir -p out/tracks
"$tool" split -f samples/chord.ape --cue samples/chord.cue --format flac -o out/tracks
ls out/tracks
for sample in samples/chord.ogg samples/chord.mp3; do
  name=$(basename "$sample")
  echo
  echo "\$ audiodec info --json $sample && audiodec decode $sample out/$name.wav"
  "$tool" info --json "$sample"
  "$tool" decode -f "$sample" "out/$name.wav"
done
echo
ls -l out/chord.wav out/chord.flac out/chord.ogg.wav out/chord.mp3.wav
