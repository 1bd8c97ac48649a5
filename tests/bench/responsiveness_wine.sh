#!/usr/bin/env bash
# Responsiveness benchmark under Wine: the demo backend delays the mod list by 5 seconds and a
# probe program asks the launcher's main window every 10 ms to answer a WM_NULL message. The
# launcher fetches its lists off the user-interface thread, so the longest answer should stay
# at or below 100 ms (a launcher that waited on the user-interface thread would take 5,000 ms).
# Prints the figure; exit 1 when the goal is missed.
#
# Usage: tests/bench/responsiveness_wine.sh   (LOGIN_EXE, LOGIN_DAT override the inputs)
set -uo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
if [ -z "${DISPLAY:-}" ] && [ -z "${WINEPREFIX:-}" ]; then
  export WINEPREFIX=$ROOT/build/wineprefix-e2e
fi
source "$ROOT/scripts/wine-env.sh"
LOGIN_EXE=${LOGIN_EXE:-$ROOT/build/mingw/src/app/Login.exe}
LOGIN_DAT=${LOGIN_DAT:-$ROOT/build/native-asan/demo/Login.dat}
DELAY=5
MAIN_WINDOW_CLASS=${MAIN_WINDOW_CLASS:-TMainForm}

WORK=
BACKEND=
LAUNCHER=
STARTED_XVFB=0
cleanup() {
  [ -n "$LAUNCHER" ] && kill "$LAUNCHER" 2>/dev/null
  timeout 20 wineserver -k >/dev/null 2>&1 || true
  if [ -n "$BACKEND" ]; then kill "$BACKEND" 2>/dev/null; wait "$BACKEND" 2>/dev/null; fi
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
i686-w64-mingw32-g++-posix -O2 -static -municode -o "$WORK/message_latency.exe" \
  "$ROOT/tests/bench/message_latency.cpp" || exit 1

python3 "$ROOT/demo/backend/server.py" --port 8080 \
  --fault "/modlist.json=delay,seconds=$DELAY" >"$WORK/backend.out" 2>&1 &
BACKEND=$!
for _ in $(seq 100); do grep -q ' ready http' "$WORK/backend.out" && break; sleep 0.1; done
grep -q ' ready http' "$WORK/backend.out" || { echo "demo backend did not start" >&2; exit 1; }

(cd "$WORK" && exec wine "$WORK/Login.exe") >/dev/null 2>&1 &
LAUNCHER=$!
# The probe runs over the whole delayed fetch and a little after it.
# The first second after the window appears is its start-up (skin, pictures, first paint),
# which the start-up benchmark measures; the fetch waits for the backend well after it.
result=$(timeout 60 wine "$WORK/message_latency.exe" "$MAIN_WINDOW_CLASS" $((DELAY + 4)) 1000 2>/dev/null |
  tr -d '\r')
echo "mod list delayed ${DELAY} s; the launcher's window: $result"
longest=$(echo "$result" | awk '{print $2}')
[ -n "$longest" ] || { echo "no measurement (is the main window class $MAIN_WINDOW_CLASS?)" >&2; exit 1; }
awk -v l="$longest" 'BEGIN { if (l > 100) { print "goal missed: longest answer above 100 ms"; exit 1 }
                              print "goal met: longest answer at or below 100 ms" }'
