#!/usr/bin/env bash
# Runs every libFuzzer target of build/fuzz for the given number of seconds each, starting from
# its seed corpus in tests/fuzz/corpus/<target>. Usage: scripts/fuzz.sh [seconds] [target...]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-10}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in "$ROOT"/build/fuzz/tests/*_fuzz; do [ -x "$f" ] && targets+=("$(basename "$f")"); done
fi
for t in "${targets[@]}"; do
  seeds="$ROOT/tests/fuzz/corpus/$t"
  work=$(mktemp -d)
  [ -d "$seeds" ] && cp -r "$seeds"/. "$work"/
  echo "fuzzing $t for ${seconds}s"
  "$ROOT/build/fuzz/tests/$t" -max_total_time="$seconds" -rss_limit_mb=4096 -print_final_stats=1 \
    "$work" 2>&1 | grep -E '^(stat::number_of_executed_units|INFO: -max_total_time|==|SUMMARY|.*ERROR)' || true
  status=${PIPESTATUS[0]}
  rm -rf "$work"
  if [ "$status" -ne 0 ]; then echo "fuzz target $t failed" >&2; exit 1; fi
done
