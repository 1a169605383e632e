#!/usr/bin/env bash
# Regenerates the bundled samples in samples/ from one synthesized signal (a few seconds of a
# soft chord): the APE file through the project's own encoder and tag code, the Ogg Vorbis and
# MP3 files through Debian's oggenc and lame; and a cue sheet that cuts the chord into its three
# seconds, for the demo's split.
#   bash scripts/make-samples.sh [path/to/audiodec]     (default: build/tools/audiodec)
set -euo pipefail
cd "$(dirname "$0")/.."
tool=${1:-build/tools/audiodec}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work/chord.wav" <<'PY'
import math, struct, sys
rate, seconds = 44100, 3
frames = rate * seconds
notes = (220.0, 277.18, 329.63)  # A major
data = bytearray()
for i in range(frames):
    t = i / rate
    envelope = min(1.0, t / 0.05) * min(1.0, (seconds - t) / 0.5)
    left = sum(math.sin(2 * math.pi * f * t) for f in notes) / len(notes)
    right = sum(math.sin(2 * math.pi * f * 1.002 * t + 0.3) for f in notes) / len(notes)
    data += struct.pack('<hh', int(12000 * envelope * left), int(12000 * envelope * right))
header = (b'RIFF' + struct.pack('<I', 36 + len(data)) + b'WAVEfmt ' +
          struct.pack('<IHHIIHH', 16, 1, 2, rate, rate * 4, 4, 16) +
          b'data' + struct.pack('<I', len(data)))
open(sys.argv[1], 'wb').write(header + data)
PY

mkdir -p samples
"$tool" encode "$work/chord.wav" samples/chord.ape -c 2000
"$tool" tag samples/chord.ape --set "Title=A major chord" --set "Artist=audiodec samples" \
  --set "Comment=synthesized by scripts/make-samples.sh"
oggenc -Q -q 3 -t "A major chord" -a "audiodec samples" -o samples/chord.ogg "$work/chord.wav"
lame --quiet -b 96 "$work/chord.wav" samples/chord.mp3
write_cue() {
  cat >samples/chord.cue <<'CUE'
PERFORMER "audiodec samples"
TITLE "A major chord"
FILE "chord.wav" WAVE
  TRACK 01 AUDIO
    TITLE "Attack"
    INDEX 01 00:00:00
  TRACK 02 AUDIO
    TITLE "Sustain"
    INDEX 01 00:01:00
  TRACK 03 AUDIO
    TITLE "Release"
    INDEX 00 00:01:60
    INDEX 01 00:02:00
CUE
}
write_cue
"$tool" verify samples/chord.ape
ls -l samples
