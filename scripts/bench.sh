#!/usr/bin/env bash
# Builds the optimised native tree and runs every benchmark in it. Benchmarks print their
# figures and goals; the script stops at the first one that reports a failure.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
JOBS=${JOBS:-2}

cmake --preset native-release >/dev/null
cmake --build --preset native-release -j "$JOBS"

shopt -s nullglob
benches=(build/native-release/tests/*_bench)
if [ ${#benches[@]} -eq 0 ]; then
  echo "no benchmarks built" >&2
  exit 1
fi
for b in "${benches[@]}"; do
  [ -x "$b" ] || continue
  printf '\n=== %s ===\n' "$(basename "$b")"
  "$b"
done

# Start-up of Login.exe under Wine against a minimal window program (needs the Windows build
# and the demo companion file of the native build above).
printf '\n=== startup_wine ===\n'
cmake --preset mingw >/dev/null
cmake --build --preset mingw -j "$JOBS" --target Login
LOGIN_DAT=build/native-release/demo/Login.dat tests/bench/startup_wine.sh

# How long the window takes to answer while the mod list is delayed 5 s by the demo backend.
printf '\n=== responsiveness_wine ===\n'
LOGIN_DAT=build/native-release/demo/Login.dat tests/bench/responsiveness_wine.sh

# The start button's whole journey (update with a large package, login, launch) under Wine, by
# stage, against curl and unzip on the same package.
printf '\n=== journey_wine ===\n'
cmake --build --preset mingw -j "$JOBS" --target Login GameClient CocosPc_release
LOGIN_DAT=build/native-release/demo/Login.dat \
  LAUNCHER_PACK=build/native-release/tools/launcher-pack/launcher-pack tests/bench/journey_wine.sh
