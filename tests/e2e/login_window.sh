#!/usr/bin/env bash
# End-to-end test of the launcher's window under Wine: Login.exe with the demo companion file
# shows its skin (checked against the skin's backdrop picture in a screenshot), the close
# button asks for confirmation and "No" keeps it running, a second copy leaves at once without
# a window of its own, and closing the backdrop ends the launcher.
#
# Runs inside scripts/test.sh (DISPLAY, prefix ready) or alone: without DISPLAY it starts its
# own Xvfb and uses its own Wine prefix, so it never disturbs a Wine session of another run.
# Inputs (overridable): LOGIN_EXE, LOGIN_DAT. The screenshot is left in build/e2e/.
set -uo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
if [ -z "${DISPLAY:-}" ] && [ -z "${WINEPREFIX:-}" ]; then
  export WINEPREFIX=$ROOT/build/wineprefix-e2e
fi
source "$ROOT/scripts/wine-env.sh"

OUT=$ROOT/build/e2e
LOGIN_EXE=${LOGIN_EXE:-$ROOT/build/mingw/src/app/Login.exe}
LOGIN_DAT=${LOGIN_DAT:-$ROOT/build/native-asan/demo/Login.dat}
SKIN=$ROOT/demo/skin/main.skin
MANIFEST=$ROOT/demo/manifest.json
IDNO=7
TAB=$'\t'

failures=0
pass() { echo "PASS: $*"; }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

WORK=
FIRST=
STARTED_XVFB=0
cleanup() {
  if [ -n "$FIRST" ] && kill -0 "$FIRST" 2>/dev/null; then
    kill "$FIRST" 2>/dev/null
    wait "$FIRST" 2>/dev/null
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
# Visible top-level windows of a class: "<left> <top> <right> <bottom>" per line.
visibleOfClass() { windows list | awk -v c="$1" '$1 == 1 && $7 == c { print $2, $3, $4, $5 }'; }
# Left, top, width and height of the first skin object whose header line matches the pattern
# (an extended regular expression, e.g. ': TuCloseButton$').
skinRect() {
  awk -v pattern="$1" '
    /^[ \t]*object / && $0 ~ pattern { inside = 1; next }
    inside && /^[ \t]*object / { exit }
    inside && /^[ \t]*Left = /   { l = $3 }
    inside && /^[ \t]*Top = /    { t = $3 }
    inside && /^[ \t]*Width = /  { w = $3 }
    inside && /^[ \t]*Height = / { h = $3 }
    END { print l, t, w, h }' "$SKIN"
}
TITLE=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["sTitle"])' "$MANIFEST")

# --- start and wait for the main window -------------------------------------------------------
(cd "$WORK" && exec timeout 120 wine Login.exe --exit-after-ms 100000 >/dev/null 2>&1) &
FIRST=$!
MAIN=
for _ in $(seq 60); do
  MAIN=$(visibleOfClass TMainForm | head -1)
  [ -n "$MAIN" ] && break
  kill -0 "$FIRST" 2>/dev/null || break
  sleep 0.5
done
[ -n "$MAIN" ] || abort "the main window did not appear within 30 s"
pass "main window shown at $MAIN"
read -r MAIN_L MAIN_T MAIN_R MAIN_B <<<"$MAIN"
BACKDROP=$(visibleOfClass TSplashForm_Login_Orrin | head -1)
if [ "$BACKDROP" = "$MAIN" ]; then
  pass "the backdrop lies exactly behind the main window"
else
  fail "backdrop at '$BACKDROP', main window at '$MAIN'"
fi

# --- screenshot against the skin's backdrop picture --------------------------------------------
sleep 1.5  # let the first paint of every control finish
DESK_X=0 DESK_Y=0
if desk=$(xdotool search --name 'Wine desktop' 2>/dev/null | head -1) && [ -n "$desk" ]; then
  eval "$(xdotool getwindowgeometry --shell "$desk" | grep -E '^(X|Y)=')"
  DESK_X=${X:-0} DESK_Y=${Y:-0}
fi
import -window root "$OUT/login_window.png" || abort "no screenshot"
if python3 - "$SKIN" "$OUT/login_window.png" "$((DESK_X + MAIN_L))" "$((DESK_Y + MAIN_T))" <<'PY'
import os, re, subprocess, sys

skin_path, shot_path, origin_x, origin_y = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])

# Objects of the skin with their rectangles; the backdrop is the image whose picture is the
# background (the first TuImage that covers the whole form).
objects, current = [], None
for line in open(skin_path, encoding="utf-8"):
    m = re.match(r"\s*object (\w+): (\w+)", line)
    if m:
        current = {"name": m.group(1), "cls": m.group(2)}
        objects.append(current)
        continue
    m = re.match(r"\s*(Left|Top|Width|Height|ClientWidth|ClientHeight) = (-?\d+)", line)
    if m and current is not None:
        current[m.group(1)] = int(m.group(2))
    m = re.match(r"\s*Picture\.Data = picture '(.+)'", line)
    if m and current is not None:
        current["picture"] = m.group(1)
form = objects[0]
backdrop = next(o for o in objects[1:] if o["cls"] == "TuImage" and "picture" in o
                and o.get("Width") == form.get("ClientWidth", form.get("Width")))
controls = [o for o in objects[1:] if o is not backdrop]

def raw(path, fmt):
    w, h = map(int, subprocess.check_output(["identify", "-format", "%w %h", path]).split())
    return w, h, subprocess.check_output(["convert", path, "-depth", "8", fmt + ":-"])

bw, bh, bg = raw(os.path.join(os.path.dirname(skin_path), backdrop["picture"]), "rgba")
sw, sh, shot = raw(shot_path, "rgb")

def covered(x, y):
    return any(o.get("Left", 0) - 4 <= x < o.get("Left", 0) + o.get("Width", 0) + 4 and
               o.get("Top", 0) - 4 <= y < o.get("Top", 0) + o.get("Height", 0) + 4 for o in controls)

def opaque_around(x, y):
    return all(0 <= x + dx < bw and 0 <= y + dy < bh and bg[((y + dy) * bw + x + dx) * 4 + 3] == 255
               for dx in (-3, 0, 3) for dy in (-3, 0, 3))

points = [(x, y) for y in range(10, bh - 10, 37) for x in range(10, bw - 10, 41)
          if opaque_around(x, y) and not covered(x + backdrop.get("Left", 0), y + backdrop.get("Top", 0))]
points = points[:: max(1, len(points) // 16)][:16]
matches = 0
for x, y in points:
    expected = bg[(y * bw + x) * 4:(y * bw + x) * 4 + 3]
    X, Y = origin_x + backdrop.get("Left", 0) + x, origin_y + backdrop.get("Top", 0) + y
    if not (0 <= X < sw and 0 <= Y < sh):
        continue
    seen = shot[(Y * sw + X) * 3:(Y * sw + X) * 3 + 3]
    if all(abs(a - b) <= 24 for a, b in zip(expected, seen)):
        matches += 1
    else:
        print(f"  pixel ({x},{y}) of the backdrop: expected {tuple(expected)}, screen {tuple(seen)}")
print(f"  {matches} of {len(points)} sampled backdrop pixels match")
sys.exit(0 if points and matches >= len(points) * 0.8 else 1)
PY
then
  pass "the screen shows the skin's backdrop picture (build/e2e/login_window.png)"
else
  fail "the screenshot does not show the skin's backdrop picture"
fi
# The main window's controls lie above the backdrop: the white account box is seen (its right
# half, away from the hint text and the frame).
read -r ED_L ED_T ED_W ED_H < <(skinRect ': TuIDEdit$')
white=0
for i in 0 1 2 3 4 5 6 7; do
  x=$((DESK_X + MAIN_L + ED_L + ED_W / 2 + i * (ED_W / 2 - 8) / 8))
  y=$((DESK_Y + MAIN_T + ED_T + ED_H / 2 + (i % 3) - 1))
  px=$(convert "$OUT/login_window.png" -format '%[fx:int(255*r)] %[fx:int(255*g)] %[fx:int(255*b)]' -crop "1x1+$x+$y" info:- 2>/dev/null)
  [ "$px" = "255 255 255" ] && white=$((white + 1))
done
if [ "$white" -ge 7 ]; then
  pass "the main window's controls are drawn above the backdrop"
else
  fail "the account box is not seen above the backdrop ($white of 8 pixels white)"
fi
# The animated spinner plays: its area changes between screenshots taken a few frames apart.
read -r SP_L SP_T SP_W SP_H < <(skinRect 'object Spinner: ')
SPINNER_AREA="${SP_W}x${SP_H}+$((DESK_X + MAIN_L + SP_L))+$((DESK_Y + MAIN_T + SP_T))"
spinnerFrame() { import -window root -crop "$SPINNER_AREA" +repage rgb:- 2>/dev/null | md5sum; }
FIRST_FRAME=$(spinnerFrame)
CHANGED=0
for _ in $(seq 10); do
  sleep 0.15
  [ "$(spinnerFrame)" != "$FIRST_FRAME" ] && CHANGED=1 && break
done
if [ "$CHANGED" = 1 ]; then
  pass "the animated picture plays"
else
  fail "the spinner's area did not change within 1.5 s"
fi

# --- close button: confirmation, answered No ----------------------------------------------------
read -r CB_L CB_T CB_W CB_H < <(skinRect ': TuCloseButton$')
CLICK_X=$((DESK_X + MAIN_L + CB_L + CB_W / 2))
CLICK_Y=$((DESK_Y + MAIN_T + CB_T + CB_H / 2))
xdotool mousemove "$CLICK_X" "$CLICK_Y"
# The demo skin gives the close button a hint: resting on it shows the tooltip.
TIP=
for _ in $(seq 20); do
  TIP=$(visibleOfClass tooltips_class32 | head -1)
  [ -n "$TIP" ] && break
  sleep 0.3
done
if [ -n "$TIP" ]; then
  pass "resting on the close button shows its hint"
else
  fail "no hint over the close button"
fi
xdotool mousemove "$CLICK_X" "$CLICK_Y" click 1
BOX=
for _ in $(seq 20); do
  BOX=$(visibleOfClass '#32770' | head -1)
  [ -n "$BOX" ] && windows list | grep -qF "#32770$TAB$TITLE" && break
  BOX=
  sleep 0.5
done
if [ -n "$BOX" ]; then
  pass "the close button asks for confirmation in a box titled '$TITLE'"
  windows click-button "$TITLE" "$IDNO" || fail "could not answer the confirmation"
  gone=0
  for _ in $(seq 20); do
    if [ -z "$(visibleOfClass '#32770')" ]; then gone=1; break; fi
    sleep 0.25
  done
  if [ "$gone" = 1 ] && kill -0 "$FIRST" 2>/dev/null && [ -n "$(visibleOfClass TMainForm)" ]; then
    pass "answering No keeps the launcher running"
  else
    fail "after answering No the launcher is gone or the box stayed"
  fi
else
  fail "no confirmation box after clicking the close button at ($CLICK_X,$CLICK_Y)"
fi

# --- the minimise button: both windows go, and come back in their order ------------------------
# Transparent pixels of a picture button show the colour key and let clicks through, as on
# Windows: click the first opaque pixel of the button's picture.
skinObject() {  # <class> -> "left top width height picture"
  awk -v cls="$1" '
    $0 ~ "object [A-Za-z0-9_]+: " cls "$" { inside = 1; next }
    inside && /^[ \t]*object / { exit }
    inside && /^[ \t]*Left = /   { l = $3 }
    inside && /^[ \t]*Top = /    { t = $3 }
    inside && /^[ \t]*Width = /  { w = $3 }
    inside && /^[ \t]*Height = / { h = $3 }
    inside && /^[ \t]*Picture\.Data = picture / { p = $4; gsub("\047", "", p) }
    END { print l, t, w, h, p }' "$SKIN"
}
read -r MB_L MB_T _ _ MB_PIC < <(skinObject TuMinimizeButton)
read -r PX PY < <(convert "$(dirname "$SKIN")/$MB_PIC" -depth 8 txt:- |
  awk -F'[,: ()]+' 'NR > 1 && $6 >= 200 { print $1, $2; exit }')
if [ -n "${PX:-}" ]; then
  xdotool mousemove "$((DESK_X + MAIN_L + MB_L + PX))" "$((DESK_Y + MAIN_T + MB_T + PY))"
  sleep 0.3
  xdotool click 1
  # Poll rather than sleep: a loaded machine may take a while to minimise.
  for _ in $(seq 40); do
    backdropState=$(windows state TSplashForm_Login_Orrin)
    mainState=$(windows state TMainForm)
    [ "$backdropState" = "1 1" ] && [ "${mainState#* }" = 0 ] && break
    sleep 0.25
  done
  sleep 0.5  # animation frames meanwhile must not bring the minimised backdrop back
  parked=$(visibleOfClass TSplashForm_Login_Orrin | head -1)
  if [ "$backdropState" = "1 1" ] && [ "${mainState#* }" = 0 ] && [ "$parked" != "$MAIN" ]; then
    pass "the minimise button minimises the backdrop and hides the main window with it"
  else
    fail "after minimising: backdrop (iconic visible) '$backdropState', main window '$mainState'"
  fi
  windows restore TSplashForm_Login_Orrin
  for _ in $(seq 40); do
    [ "$(windows state TSplashForm_Login_Orrin)" = "0 1" ] && [ "$(windows state TMainForm)" = "0 1" ] &&
      [ "$(visibleOfClass TSplashForm_Login_Orrin | head -1)" = "$MAIN" ] && break
    sleep 0.25
  done
  if [ "$(windows state TSplashForm_Login_Orrin)" = "0 1" ] && [ "$(windows state TMainForm)" = "0 1" ] &&
     [ "$(visibleOfClass TSplashForm_Login_Orrin | head -1)" = "$MAIN" ]; then
    pass "restoring brings both windows back in place"
  else
    fail "after restoring: backdrop at '$(visibleOfClass TSplashForm_Login_Orrin)', main window '$(windows state TMainForm)'"
  fi
else
  fail "no opaque pixel in the minimise button's picture $MB_PIC"
fi

# --- a second copy with the same title leaves by itself ------------------------------------------
start=$(date +%s%N)
(cd "$WORK" && timeout 30 wine Login.exe --exit-after-ms 20000 >/dev/null 2>&1)
code=$?
elapsed=$((($(date +%s%N) - start) / 1000000))
backdrops=$(visibleOfClass TSplashForm_Login_Orrin | wc -l)
mains=$(visibleOfClass TMainForm | wc -l)
if [ "$code" = 0 ] && [ "$elapsed" -lt 10000 ] && [ "$backdrops" = 1 ] && [ "$mains" = 1 ]; then
  pass "a second launcher ended by itself after ${elapsed} ms without a window of its own"
else
  fail "second launcher: exit $code after ${elapsed} ms; backdrops $backdrops, main windows $mains"
fi

# --- closing the backdrop, the application's main form, ends the launcher ------------------------
windows close TSplashForm_Login_Orrin || fail "no backdrop to close"
ended=0
for _ in $(seq 40); do
  if ! kill -0 "$FIRST" 2>/dev/null; then ended=1; break; fi
  sleep 0.25
done
if [ "$ended" = 1 ]; then
  wait "$FIRST"
  code=$?
  FIRST=
  if [ "$code" = 0 ]; then pass "closing the backdrop ended the launcher (exit 0)"; else fail "launcher exit code $code"; fi
else
  fail "the launcher is still running 10 s after its backdrop was closed"
fi

if [ "$failures" -gt 0 ]; then
  echo "login_window: $failures check(s) failed"
  windows list | awk '$1 == 1' | sed 's/^/  window: /'
  exit 1
fi
echo "login_window: all checks passed"
