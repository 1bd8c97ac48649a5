# Shared by the end-to-end scripts that play the player's journey under Wine against the demo
# backend (sourced, not run): Xvfb and the Wine prefix, the window helper, the demo backend with
# the demo update tree, and the steps a player takes (choose a server, type, press start) with
# the waits that read what happened from the launcher's trace, the backend's log and the files.
# The sourcing script sets JOURNEY_NAME (its screenshot folder under build/e2e) and ends with
# journey_finish.
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
source "$ROOT/scripts/wine-env.sh"
# The shared prefix is made once; each journey runs in a copy of it, fresh for the launcher.
SHARED_PREFIX=$WINEPREFIX

OUT=${JOURNEY_OUT:-$ROOT/build/e2e/${JOURNEY_NAME:-journey}}
LOGIN_EXE=${LOGIN_EXE:-$ROOT/build/mingw/src/app/Login.exe}
LOGIN_DAT=${LOGIN_DAT:-$ROOT/build/native-asan/demo/Login.dat}
BACKEND_URL=http://127.0.0.1:8080
APPID=1001

failures=0
pass() { echo "PASS: $*"; }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

WORK=
LAUNCHER=
BACKEND=
STARTED_XVFB=0
stop_wine() {
  if [ -n "$LAUNCHER" ] && kill -0 "$LAUNCHER" 2>/dev/null; then
    kill "$LAUNCHER" 2>/dev/null
    wait "$LAUNCHER" 2>/dev/null
  fi
  LAUNCHER=
  timeout 20 wineserver -k >/dev/null 2>&1 || true
}
cleanup() {
  stop_wine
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

rm -rf "$OUT"
mkdir -p "$OUT"
WORK=$(mktemp -d)
i686-w64-mingw32-g++-posix -O2 -static -municode -o "$WORK/wine_windows.exe" \
  "$ROOT/tests/e2e/wine_windows.cpp" || abort "cannot build the window helper"
windows() { timeout 20 wine "$WORK/wine_windows.exe" "$@" 2>/dev/null | tr -d '\r'; }
shot() { import -window root "$OUT/$1.png" 2>/dev/null; }

# --- the demo backend -----------------------------------------------------------------------
CLIENTS=${CLIENTS:-$ROOT/build/mingw/demo/game_client}
LAUNCHER_PACK=${LAUNCHER_PACK:-$ROOT/build/native-asan/tools/launcher-pack/launcher-pack}
[ -f "$CLIENTS/GameClient.exe" ] || abort "no demo game clients in $CLIENTS (build the mingw preset)"
[ -x "$LAUNCHER_PACK" ] || abort "no $LAUNCHER_PACK (build the native-asan preset)"
python3 "$ROOT/demo/updates/make_update_tree.py" --clients "$CLIENTS" \
  --launcher-pack "$LAUNCHER_PACK" -o "$WORK/updates" >/dev/null || abort "cannot make the update tree"
BACKEND_LOG=$WORK/backend.log
# Port 8080 is shared with other end-to-end runs: while another backend holds it, this one
# cannot bind and ends at once, so it is started again until the port is free (at most 60 s).
start_backend() {
  local deadline=$((SECONDS + 60)) waited=0
  while :; do
    python3 "$ROOT/demo/backend/server.py" --port 8080 --updates "$WORK/updates" \
      --log "$BACKEND_LOG" >"$WORK/backend.out" 2>&1 &
    BACKEND=$!
    for _ in $(seq 100); do
      grep -q ' ready http' "$WORK/backend.out" 2>/dev/null && return 0
      kill -0 "$BACKEND" 2>/dev/null || break
      sleep 0.1
    done
    grep -q ' ready http' "$WORK/backend.out" && return 0
    if kill -0 "$BACKEND" 2>/dev/null; then
      kill "$BACKEND" 2>/dev/null
      wait "$BACKEND" 2>/dev/null
    fi
    BACKEND=
    grep -qi 'in use' "$WORK/backend.out" && [ "$SECONDS" -lt "$deadline" ] || return 1
    [ "$waited" = 1 ] || echo "port 8080 is busy; waiting up to 60 s for it"
    waited=1
    sleep 2
  done
}
start_backend || abort "demo backend did not start: $(cat "$WORK/backend.out")"
backend() { curl -s -m 5 -X POST "$BACKEND_URL$1" -d "$2" >/dev/null; }

# --- helpers over the prefix in use ---------------------------------------------------------
trace_file() { find "$WINEPREFIX/drive_c/users" -name launcher-trace.log 2>/dev/null | head -1; }
clear_trace() {
  local f
  f=$(trace_file)
  [ -n "$f" ] && : >"$f"
}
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
wait_backend_log() {
  local text=$1 seconds=$2
  for _ in $(seq $((seconds * 10))); do
    grep -qF "$text" "$BACKEND_LOG" && return 0
    sleep 0.1
  done
  return 1
}

desktop_origin() {
  DESK_X=0 DESK_Y=0
  local desk X Y
  if desk=$(xdotool search --name 'Wine desktop' 2>/dev/null | head -1) && [ -n "$desk" ]; then
    eval "$(xdotool getwindowgeometry --shell "$desk" | grep -E '^(X|Y)=')"
    DESK_X=${X:-0} DESK_Y=${Y:-0}
  fi
}
# Screen point of a point of the main window's client area (the skin's coordinates).
main_point() {
  local left top
  read -r left top _ <<<"$(windows list | awk '$1 == 1 && $7 == "TMainForm" { print $2, $3; exit }')"
  echo "$((DESK_X + ${left:-0} + $1)) $((DESK_Y + ${top:-0} + $2))"
}
click_main() {
  local x y
  read -r x y <<<"$(main_point "$1" "$2")"
  xdotool mousemove "$x" "$y" click 1
}
# Types into the skin's edit box whose middle is at $1,$2 (replacing what it held).
type_into() {
  click_main "$1" "$2"
  sleep 0.3
  xdotool key ctrl+a BackSpace
  xdotool type --delay 30 "$3"
}

# Starts the launcher at $1 (a Unix path inside the prefix) and waits for its window.
start_launcher() {
  clear_trace
  # The demo game client closes itself after a while, so no client window outlives the test.
  (cd "$(dirname "$1")" && DEMO_CLIENT_EXIT_AFTER_MS=8000 exec wine "$1") >/dev/null 2>&1 &
  LAUNCHER=$!
  for _ in $(seq 150); do
    windows list | awk '$1 == 1 && $7 == "TMainForm"' | grep -q . && return 0
    sleep 0.2
  done
  return 1
}

wait_tree_and_choose_server() {
  local items=0
  for _ in $(seq 150); do
    items=$(windows tree-items)
    [ "${items:-0}" -gt 0 ] && break
    sleep 0.2
  done
  [ "${items:-0}" -gt 0 ] || return 1
  sleep 1
  local x y
  read -r x y <<<"$(windows tree-row 1)"
  [ -n "${x:-}" ] || return 1
  xdotool mousemove "$((DESK_X + x))" "$((DESK_Y + y))" click 1
  wait_status "服务器状态良好" 30
}

wait_file() {
  for _ in $(seq $(($2 * 5))); do
    [ -s "$1" ] && return 0
    sleep 0.2
  done
  return 1
}
wait_exit() {
  for _ in $(seq $(($1 * 5))); do
    kill -0 "$LAUNCHER" 2>/dev/null || { LAUNCHER=; return 0; }
    sleep 0.2
  done
  return 1
}

# A fresh copy of the shared prefix for one journey, with the launcher in a folder whose path
# has a blank; sets LAUNCHER_DIR.
fresh_prefix() {
  stop_wine
  export WINEPREFIX=$WORK/prefix-$1
  rm -rf "$WINEPREFIX"
  cp -a "$SHARED_PREFIX" "$WINEPREFIX"
  LAUNCHER_DIR="$WINEPREFIX/drive_c/users/Public/Demo Launcher"
  mkdir -p "$LAUNCHER_DIR"
  cp "$LOGIN_EXE" "$LAUNCHER_DIR/Login.exe"
  cp "$LOGIN_DAT" "$LAUNCHER_DIR/Login.dat"
}

# Presses the start button with this account and password in the skin's edit boxes.
log_in() {
  type_into 715 146 "$1"
  type_into 715 208 "$2"
  click_main 715 302
}

# --- the launcher's dialogs and message boxes -----------------------------------------------
# Waits for a visible top-level window of class $1 (at most $2 seconds).
wait_window() {
  for _ in $(seq $(($2 * 5))); do
    windows list | awk -v c="$1" '$1 == 1 && $7 == c' | grep -q . && return 0
    sleep 0.2
  done
  return 1
}
# Waits for the message box captioned $1, any box when $1 is empty (at most $2 seconds);
# prints its text.
wait_box() {
  for _ in $(seq $(($2 * 5))); do
    if windows list | awk -F'\t' -v t="$1" '(t == "" || $2 == t) && $1 ~ /^1 .* #32770$/' |
      grep -q .; then
      windows controls '#32770' | awk -F'\t' '$1 ~ / Static$/ && $2 != "" { print $2 }' | tail -1
      return 0
    fi
    sleep 0.2
  done
  return 1
}
# Screen point of the middle of a child control of the window of class $1: the control of
# class $2 with text $3, or the $3-th one of that class when $3 is a number.
control_point() {
  windows controls "$1" | awk -F'\t' -v c="$2" -v t="$3" -v dx="$DESK_X" -v dy="$DESK_Y" '
    { split($1, f, " ") }
    tolower(f[8]) != tolower(c) { next }
    (t ~ /^[0-9]+$/ && ++n == t) || $2 == t {
      print dx + int((f[4] + f[6]) / 2), dy + int((f[5] + f[7]) / 2); exit }'
}
# Clicks that control as the player would.
click_control() {
  local x y
  read -r x y <<<"$(control_point "$1" "$2" "$3")"
  [ -n "${x:-}" ] || return 1
  xdotool mousemove "$x" "$y" click 1
}
# Types $3 into the $2-th edit of the window of class $1, replacing what it held.
type_into_control() {
  click_control "$1" Edit "$2" || return 1
  sleep 0.3
  xdotool key ctrl+a BackSpace
  xdotool type --delay 30 "$3"
}
# The text of the $2-th edit of the window of class $1.
control_text() {
  windows controls "$1" | awk -F'\t' -v n="$2" '
    { split($1, f, " ") } tolower(f[8]) == "edit" && ++k == n { print $2; exit }'
}

journey_finish() {
  stop_wine
  if [ "$failures" -gt 0 ]; then
    echo "${JOURNEY_NAME:-journey} end-to-end: $failures failure(s); screenshots in $OUT"
    exit 1
  fi
  echo "${JOURNEY_NAME:-journey} end-to-end: all checks passed; screenshots in $OUT"
}
