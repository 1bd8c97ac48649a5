#!/usr/bin/env bash
# The player's whole journey under Wine against the demo backend on loopback, from a fresh
# Wine prefix with no game directory: the launcher (in a folder whose path has a blank) picks
# its game directory, registers it and copies itself there; the server tree fills and the
# probe answers; the adult demo account logs in through the start button; the update pass
# brings in the main package with the demo game client; the desktop shortcut points at the
# game directory's launcher; the demo game client starts with the expected command line,
# working directory and environment file; the launcher has ended. A second start goes straight
# to the launch; then the same journey with the new-style client chosen by the mod list.
#
# Screenshots of each stage are kept in build/e2e/journey/. Status texts are read from the
# launcher's trace file, what the game client received from its received.json.
# Runs inside scripts/test.sh (DISPLAY set) or alone (own Xvfb).
# Inputs (overridable): LOGIN_EXE, LOGIN_DAT, CLIENTS, LAUNCHER_PACK, JOURNEY_KINDS
# ("classic cocos"), JOURNEY_OUT (where the screenshots go).
set -uo pipefail
JOURNEY_NAME=journey
source "$(dirname "${BASH_SOURCE[0]}")/lib/journey_lib.sh"

# Logs in with $2/$3, expects a message box captioned $4 after the backend logged $5, and
# answers it.
refused() {
  local kind=$1 box=
  log_in "$2" "$3"
  if ! wait_backend_log "$5" 30; then
    fail "$kind: $2 was not sent; the status line showed: $(status_lines | tail -3)"
    return
  fi
  for _ in $(seq 50); do
    box=$(windows list | awk -F'\t' -v t="$4" '$2 == t && $1 ~ / #32770$/' | head -1)
    [ -n "$box" ] && break
    sleep 0.2
  done
  if [ -n "$box" ]; then
    pass "$kind: $2 refused in a box captioned $4"
    shot "$kind-refused-$2"
    windows click-button "$4" 1 || fail "$kind: could not answer the box for $2"
  else
    fail "$kind: no box captioned $4 for $2"
  fi
  sleep 0.5
}

# --- one journey ----------------------------------------------------------------------------
# $1: classic or cocos.
journey() {
  local kind=$1
  echo "--- journey with the $kind client"
  fresh_prefix "$kind"
  local launcher_dir=$LAUNCHER_DIR
  backend /_test/reset '{}'
  if [ "$kind" = cocos ]; then backend '/_test/cocospc?on=1' '{}'; fi

  start_launcher "$launcher_dir/Login.exe" || { fail "$kind: no launcher window"; return; }
  desktop_origin
  shot "$kind-1-started"
  if wait_tree_and_choose_server; then
    pass "$kind: server tree filled and the probe answered"
  else
    fail "$kind: no server connection; the status line showed: $(status_lines | tail -5)"
    return
  fi
  shot "$kind-2-server-chosen"

  if [ "$kind" = classic ]; then
    # Refusals first: each answers in a message box, and the start button stays usable.
    refused "$kind" adult01 wrong-password "提示" "login refused for 'adult01'"
    refused "$kind" minor03 minor123 "实名认证" "login ok minor03 age_status 3"
  fi
  log_in adult01 adult123
  # The first press installs the client (with the demo's small package the upgrade window
  # may already be gone).
  shot "$kind-3-start-pressed"
  if wait_backend_log "login ok adult01" 60; then
    pass "$kind: the adult demo account logged in"
  else
    fail "$kind: no login; the status line showed: $(status_lines | tail -5)"
    shot "$kind-login-failed"
    return
  fi

  local game="$launcher_dir/TamberClient$APPID" folder=OrrinTamber program=GameClient.exe
  if [ "$kind" = cocos ]; then folder=OrrinCoCos program=CocosPc_release.exe; fi
  if wait_file "$game/$folder/received.json" 180; then
    pass "$kind: the demo game client started"
    sleep 1
    shot "$kind-4-game-client"
  else
    fail "$kind: no game client; the status line showed: $(status_lines | tail -5)"
    return
  fi
  if wait_exit 30; then pass "$kind: the launcher has ended"; else fail "$kind: the launcher still runs"; fi
  local package=mod_vrak.zip
  [ "$kind" = cocos ] && package=Orrincocos.zip
  if grep -q "GET [^ ]*$package" "$BACKEND_LOG"; then
    pass "$kind: the update pass downloaded $package"
  else
    fail "$kind: $package was not downloaded: $(grep -c GET "$BACKEND_LOG") requests logged"
  fi
  if [ -f "$game/奥林传说说明.txt" ] && [ -f "$game/OrrinTamber/ini/launcher.ini" ]; then
    pass "$kind: the embedded files were released into the game directory"
  else
    fail "$kind: embedded files missing in the game directory"
  fi
  check_installation "$kind" "$game" "$folder" "$program"

  # A second start goes straight to the launch: nothing is downloaded again.
  local packages_before
  packages_before=$(grep -c 'mod_vrak.zip\|Orrincocos.zip' "$BACKEND_LOG")
  rm -f "$game/$folder/received.json"
  start_launcher "$launcher_dir/Login.exe" || { fail "$kind: no launcher window the second time"; return; }
  wait_tree_and_choose_server || { fail "$kind: no server connection the second time"; return; }
  log_in adult01 adult123
  if wait_file "$game/$folder/received.json" 120 && wait_exit 30; then
    if [ "$(grep -c 'mod_vrak.zip\|Orrincocos.zip' "$BACKEND_LOG")" = "$packages_before" ]; then
      pass "$kind: the second start launched the client without downloading"
    else
      fail "$kind: the second start downloaded a package again"
    fi
  else
    fail "$kind: the second start did not launch; the status line showed: $(status_lines | tail -5)"
  fi
}


# What the journey left behind: the registered game directory, the launcher's copy, the
# desktop shortcut, and what the game client received.
check_installation() {
  local kind=$1 game=$2 folder=$3 program=$4
  local stored
  stored=$(wine reg query 'HKLM\SOFTWARE\TamberClient\ExePath' /v "Path$APPID" 2>/dev/null | tr -d '\r' |
    awk -v n="Path$APPID" '$1 == n { sub(/^.*REG_SZ[ \t]+/, ""); print }')
  if [ "$stored" = 'C:\users\Public\Demo Launcher\TamberClient1001\' ]; then
    pass "$kind: the game directory is registered"
  else
    fail "$kind: the registry holds '$stored' for the game directory"
  fi
  if [ -f "$game/奥林传说.exe" ] && [ -f "$game/奥林传说.dat" ]; then
    pass "$kind: the launcher's copy is in the game directory"
  else
    fail "$kind: no launcher copy in the game directory: $(ls "$game" | tr '\n' ' ')"
  fi
  local link
  link=$(find "$WINEPREFIX/drive_c/users" -path '*/Desktop/奥林传说.lnk' 2>/dev/null | head -1)
  if [ -n "$link" ] && strings -el "$link" | grep -q 'TamberClient1001'; then
    pass "$kind: the desktop shortcut points into the game directory"
  else
    fail "$kind: no desktop shortcut into the game directory ('$link')"
  fi
  "$LAUNCHER_PACK" decode-env "$game/$folder/env.json" >"$WORK/env-$kind.json" 2>"$WORK/env-$kind.err" ||
    fail "$kind: decode-env failed: $(cat "$WORK/env-$kind.err")"
  local verdict
  verdict=$(python3 - "$game/$folder/received.json" "$WORK/env-$kind.json" "$program" "$folder" <<'PY'
import json, sys
received = json.load(open(sys.argv[1], encoding="utf-8"))
decoded = json.load(open(sys.argv[2], encoding="utf-8"))
program, folder = sys.argv[3], sys.argv[4]
problems = []
base = "C:\\users\\Public\\Demo Launcher\\TamberClient1001\\"
args = " Orrin -lcdir" if folder == "OrrinCoCos" else " -loader -res_task 8"
expected_line = '"' + base + folder + "\\" + program + '"' + args
if received.get("command_line") != expected_line:
    problems.append(f"command line {received.get('command_line')!r}, expected {expected_line!r}")
wd = (received.get("working_directory") or "").lower().rstrip("\\")
if wd != (base + folder).lower():
    problems.append(f"working directory {received.get('working_directory')!r}")
env = received.get("environment")
if env != decoded:
    problems.append("the client's environment differs from decode-env's reading")
if not isinstance(env, dict):
    problems.append(f"no environment: {received.get('environment_error')!r}")
else:
    keys = list(env)
    if keys[:3] != ["appid", "promoteid", "resolution"] or keys[-1] != "Pc_clickTips" or len(keys) != 46:
        problems.append(f"keys {keys}")
    for key, value in {"appid": 1001, "user_name": "adult01", "ip": "127.0.0.1",
                       "resolution": "1280x800", "oper_mode": 1, "boxlogin": "0"}.items():
        if env.get(key) != value:
            problems.append(f"{key} = {env.get(key)!r}, expected {value!r}")
    if not env.get("user_id") or not env.get("token"):
        problems.append("no user id or token")
print("; ".join(problems) if problems else "ok")
PY
)
  if [ "$verdict" = ok ]; then
    pass "$kind: the client got its command line, working directory and environment"
  else
    fail "$kind: $verdict"
  fi
}

for kind in ${JOURNEY_KINDS:-classic cocos}; do
  journey "$kind"
done
journey_finish
