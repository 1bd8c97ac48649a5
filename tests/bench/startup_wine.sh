#!/usr/bin/env bash
# Start-up benchmark under Wine: Login.exe with the demo companion file, from process start to
# its first painted window, against a minimal Win32 program that only opens and paints a window.
# Both print the wall-clock time of their first paint (Login.exe --report-paint) and then leave
# (--exit-after-ms 0 ends the loop right after that paint). Same Wine, same server, interleaved
# runs; prints the median of each, their ratio, and for information the whole run of each
# process including its exit. Goal: Login.exe's start-up within 2x the minimal program's.
# Exit 1 when the goal is missed.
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

# One run: "<ms to the first paint> <ms of the whole run>"; fails when the program fails or
# reports no paint.
run() {
  local start end out painted
  start=$(date +%s%N)
  out=$(timeout 60 wine "$@" 2>/dev/null) || return 1
  end=$(date +%s%N)
  painted=$(printf '%s\n' "$out" | tr -d '\r' | awk '$1 == "painted" { print $2; exit }')
  [ -n "$painted" ] || return 1
  echo "$((painted - start / 1000000)) $(((end - start) / 1000000))"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

# Wine starts its desktop process with the first program and ends it with the last one; a
# program that stays keeps it, so every run pays for its own start only.
timeout 600 wine minimal_window.exe --stay >/dev/null 2>&1 &
KEEPER=$!
sleep 1
# Warm-up: the first Wine start of a session pays for the server and the desktop.
run minimal_window.exe >/dev/null
run Login.exe --report-paint --exit-after-ms 0 >/dev/null || { echo "Login.exe failed" >&2; exit 1; }

loginPaint=() loginWhole=() minimalPaint=() minimalWhole=()
for _ in $(seq "$REPS"); do
  read -r p w < <(run minimal_window.exe) || { echo "minimal_window.exe failed" >&2; exit 1; }
  minimalPaint+=("$p") minimalWhole+=("$w")
  read -r p w < <(run Login.exe --report-paint --exit-after-ms 0) ||
    { echo "Login.exe failed" >&2; exit 1; }
  loginPaint+=("$p") loginWhole+=("$w")
done
lp=$(printf '%s\n' "${loginPaint[@]}" | median)
mp=$(printf '%s\n' "${minimalPaint[@]}" | median)
lw=$(printf '%s\n' "${loginWhole[@]}" | median)
mw=$(printf '%s\n' "${minimalWhole[@]}" | median)
r=$(ratio "$lp" "$mp")
echo "start-up to the first painted window under Wine, median of $REPS runs each"
echo "  minimal Win32 window:  ${mp} ms   (runs: ${minimalPaint[*]})"
echo "  Login.exe + demo skin: ${lp} ms   (runs: ${loginPaint[*]})"
echo "  ratio: ${r} (goal <= 2)"
echo "whole run including the exit, for information"
echo "  minimal ${mw} ms, Login.exe ${lw} ms, ratio $(ratio "$lw" "$mw")"
awk -v r="$r" 'BEGIN { exit !(r <= 2) }' && echo "goal met" || { echo "goal missed"; exit 1; }
