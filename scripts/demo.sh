#!/usr/bin/env bash
# The main job: builds Login.exe and the demo companion file, starts the demo backend on
# loopback (mod list, server list, probes, account service, updates) and then the launcher
# under Wine; the backend stops when the launcher does. With a usable $DISPLAY the window opens
# there for a person to play; otherwise the journey is played on a private Xvfb display
# (tests/e2e/journey.sh) with a screenshot of each stage. Installs what is missing first (as root).
# The backend also serves the demo update tree (build/demo-updates: the main package with both
# demo game clients), so the first press of the start button installs the client.
#   scripts/demo.sh [--cocospc]    --cocospc: the mod list makes the new-style client the default
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
JOBS=${JOBS:-$(nproc)}
backend_options=()
for arg in "$@"; do
  case $arg in
    --cocospc) backend_options+=(--cocospc) ;;
    *) echo "usage: scripts/demo.sh [--cocospc]" >&2; exit 2 ;;
  esac
done

scripts/setup.sh
cmake --preset native-release >/dev/null
# Only the operator tool and the demo companion file it makes: the tests are not needed here.
cmake --build --preset native-release -j "$JOBS" --target launcher-pack demo_companion
cmake --preset mingw >/dev/null
cmake --build --preset mingw -j "$JOBS" --target Login GameClient CocosPc_release

# The update tree the backend serves: main package, new-style package, hot-update list.
updates_dir="$ROOT/build/demo-updates"
python3 demo/updates/make_update_tree.py --clients build/mingw/demo/game_client \
  --launcher-pack build/native-release/tools/launcher-pack/launcher-pack -o "$updates_dir" >/dev/null

run_dir="$ROOT/build/demo-run"
mkdir -p "$run_dir"
cp build/mingw/src/app/Login.exe "$run_dir/Login.exe"
if [ -f build/native-release/demo/Login.dat ]; then
  cp build/native-release/demo/Login.dat "$run_dir/Login.dat"
fi

# The demo backend, on the addresses the demo companion file names (127.0.0.1:8080).
backend_log="$ROOT/build/demo-backend.log"
python3 demo/backend/server.py --port 8080 --updates "$updates_dir" --log "$backend_log" \
  ${backend_options[@]+"${backend_options[@]}"} >"$ROOT/build/demo-backend.out" 2>&1 &
backend_pid=$!
stop_backend() { kill "$backend_pid" 2>/dev/null || true; wait "$backend_pid" 2>/dev/null || true; }
trap stop_backend EXIT
for _ in $(seq 100); do
  grep -q ' ready http' "$ROOT/build/demo-backend.out" 2>/dev/null && break
  kill -0 "$backend_pid" 2>/dev/null || { cat "$ROOT/build/demo-backend.out" >&2; exit 1; }
  sleep 0.1
done
echo "demo backend: $(grep -m1 ' ready http' "$ROOT/build/demo-backend.out") (log: $backend_log)"
echo "update tree: $updates_dir (main package with both demo game clients)"
cat <<'ACCOUNTS'
demo accounts (password login; phones 13800000001-04 log in by SMS code, printed in the log):
  adult01 / adult123    adult, identified
  newbie02 / newbie123  not yet identified
  minor03 / minor123    minor
  multi04 / multi123    owns three sub-accounts
ACCOUNTS

source scripts/wine-env.sh
own_display=0
if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
  xvfb_start
  own_display=1
fi
wine_prefix_ready

if [ "$own_display" = 0 ]; then
  echo "starting the launcher on $DISPLAY"
  wine "$run_dir/Login.exe"
  exit 0
fi

# No display for a person: the player's journey is played on Xvfb as the end-to-end test plays
# it (server, refused logins, the adult account, update, launch, second start), with a
# screenshot of each stage.
stop_backend
xvfb_stop
trap - EXIT
kind=classic
[ "${#backend_options[@]}" -gt 0 ] && kind=cocos
echo "no display: playing the journey on Xvfb with the $kind client"
unset DISPLAY
LOGIN_EXE="$run_dir/Login.exe" LOGIN_DAT="$run_dir/Login.dat" \
  LAUNCHER_PACK=build/native-release/tools/launcher-pack/launcher-pack \
  JOURNEY_OUT="$ROOT/build/demo-journey" JOURNEY_KINDS=$kind bash tests/e2e/journey.sh
echo "screenshots of each stage: $ROOT/build/demo-journey/"
