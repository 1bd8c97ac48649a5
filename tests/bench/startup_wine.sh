#!/usr/bin/env bash
# Start-up benchmark under Wine: Login.exe with the demo companion file, from process start to
# its first painted window (--exit-after-ms 0 ends the loop right after the first paint),
# against a minimal Win32 program that only opens and paints a window and leaves the same way.
# Same Wine, same server, interleaved runs; prints the median of each and their ratio.
# Goal: Login.exe within 2x the minimal program. Exit 1 when the goal is missed.
#
# Usage: tests/bench/startup_wine.sh [repetitions]   (LOGIN_EXE, LOGIN_DAT override the inputs)
set -uo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
if [ -z "${DISPLAY:-}" ] && [ -z "${WINEPREFIX:-}" ]; then
  export WINEPREFIX=$ROOT/build/wineprefix-e2e
fi
source "$ROOT/scripts/wine-env.sh"
REPS=${1:-9}
LOGIN_EXE=${LOGIN_EXE:-$ROOT/build/mingw/src/app/Login.exe}
LOGIN_DAT=${LOGIN_DAT:-$ROOT/build/native-asan/demo/Login.dat}

WORK=
KEEPER=
STARTED_XVFB=0
cleanup() {
  if [ -n "$KEEPER" ]; then kill "$KEEPER" 2>/dev/null; wait "$KEEPER" 2>/dev/null; fi
  [ "$STARTED_XVFB" = 1 ] && xvfb_stop
  [ -n "$WORK" ] && rm -rf "$WORK"
}
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ]; then
  xvfb_start || { echo "could not start Xvfb" >&2; exit 1; }
  STARTED_XVFB=1
fi
wine_prefix_ready
for f in "$LOGIN_EXE" "$LOGIN_DAT"; do
  [ -f "$f" ] || { echo "missing $f (build the mingw preset and the demo companion file)" >&2; exit 1; }
done

WORK=$(mktemp -d)
cp "$LOGIN_EXE" "$WORK/Login.exe"
cp "$LOGIN_DAT" "$WORK/Login.dat"
i686-w64-mingw32-g++-posix -O2 -static -mwindows -o "$WORK/minimal_window.exe" \
  "$ROOT/tests/bench/minimal_window.cpp" || exit 1
cd "$WORK" || exit 1

# Milliseconds one run takes; fails when the program fails.
runMs() {
  local start end
  start=$(date +%s%N)
  timeout 60 wine "$@" >/dev/null 2>&1 || return 1
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

# Wine starts its desktop process with the first program and ends it with the last one; a
# program that stays keeps it, so every run pays for its own start only.
timeout 600 wine minimal_window.exe --stay >/dev/null 2>&1 &
KEEPER=$!
sleep 1
# Warm-up: the first Wine start of a session pays for the server and the desktop.
runMs minimal_window.exe >/dev/null
runMs Login.exe --exit-after-ms 0 >/dev/null || { echo "Login.exe failed" >&2; exit 1; }

login=() minimal=()
for _ in $(seq "$REPS"); do
  minimal+=("$(runMs minimal_window.exe)") || exit 1
  login+=("$(runMs Login.exe --exit-after-ms 0)") || { echo "Login.exe failed" >&2; exit 1; }
done
loginMedian=$(printf '%s\n' "${login[@]}" | median)
minimalMedian=$(printf '%s\n' "${minimal[@]}" | median)
ratio=$(awk -v a="$loginMedian" -v b="$minimalMedian" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
echo "start-up to first painted window under Wine, median of $REPS runs each"
echo "  minimal Win32 window: ${minimalMedian} ms   (runs: ${minimal[*]})"
echo "  Login.exe + demo skin: ${loginMedian} ms   (runs: ${login[*]})"
echo "  ratio: ${ratio} (goal <= 2)"
awk -v r="$ratio" 'BEGIN { exit !(r <= 2) }' && echo "goal met" || { echo "goal missed"; exit 1; }
