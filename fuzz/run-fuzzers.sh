#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a while on fresh seeds:
#   run-fuzzers.sh FUZZ_BUILD_DIR SECONDS_PER_TARGET [TARGET...]
# Each target keeps its growing corpus in FUZZ_BUILD_DIR/corpus/NAME; a finding stops the run
# with its input in FUZZ_BUILD_DIR/findings.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
seconds=$2
shift 2
targets=("$@")
if ((${#targets[@]} == 0)); then
  for binary in "$build"/fuzz/fuzz_*; do
    name=${binary##*/fuzz_}
    [[ $name == make_seeds ]] || targets+=("$name")
  done
fi

export LSAN_OPTIONS="suppressions=$here/lsan-suppressions.txt${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
bash "$here/make-seeds.sh" "$build/seeds" "$build"
mkdir -p "$build/findings"
for name in "${targets[@]}"; do
  # Targets that read the same kind of file share seeds (mp3_stream reads MP3 too).
  seeds="$build/seeds/${name%%_*}"
  mkdir -p "$build/corpus/$name" "$seeds"
  echo "=== fuzz_$name: ${seconds}s"
  status=0
  "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/findings/$name-" \
    "$build/corpus/$name" "$seeds" >"$build/fuzz_$name.log" 2>&1 || status=$?
  grep -E '^(#[0-9]+.*DONE|Done |stat::number_of_executed_units|SUMMARY)' \
    "$build/fuzz_$name.log" || true
  if ((status != 0)); then
    tail -n 60 "$build/fuzz_$name.log" >&2
    echo "fuzz_$name found a fault; its input is in $build/findings" >&2
    exit 1
  fi
done
