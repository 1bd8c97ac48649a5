#!/usr/bin/env bash
# End-to-end test of the server directory under Wine against the demo backend on loopback:
# Login.exe with the demo companion file fetches the mod list and the server list, fills the
# server tree; a click on the first server (a fresh player has no remembered server to connect
# to by itself) connects and answers its probe's token challenge ("服务器状态良好" on the status
# line, "answer ok" in the backend's log); a stopped probe shows
# "服务器连接断开"; with the main mod-list address failing, the first spare is used and the
# status line goes from the fallback text to "更新登陆器列表完成...".
#
# What the status line showed is read from the launcher's trace file (every status text is
# traced); the screenshot of the filled tree is left in build/e2e/.
# Runs inside scripts/test.sh (DISPLAY, prefix ready) or alone (own Xvfb and Wine prefix).
# Inputs (overridable): LOGIN_EXE, LOGIN_DAT.
set -uo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
if [ -z "${DISPLAY:-}" ] && [ -z "${WINEPREFIX:-}" ]; then
  export WINEPREFIX=$ROOT/build/wineprefix-e2e
fi
source "$ROOT/scripts/wine-env.sh"

OUT=$ROOT/build/e2e
LOGIN_EXE=${LOGIN_EXE:-$ROOT/build/mingw/src/app/Login.exe}
LOGIN_DAT=${LOGIN_DAT:-$ROOT/build/native-asan/demo/Login.dat}
BACKEND_URL=http://127.0.0.1:8080

failures=0
pass() { echo "PASS: $*"; }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

WORK=
LAUNCHER=
BACKEND=
STARTED_XVFB=0
stop_launcher() {
  if [ -n "$LAUNCHER" ] && kill -0 "$LAUNCHER" 2>/dev/null; then
    kill "$LAUNCHER" 2>/dev/null
    wait "$LAUNCHER" 2>/dev/null
  fi
  LAUNCHER=
  timeout 20 wineserver -k >/dev/null 2>&1 || true
}
cleanup() {
  stop_launcher
  if [ -n "$BACKEND" ]; then
    kill "$BACKEND" 2>/dev/null
    wait "$BACKEND" 2>/dev/null
  fi
  [ "$STARTED_XVFB" = 1 ] && xvfb_stop
  [ -n "$WORK" ] && rm -rf "$WORK"
}
trap cleanup EXIT
abort() {
  fail "$*"
  exit 1
}

if [ -z "${DISPLAY:-}" ]; then
  xvfb_start || abort "could not start Xvfb"
  STARTED_XVFB=1
fi
wine_prefix_ready

[ -f "$LOGIN_EXE" ] || abort "no $LOGIN_EXE (build the mingw preset first)"
if [ ! -f "$LOGIN_DAT" ]; then
  (cd "$ROOT" && cmake --build --preset native-asan --target demo_companion >/dev/null 2>&1)
fi
[ -f "$LOGIN_DAT" ] || abort "no demo companion file $LOGIN_DAT"

mkdir -p "$OUT"
WORK=$(mktemp -d)
cp "$LOGIN_EXE" "$WORK/Login.exe"
cp "$LOGIN_DAT" "$WORK/Login.dat"
i686-w64-mingw32-g++-posix -O2 -static -municode -o "$WORK/wine_windows.exe" \
  "$ROOT/tests/e2e/wine_windows.cpp" || abort "cannot build the window helper"
windows() { timeout 20 wine "$WORK/wine_windows.exe" "$@" 2>/dev/null | tr -d '\r'; }

# The demo backend on the address the demo companion file names.
BACKEND_LOG=$WORK/backend.log
python3 "$ROOT/demo/backend/server.py" --port 8080 --log "$BACKEND_LOG" >"$WORK/backend.out" 2>&1 &
BACKEND=$!
for _ in $(seq 100); do
  grep -q ' ready http' "$WORK/backend.out" 2>/dev/null && break
  kill -0 "$BACKEND" 2>/dev/null || break
  sleep 0.1
done
grep -q ' ready http' "$WORK/backend.out" || abort "demo backend did not start: $(cat "$WORK/backend.out")"
backend() { curl -s -m 5 -X POST "$BACKEND_URL$1" -d "$2" >/dev/null; }

# The launcher's trace file in the prefix's temporary folder, emptied before each run.
trace_file() { find "$WINEPREFIX/drive_c/users" -name launcher-trace.log 2>/dev/null | head -1; }
clear_trace() {
  local f
  f=$(trace_file)
  [ -n "$f" ] && : >"$f"
}
# Waits up to $2 seconds for a status-line text in the trace; 0 when it appeared.
wait_status() {
  local text=$1 seconds=$2 f
  for _ in $(seq $((seconds * 10))); do
    f=$(trace_file)
    [ -n "$f" ] && grep -qF -e "status line: $text" -e "status line (error): $text" "$f" && return 0
    sleep 0.1
  done
  return 1
}
status_lines() { grep -o 'status line[^:]*: .*' "$(trace_file)" 2>/dev/null | tr -d '\r'; }

start_launcher() {
  clear_trace
  (cd "$WORK" && exec wine "$WORK/Login.exe") >/dev/null 2>&1 &
  LAUNCHER=$!
}

# --- 1. lists, tree, probe ------------------------------------------------------------------
start_launcher
if wait_status "更新登陆器列表完成..." 30; then
  pass "mod list read: 更新登陆器列表完成..."
else
  fail "no 更新登陆器列表完成... on the status line; it showed: $(status_lines | tail -5)"
fi
items=0
for _ in $(seq 100); do
  items=$(windows tree-items)
  [ "${items:-0}" -gt 0 ] && break
  sleep 0.2
done
if [ "${items:-0}" -gt 0 ]; then
  pass "server tree filled ($items items)"
else
  fail "server tree stayed empty"
fi
# Click the first server (row 1, under the first, open group) as a player would.
sleep 1
DESK_X=0 DESK_Y=0
if desk=$(xdotool search --name 'Wine desktop' 2>/dev/null | head -1) && [ -n "$desk" ]; then
  eval "$(xdotool getwindowgeometry --shell "$desk" | grep -E '^(X|Y)=')"
  DESK_X=${X:-0} DESK_Y=${Y:-0}
fi
read -r ROW_X ROW_Y <<<"$(windows tree-row 1)"
if [ -n "${ROW_X:-}" ]; then
  xdotool mousemove "$((DESK_X + ROW_X))" "$((DESK_Y + ROW_Y))" click 1
else
  fail "no server tree to click"
fi
if wait_status "服务器状态良好" 30; then
  pass "connected: 服务器状态良好"
else
  fail "no 服务器状态良好; the status line showed: $(status_lines | tail -5)"
fi
sleep 1
import -window root "$OUT/server-tree.png" 2>/dev/null && echo "screenshot: $OUT/server-tree.png"
if grep -q 'answer ok' "$BACKEND_LOG"; then
  pass "the probe logged answer ok"
else
  fail "the probe did not log answer ok: $(grep -i answer "$BACKEND_LOG" | tail -3)"
fi

# --- 2. the probe goes away -----------------------------------------------------------------
backend /_test/probe '{"server":"probe","action":"stop"}'
if wait_status "服务器连接断开" 15; then
  pass "stopped probe: 服务器连接断开"
else
  fail "no 服务器连接断开 after the probe stopped; the status line showed: $(status_lines | tail -5)"
fi
stop_launcher
backend /_test/reset '{}'

# --- 3. the main mod-list address fails, the first spare answers ----------------------------
backend /_test/fault '{"path":"/modlist.json","fault":"status","status":503}'
start_launcher
if wait_status "更新登陆器列表完成..." 30; then
  order=$(status_lines | grep -nF -e "获取主服务器列表信息失败,正在尝试获取1号备用列表" -e "更新登陆器列表完成..." |
    cut -d: -f1 | tr '\n' ' ')
  if status_lines | grep -qF "获取主服务器列表信息失败,正在尝试获取1号备用列表" &&
     [ "$(echo "$order" | awk '{print ($1 < $2)}')" = 1 ]; then
    pass "fallback: 获取主服务器列表信息失败... then 更新登陆器列表完成..."
  else
    fail "fallback texts not in order: $(status_lines | head -5)"
  fi
else
  fail "spare address not used; the status line showed: $(status_lines | tail -5)"
fi
stop_launcher
backend /_test/reset '{}'

if [ "$failures" -gt 0 ]; then
  echo "server directory end-to-end: $failures failure(s)"
  exit 1
fi
echo "server directory end-to-end: all checks passed"
