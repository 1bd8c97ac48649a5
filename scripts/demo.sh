#!/usr/bin/env bash
# The main job: builds Login.exe and the demo companion file, and starts the launcher under Wine.
# With a usable $DISPLAY the window opens there; otherwise it runs on a private Xvfb display,
# a screenshot is saved and its path printed. Installs what is missing first (as root).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
JOBS=${JOBS:-$(nproc)}

scripts/setup.sh
cmake --preset native-release >/dev/null
cmake --build --preset native-release -j "$JOBS"
cmake --preset mingw >/dev/null
cmake --build --preset mingw -j "$JOBS" --target Login

run_dir="$ROOT/build/demo-run"
mkdir -p "$run_dir"
cp build/mingw/src/app/Login.exe "$run_dir/Login.exe"
if [ -f build/native-release/demo/Login.dat ]; then
  cp build/native-release/demo/Login.dat "$run_dir/Login.dat"
fi

source scripts/wine-env.sh
own_display=0
if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
  xvfb_start
  own_display=1
fi
wine_prefix_ready

if [ "$own_display" = 0 ]; then
  echo "starting the launcher on $DISPLAY"
  exec wine "$run_dir/Login.exe"
fi

trap xvfb_stop EXIT
wine "$run_dir/Login.exe" &
pid=$!
sleep "${DEMO_SECONDS:-8}"
shot="$ROOT/build/demo-screenshot.png"
import -window root "$shot"
kill "$pid" 2>/dev/null || true
timeout 10 wineserver -k >/dev/null 2>&1 || true
echo "screenshot of the running launcher: $shot"
