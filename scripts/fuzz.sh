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
  work=$(mktemp -d)
  log=$(mktemp)
  seeds="$ROOT/tests/fuzz/corpus/$t"
  [ -d "$seeds" ] && cp -r "$seeds"/. "$work"/
  echo "fuzzing $t for ${seconds}s"
  status=0
  "$ROOT/build/fuzz/tests/$t" -max_total_time="$seconds" -rss_limit_mb=4096 -print_final_stats=1 \
    "$work" >"$log" 2>&1 || status=$?
  grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|SUMMARY)' "$log" || true
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$log" >&2
    echo "fuzz target $t failed (exit $status)" >&2
    rm -rf "$work" "$log"
    exit 1
  fi
  rm -rf "$work" "$log"
done
