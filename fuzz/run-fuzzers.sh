#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a while on fresh seeds:
#   run-fuzzers.sh FUZZ_BUILD_DIR SECONDS_PER_TARGET [TARGET...]
# Each target keeps its growing corpus in WORK/corpus/NAME; a finding stops the run with its input
# in WORK/findings. WORK is $FUZZ_WORK_DIR, or FUZZ_BUILD_DIR.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
seconds=$2
shift 2
work=${FUZZ_WORK_DIR:-$build}
mkdir -p "$work"
work=$(cd "$work" && pwd)
targets=("$@")
if ((${#targets[@]} == 0)); then
  for binary in "$build"/fuzz/fuzz_*; do
    name=${binary##*/fuzz_}
    [[ $name == make_seeds ]] || targets+=("$name")
  done
fi

export LSAN_OPTIONS="suppressions=$here/lsan-suppressions.txt${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
bash "$here/make-seeds.sh" "$work/seeds" "$build"
mkdir -p "$work/findings"
for name in "${targets[@]}"; do
  # Targets that read the same kind of file share seeds (mp3_stream reads MP3 too).
  seeds="$work/seeds/${name%%_*}"
  mkdir -p "$work/corpus/$name" "$seeds"
  echo "=== fuzz_$name: ${seconds}s"
  status=0
  # A fixed seed over fixed seeds: a short run takes the same path on every machine.
  "$build/fuzz/fuzz_$name" -seed=1 -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$work/findings/$name-" \
    "$work/corpus/$name" "$seeds" >"$work/fuzz_$name.log" 2>&1 || status=$?
  grep -E '^(#[0-9]+.*DONE|Done |stat::number_of_executed_units|SUMMARY)' \
    "$work/fuzz_$name.log" || true
  if ((status != 0)); then
    tail -n 60 "$work/fuzz_$name.log" >&2
    echo "fuzz_$name found a fault; its input is in $work/findings" >&2
    exit 1
  fi
done
