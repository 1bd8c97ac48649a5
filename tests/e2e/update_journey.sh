#!/usr/bin/env bash
# The update pass under Wine against the demo backend on loopback, from a fresh prefix with no
# game directory:
#   1. pressing start downloads and unpacks the main package with the upgrade window showing
#      (the package is sent slowly, so the window stays up long enough to be seen and its speed
#      and remaining time move), installs the system and background items with the right bytes,
#      registers the on-demand item without fetching it, writes the version record, and the
#      game client starts;
#   2. a second start downloads nothing;
#   3. with a patch, a newer companion file and a newer launcher (the build's LoginNext.exe, the
#      same program with a higher file version) on the backend, pressing start fetches the
#      patch, the replacement scripts put the new companion file and launcher into the game
#      directory, and the new launcher runs again from there;
#   4. a newer launcher alone, for a launcher outside a game directory that holds neither half
#      of the pair: the new program and the companion file from beside the old one make the
#      pair there, and the new launcher runs.
#
# Screenshots are kept in build/e2e/update_journey/. Runs inside scripts/test.sh (DISPLAY set) or
# alone (own Xvfb). Inputs (overridable): LOGIN_EXE, LOGIN_NEXT_EXE, LOGIN_DAT, CLIENTS,
# LAUNCHER_PACK, JOURNEY_OUT.
set -uo pipefail
JOURNEY_NAME=update_journey
source "$(dirname "${BASH_SOURCE[0]}")/lib/journey_lib.sh"

LOGIN_NEXT_EXE=${LOGIN_NEXT_EXE:-$(dirname "$LOGIN_EXE")/LoginNext.exe}
[ -f "$LOGIN_NEXT_EXE" ] || abort "no $LOGIN_NEXT_EXE (build the mingw preset first)"

# The trees the backend serves in turn, at the same place.
make_tree() {
  python3 "$ROOT/demo/updates/make_update_tree.py" --clients "$CLIENTS" \
    --launcher-pack "$LAUNCHER_PACK" -o "$WORK/updates" "$@" >/dev/null
}
# The file version of a program's version resource (the fixed part), as a.b.c.d.
file_version() {
  python3 - "$1" <<'PY'
import struct, sys
try:
    data = open(sys.argv[1], "rb").read()
except OSError:
    sys.exit(print("missing"))
# VS_FIXEDFILEINFO: the signature, structure version 1.0, then the file version.
at = data.find(struct.pack("<II", 0xFEEF04BD, 0x00010000))
if at < 0:
    print("none")
else:
    ms, ls = struct.unpack_from("<II", data, at + 8)
    print(f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}")
PY
}
same_bytes() { [ -f "$1" ] && cmp -s "$1" "$2"; }
UPDATE_GETS='GET /(package|patch|system|background|ondemand|launcher|config)/'
update_gets() { grep -cE "$UPDATE_GETS" "$BACKEND_LOG"; }
upgrade_window() {
  windows list |
    awk -F'\t' '$1 ~ /^1 / && ($1 ~ / TfrmUpgradeDownload$/ || $2 == "自动更新")' | head -1
}
record_member() {
  # Written in the ANSI code page; its members here are plain ASCII.
  python3 -c 'import json, sys
print(json.load(open(sys.argv[1], encoding="latin-1")).get(sys.argv[2], ""))' "$1" "$2" 2>/dev/null
}

make_tree --items || abort "cannot make the update tree with items"
fresh_prefix update
GAME="$LAUNCHER_DIR/TamberClient$APPID"
backend /_test/reset '{}'
PACKAGE_SIZE=$(stat -c %s "$WORK/updates/package/mod_vrak.zip")
# About six seconds for the package.
backend /_test/fault "{\"path\":\"/package/mod_vrak.zip\",\"fault\":\"throttle\",
  \"rate\":$((PACKAGE_SIZE / 6 + 1)),\"times\":1}"

# --- 1. the first start installs everything -------------------------------------------------
start_launcher "$LAUNCHER_DIR/Login.exe" || abort "no launcher window"
desktop_origin
wait_tree_and_choose_server ||
  abort "no server connection; the status line showed: $(status_lines | tail -5)"
log_in adult01 adult123
seen=
for _ in $(seq 300); do
  seen=$(upgrade_window)
  [ -n "$seen" ] && break
  sleep 0.2
done
if [ -n "$seen" ]; then
  # A few timer ticks into the download: bytes received, then the time left and the speed.
  label=
  for _ in $(seq 40); do
    label=$(windows controls TfrmUpgradeDownload | grep -o '正在下载 mod_vrak.zip (.*' | head -1)
    [[ "$label" == *剩余* ]] && break
    sleep 0.2
  done
  shot 1-upgrade-window
  expected="^正在下载 mod_vrak.zip \\([0-9]+/$PACKAGE_SIZE\\) 剩余[0-9]+:[0-9][0-9] [0-9.]+[KM]?B/s\$"
  if [[ "$label" =~ $expected ]]; then
    pass "the upgrade window shows the download with its time left and speed: $label"
  else
    fail "the upgrade window's label reads '$label'"
  fi
else
  fail "no upgrade window; the status line showed: $(status_lines | tail -5)"
fi
if wait_file "$GAME/OrrinTamber/received.json" 180; then
  pass "the demo game client started after the update pass"
  sleep 1
  shot 2-game-client
else
  fail "no game client; the status line showed: $(status_lines | tail -8)"
fi
wait_exit 30 || fail "the launcher still runs after the launch"

if [ -f "$GAME/OrrinTamber/GameClient.exe" ] && [ -f "$GAME/OrrinTamber/ui/readme.txt" ] &&
  [ -f "$GAME/OrrinCoCos/CocosPc_release.exe" ] && [ ! -e "$GAME/mod_vrak.zip" ]; then
  pass "the main package was unpacked into the game directory and its download removed"
else
  fail "main package not unpacked: $(ls "$GAME" 2>/dev/null | tr '\n' ' ')"
fi
if [ "$(record_member "$GAME/mod_vrak_version.txt" version)" = 1.0 ]; then
  pass "the version record holds the package's version"
else
  fail "version record: $(cat "$GAME/mod_vrak_version.txt" 2>/dev/null)"
fi
items_ok=1
check_item() {
  if same_bytes "$1" "$2"; then
    pass "item installed: ${1#$GAME/}"
  else
    fail "item missing or wrong: ${1#$GAME/}"
    items_ok=0
  fi
}
check_item "$GAME/notice.txt" "$WORK/updates/system/notice.txt"
VOICE=$WORK/voice
"$LAUNCHER_PACK" unzip "$WORK/updates/background/\$sound/voice.zip" -d "$VOICE" >/dev/null 2>&1
check_item "$GAME/OrrinResource/sound/voice/hello.txt" "$VOICE/voice/hello.txt"
check_item "$GAME/OrrinResource/sound/readme.txt" "$VOICE/readme.txt"
if grep -qF 'GET /ondemand/' "$BACKEND_LOG" || [ -e "$GAME/maps/map01.txt" ]; then
  fail "the on-demand item was fetched by the pass"
else
  pass "the on-demand item was only registered"
fi
[ "$items_ok" = 1 ] || echo "status lines: $(status_lines | tail -12)"

# --- 2. a second start downloads nothing ----------------------------------------------------
gets_before=$(update_gets)
rm -f "$GAME/OrrinTamber/received.json"
if start_launcher "$LAUNCHER_DIR/Login.exe" && wait_tree_and_choose_server; then
  log_in adult01 adult123
  if wait_file "$GAME/OrrinTamber/received.json" 120 && wait_exit 30; then
    if [ "$(update_gets)" = "$gets_before" ]; then
      pass "the second start downloaded nothing and launched the client"
    else
      fail "the second start downloaded again: $(grep -E "$UPDATE_GETS" "$BACKEND_LOG" | tail -3)"
    fi
  else
    fail "the second start did not launch; the status line showed: $(status_lines | tail -5)"
  fi
else
  fail "no launcher or server the second time"
fi

# --- 3. a patch, a newer companion file and a newer launcher --------------------------------
make_tree --items --patch-ver 2 --launcher "$LOGIN_NEXT_EXE" \
  --config-manifest "$ROOT/demo/manifest.json" ||
  abort "cannot make the newer update tree"
OLD_VERSION=$(file_version "$LOGIN_EXE")
NEW_VERSION=$(file_version "$LOGIN_NEXT_EXE")
[ "$OLD_VERSION" != "$NEW_VERSION" ] || abort "LoginNext.exe has the same file version $OLD_VERSION"
start_launcher "$LAUNCHER_DIR/Login.exe" || abort "no launcher window the third time"
wait_tree_and_choose_server || abort "no server connection the third time"
log_in adult01 adult123
if wait_exit 120; then
  pass "the launcher ended for its replacement"
else
  fail "the launcher still runs; the status line showed: $(status_lines | tail -8)"
fi
restarted=
# The scripts retry once a second until the old launcher has let go of its files.
for _ in $(seq 300); do
  if [ "$(file_version "$GAME/Login.exe" 2>/dev/null)" = "$NEW_VERSION" ] &&
    windows list | awk '$1 == 1 && $7 == "TMainForm"' | grep -q .; then
    restarted=1
    break
  fi
  sleep 0.2
done
if [ -n "$restarted" ]; then
  sleep 2
  shot 3-restarted
  pass "the launcher runs again from the game directory, file version $NEW_VERSION (was $OLD_VERSION)"
else
  fail "no restarted launcher: the game directory's Login.exe is $(file_version "$GAME/Login.exe")"
  shot 3-not-restarted
  echo "programs running: $(pgrep -af 'Login|cmd|\.bat' | tr '\n' ';')"
  echo "game directory: $(ls "$GAME" | tr '\n' ' ')"
  echo "the launcher's trace, last lines:"
  tail -25 "$(trace_file)" 2>/dev/null | tr -d '\r' | sed 's/^/  /'

fi
if same_bytes "$GAME/Login.dat" "$WORK/updates/config/Login.dat"; then
  pass "the newer companion file is in the game directory"
else
  fail "the game directory's Login.dat is not the newer companion file"
fi
if [ -f "$GAME/OrrinTamber/patch.txt" ] &&
  [ "$(record_member "$GAME/mod_vrak_version.txt" FPathVersion)" = 2 ]; then
  pass "the patch was unpacked and recorded"
else
  fail "patch: $(cat "$GAME/mod_vrak_version.txt" 2>/dev/null)"
fi
[ -e "$LAUNCHER_DIR/Login.exe" ] &&
  fail "the replaced launcher outside the game directory is still there"

# --- 4. a newer launcher alone, for a launcher outside a game directory without the pair -----
# The script puts only the program into the game directory; the restarted launcher needs the
# companion file beside it too.
stop_wine
rm -f "$GAME/Login.exe" "$GAME/Login.dat"
cp "$LOGIN_EXE" "$LAUNCHER_DIR/Login.exe"
cp "$LOGIN_DAT" "$LAUNCHER_DIR/Login.dat"
make_tree --items --patch-ver 2 --launcher "$LOGIN_NEXT_EXE" ||
  abort "cannot make the launcher-only tree"
if start_launcher "$LAUNCHER_DIR/Login.exe" && wait_tree_and_choose_server; then
  log_in adult01 adult123
  wait_exit 120 ||
    fail "launcher alone: the launcher still runs; the status line showed: $(status_lines | tail -5)"
  restarted=
  for _ in $(seq 300); do
    if [ "$(file_version "$GAME/Login.exe" 2>/dev/null)" = "$NEW_VERSION" ] &&
      windows list | awk '$1 == 1 && $7 == "TMainForm"' | grep -q .; then
      restarted=1
      break
    fi
    sleep 0.2
  done
  if [ -n "$restarted" ] && same_bytes "$GAME/Login.dat" "$LOGIN_DAT"; then
    sleep 2
    shot 4-restarted-launcher-alone
    pass "launcher alone: the new launcher runs from the game directory with its companion file"
  else
    fail "launcher alone: no restarted launcher with its companion: $(ls "$GAME" | tr '\n' ' ')"
  fi
else
  fail "launcher alone: no launcher or server"
fi

journey_finish
