#!/usr/bin/env bash
# Runs the fuzz targets of a fuzz build on fresh seeds:
#   run-fuzzers.sh FUZZ_BUILD_DIR SECONDS [TARGET...]
# Without targets it is CI's short run: every target in the table below, for its fixed number of
# inputs (SECONDS only caps the time), from a fixed seed over the same seeds each time, so the run
# takes the same path on every machine and passes or fails alike. With targets named, each runs
# for SECONDS. Each target keeps its growing corpus in WORK/corpus/NAME; a finding stops the run
# with its input in WORK/findings. WORK is $FUZZ_WORK_DIR, or FUZZ_BUILD_DIR.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
seconds=$2
shift 2
work=${FUZZ_WORK_DIR:-$build}
mkdir -p "$work"
work=$(cd "$work" && pwd)

# Inputs per target in CI's run: about half a minute each here.
declare -A ci_runs=([mp3]=4000 [mp3_stream]=8000 [tag]=20000 [ogg]=100000 [ape]=4000
                    [ape_exports]=10000 [encode]=60000)

targets=("$@")
runs=()
if ((${#targets[@]} == 0)); then
  for binary in "$build"/fuzz/fuzz_*; do
    name=${binary##*/fuzz_}
    [[ $name == make_seeds ]] && continue
    if [[ -z ${ci_runs[$name]:-} ]]; then
      echo "=== fuzz_$name: not in the short run"
      continue
    fi
    targets+=("$name")
    runs+=("-runs=${ci_runs[$name]}")
  done
fi

export LSAN_OPTIONS="suppressions=$here/lsan-suppressions.txt${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
bash "$here/make-seeds.sh" "$work/seeds" "$build"
mkdir -p "$work/findings"
for i in "${!targets[@]}"; do
  name=${targets[$i]}
  limit=${runs[$i]:-}
  # Targets that read the same kind of file share seeds (mp3_stream reads MP3 too).
  seeds="$work/seeds/${name%%_*}"
  mkdir -p "$work/corpus/$name" "$seeds"
  echo "=== fuzz_$name: ${limit:-${seconds}s}"
  status=0
  "$build/fuzz/fuzz_$name" -seed=1 ${limit:+"$limit"} -max_total_time="$seconds" -timeout=60 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/findings/$name-" \
    "$work/corpus/$name" "$seeds" >"$work/fuzz_$name.log" 2>&1 || status=$?
  grep -E '^(#[0-9]+.*DONE|Done |stat::number_of_executed_units|SUMMARY)' \
    "$work/fuzz_$name.log" || true
  if ((status != 0)); then
    tail -n 60 "$work/fuzz_$name.log" >&2
    echo "fuzz_$name found a fault; its input is in $work/findings" >&2
    exit 1
  fi
done
