#!/usr/bin/env bash
# The command-line tool's speed targets, measured (never run by the tests):
#   1. a 3-minute APE file decoded on 8 threads against one thread (target: at most 1/4),
#   2. 16 APE files verified with -j 8 against one at a time (target: at most 1/5),
#   3. info on a 4-minute MP3 against its decode (target: a small fraction).
# Usage: bash bench/cli-scaling.sh [TOOL] [WORK_DIR]; each time is the best of three runs.
set -euo pipefail
cd "$(dirname "$0")/.."
tool=${1:-build/release/tools/audiodec}
work=${2:-$(mktemp -d)}
mkdir -p "$work"
[[ -x $tool ]] || { echo "no tool at $tool (build it first)" >&2; exit 2; }

# Music-like stereo audio: a few drifting tones and noise, ten seconds made and repeated with a
# changing gain so that no two stretches are alike.
make_wav() {  # seconds path
  python3 - "$1" "$2" <<'PY'
import math, random, struct, sys
seconds, path = int(sys.argv[1]), sys.argv[2]
rate, chunk = 44100, 10
random.seed(7)
base = []
for i in range(rate * chunk):
    t = i / rate
    v = 0.3 * math.sin(2 * math.pi * 220 * t) + 0.2 * math.sin(2 * math.pi * 331 * t * (1 + 0.01 * math.sin(t)))
    v += 0.15 * math.sin(2 * math.pi * 440.5 * t) + random.uniform(-0.08, 0.08)
    base.append(v)
frames = bytearray()
for n in range(seconds // chunk):
    gain = 12000 * (0.7 + 0.3 * math.sin(n))
    for i, v in enumerate(base):
        left = int(gain * v)
        right = int(gain * base[(i + 97 * n) % len(base)])
        frames += struct.pack('<hh', left, right)
header = b'RIFF' + struct.pack('<I', 36 + len(frames)) + b'WAVEfmt ' + \
    struct.pack('<IHHIIHH', 16, 1, 2, rate, rate * 4, 4, 16) + b'data' + struct.pack('<I', len(frames))
open(path, 'wb').write(header + frames)
PY
}

best() {  # command...: prints the best wall time of three runs in seconds
  local best_time=
  for _ in 1 2 3; do
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
    end=$(date +%s.%N)
    best_time=$(python3 -c "import sys; a=float(sys.argv[1]); b=sys.argv[2]; print(a if b=='' or a<float(b) else b)" "$(python3 -c "print($end-$start)")" "$best_time")
  done
  echo "$best_time"
}

ratio() { python3 -c "print(f'{$1/$2:.3f}')"; }

echo "processors: $(nproc)"
[[ -f $work/long.ape ]] || { make_wav 180 "$work/long.wav"; "$tool" encode -f -c 3000 "$work/long.wav" "$work/long.ape"; }
one=$(best "$tool" decode -q -f --threads 1 "$work/long.ape" "$work/out.wav")
eight=$(best "$tool" decode -q -f --threads 8 "$work/long.ape" "$work/out.wav")
echo "3-minute APE (level 3000) decode: 1 thread ${one} s, 8 threads ${eight} s, ratio $(ratio "$eight" "$one") (target <= 0.25)"
vone=$(best "$tool" verify -q --threads 1 "$work/long.ape")
veight=$(best "$tool" verify -q --threads 8 "$work/long.ape")
echo "3-minute APE verify: 1 thread ${vone} s, 8 threads ${veight} s, ratio $(ratio "$veight" "$vone")"

if [[ ! -f $work/f16.ape ]]; then
  make_wav 30 "$work/short.wav"
  for i in $(seq 1 16); do "$tool" encode -f -c 2000 "$work/short.wav" "$work/f$i.ape"; done
fi
files=("$work"/f{1..16}.ape)
serial=$(best "$tool" verify -q -j 1 --threads 1 "${files[@]}")
parallel=$(best "$tool" verify -q -j 8 "${files[@]}")
echo "16 x 30 s APE verify: -j 1 ${serial} s, -j 8 ${parallel} s, ratio $(ratio "$parallel" "$serial") (target <= 0.20)"

if command -v lame >/dev/null; then
  [[ -f $work/long.mp3 ]] || { make_wav 240 "$work/four.wav"; lame --quiet -b 192 "$work/four.wav" "$work/long.mp3"; }
  info=$(best "$tool" info "$work/long.mp3")
  decode=$(best "$tool" decode -q -f "$work/long.mp3" "$work/mp3.wav")
  echo "4-minute MP3: info ${info} s, decode ${decode} s, ratio $(ratio "$info" "$decode")"
fi
