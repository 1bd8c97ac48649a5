#!/usr/bin/env bash
# End-to-end test of the demo game clients under Wine: each is started as the launcher starts
# it (the command line as given, unquoted program path, the client folder as working
# directory, an env.json there enciphered by an independent coding) and must show its window
# and write received.json beside itself with the command line, the working directory and the
# deciphered environment, members in file order (texts may hold raw line breaks, as the
# launcher writes them). A missing, damaged or non-object env.json is reported as such. The version resources carry the descriptions the start-up check accepts.
# Runs inside scripts/test.sh (DISPLAY, prefix ready) or alone (own Xvfb and Wine prefix).
# Input (overridable): CLIENT_DIR, the mingw build's demo/game_client folder.
set -uo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
if [ -z "${DISPLAY:-}" ] && [ -z "${WINEPREFIX:-}" ]; then
  export WINEPREFIX=$ROOT/build/wineprefix-e2e
fi
source "$ROOT/scripts/wine-env.sh"

CLIENT_DIR=${CLIENT_DIR:-$ROOT/build/mingw/demo/game_client}

failures=0
pass() { echo "PASS: $*"; }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

WORK=
STARTED_XVFB=0
cleanup() {
  timeout 20 wineserver -k >/dev/null 2>&1 || true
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

for exe in GameClient.exe CocosPc_release.exe; do
  [ -f "$CLIENT_DIR/$exe" ] || abort "no $CLIENT_DIR/$exe (build the mingw preset first)"
done

WORK=$(mktemp -d)
i686-w64-mingw32-g++-posix -O2 -static -municode -o "$WORK/run_client.exe" \
  "$ROOT/tests/e2e/run_client.cpp" -lversion || abort "cannot build the start helper"
run_client() { timeout 40 wine "$WORK/run_client.exe" "$@" 2>/dev/null | tr -d '\r'; }

# --- version resources ------------------------------------------------------------------------
for row in "GameClient.exe|Orrin Tamber" "CocosPc_release.exe|Orrin tamber engine"; do
  exe=${row%%|*} want=${row#*|}
  got=$(run_client describe "$(winepath -w "$CLIENT_DIR/$exe" 2>/dev/null)")
  if [ "$got" = "$want" ]; then
    pass "$exe describes itself as \"$want\""
  else
    fail "$exe description \"$got\", expected \"$want\""
  fi
done

# --- what each client received ----------------------------------------------------------------
# The game directory holds Chinese characters but no blank: the launcher does not quote it.
GAME="$WORK/奥林游戏"
GAME_WIN="$(winepath -w "$WORK" 2>/dev/null)\\奥林游戏\\"
# The launcher writes line breaks inside texts as they are; the client must still read them.
ENV_TEXT='{"appid":1001,"promoteid":0,"resolution":"1280x800","serverId":1,"gameid":"1001","oper_mode":1,"user_name":"adult01","user_id":"10001","token":"0123abcd","ip":"127.0.0.1","port":7000,"title":"奥林一服","Pc_clickTips":"本游戏适合18岁以上玩家'$'\r\n''请合理安排游戏时间"}'

# name | program | client folder | working folder as the launcher names it | arguments | env.json kind | expected error
cases=(
  "classic|GameClient.exe|OrrinTamber|Orrintamber|-loader -res_task 8|good|"
  "new-style|CocosPc_release.exe|OrrinCoCos|OrrinCoCos|Orrin -lcdir|good|"
  "no environment|GameClient.exe|OrrinTamber|Orrintamber|-loader -res_task 4|none|no env.json in the working directory"
  "damaged environment|CocosPc_release.exe|OrrinCoCos|OrrinCoCos|Orrin -lcdir|damaged|env.json is not an enciphered environment file"
  "environment not an object|GameClient.exe|OrrinTamber|Orrintamber|-loader -res_task 8|array|env.json does not hold a JSON object"
)
for row in "${cases[@]}"; do
  IFS='|' read -r name exe folder workfolder args envkind error <<<"$row"
  rm -rf "$GAME"
  mkdir -p "$GAME/$folder"
  cp "$CLIENT_DIR/$exe" "$GAME/$folder/$exe"
  case $envkind in
    good) python3 "$ROOT/tests/e2e/env_file.py" "$GAME/$folder/env.json" "$ENV_TEXT" ;;
    array) python3 "$ROOT/tests/e2e/env_file.py" "$GAME/$folder/env.json" '[1,2]' ;;
    damaged) printf 'xqLy1AgN%s' 'not a ciphertext' >"$GAME/$folder/env.json" ;;
  esac
  command_line="${GAME_WIN}${folder}\\${exe} ${args}"
  out=$(run_client start "${GAME_WIN}${workfolder}\\" "$command_line")
  if ! grep -qx "window Demo game client - $exe" <<<"$out" || ! grep -qx 'exit 0' <<<"$out"; then
    fail "$name: the client did not show its window and end cleanly: $out"
    continue
  fi
  if [ ! -f "$GAME/$folder/received.json" ]; then
    fail "$name: no received.json beside the client"
    continue
  fi
  if problem=$(python3 - "$GAME/$folder/received.json" "$command_line" "${GAME_WIN}${workfolder}" \
      "$envkind" "$ENV_TEXT" "$error" <<'PY'
import json, sys
path, command_line, workdir, envkind, env_text, error = sys.argv[1:]
with open(path, encoding="utf-8") as f:
    got = json.load(f)
problems = []
if got.get("command_line") != command_line:
    problems.append(f"command line {got.get('command_line')!r}, expected {command_line!r}")
# Windows keeps the case of the folder name as the caller gave it; compare without the case.
if str(got.get("working_directory", "")).rstrip("\\").lower() != workdir.lower():
    problems.append(f"working directory {got.get('working_directory')!r}, expected {workdir!r}")
if envkind == "good":
    want = json.loads(env_text, strict=False)
    env = got.get("environment")
    if env != want or list(env) != list(want):
        problems.append(f"environment {env!r}, expected {want!r} in that order")
    if got.get("environment_error") is not None:
        problems.append(f"unexpected environment_error {got['environment_error']!r}")
elif got.get("environment") is not None or got.get("environment_error") != error:
    problems.append(f"environment {got.get('environment')!r} / error {got.get('environment_error')!r}, "
                    f"expected null / {error!r}")
print("; ".join(problems))
sys.exit(1 if problems else 0)
PY
  ); then
    pass "$name: received.json holds the command line, working directory and environment"
  else
    fail "$name: $problem"
  fi
done

if [ "$failures" -gt 0 ]; then
  echo "demo game clients end-to-end: $failures failure(s)"
  exit 1
fi
echo "demo game clients end-to-end: all checks passed"
