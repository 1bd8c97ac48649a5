#!/usr/bin/env bash
# Account journeys under Wine against the demo backend on loopback, played with the mouse and
# keyboard on the launcher's real windows, all in one fresh Wine prefix (only the first journey
# downloads the game client):
#   1. multi04 logs in; the sub-account chooser lists its three sub-accounts with the first
#      selected; closed, it ends the login (no launch, no second login) and the next start
#      press offers it again; the player picks the second and confirms; the game client starts
#      for the account (its name and user id in the environment, which has no member for the
#      sub-account: the trace records it).
#   2. newbie02 is not identified: the "实名认证" box, then the identification dialog; closed,
#      it is offered again by the next start press; a lower-case check letter is refused; a
#      name and an adult's identity number; the service identifies the account and the game
#      starts.
#   3. Phone registration: the skin's registration button opens the dialog; the send button
#      asks for a code, the code read from the backend's test endpoint registers the number.
#   4. Phone-code login: the phone number in the account box, the skin's code button, the code
#      from the backend typed as the password, start: the phone login goes through.
#   5. The registered number logs in by code, is asked to identify, and a minor's number ends
#      it without a game; another account then logs in without a restart.
# The demo skin has no code button and no phone registration button, so the journeys run with
# a companion file whose skin adds both.
#
# Screenshots of each stage are kept in build/e2e/accounts/.
# Runs inside scripts/test.sh (DISPLAY set) or alone (own Xvfb).
# Inputs (overridable): LOGIN_EXE, LOGIN_DAT, CLIENTS, LAUNCHER_PACK, JOURNEY_OUT.
set -uo pipefail
JOURNEY_NAME=accounts
source "$(dirname "${BASH_SOURCE[0]}")/lib/journey_lib.sh"

GAME_SUBDIR=TamberClient$APPID/OrrinTamber

# The demo companion file with the code button beside the remember box and the phone
# registration button below the row of buttons.
make_phone_companion() {
  local dir=$WORK/companion
  mkdir -p "$dir"
  cp -r "$ROOT/demo/manifest.json" "$ROOT/demo/skin" "$ROOT/demo/files" "$dir/"
  python3 - "$dir/skin/main.skin" <<'PY' || return 1
import sys
path = sys.argv[1]
skin = open(path, encoding="utf-8").read()
extra = """  object PhoneCodeButton: TuPhoneBtn
    Left = 750
    Top = 236
    Width = 100
    Height = 22
    Cursor = crHandPoint
    Caption = '获取验证码'
    Color = $002C170E
    Font.Charset = GB2312_CHARSET
    Font.Color = clWhite
    Font.Height = -12
    Font.Name = '宋体'
    Font.Style = []
    ParentFont = False
  end
  object PhoneRegButton: TuPhoneRepairButton
    Left = 577
    Top = 400
    Width = 88
    Height = 32
    Cursor = crHandPoint
    Caption = '手机注册'
    Font.Charset = GB2312_CHARSET
    Font.Color = clWhite
    Font.Height = -13
    Font.Name = '微软雅黑'
    Font.Style = []
    Picture.Data = picture 'button_normal.png'
    PictureHot.Data = picture 'button_hot.png'
    PictureDown.Data = picture 'button_down.png'
  end
"""
end = skin.rstrip().rfind("\nend")
open(path, "w", encoding="utf-8").write(skin[:end + 1] + extra + skin[end + 1:])
PY
  "$LAUNCHER_PACK" build "$dir/manifest.json" -o "$dir/Login.dat" >/dev/null || return 1
  LOGIN_DAT=$dir/Login.dat
}
make_phone_companion || abort "cannot pack the companion file with the phone buttons"
PHONE_BUTTON="800 247"
PHONE_REG_BUTTON="621 416"

# One member of the environment the game client received ($1: received.json).
env_member() {
  python3 - "$1" "$2" <<'PY'
import json, sys
env = json.load(open(sys.argv[1], encoding="utf-8")).get("environment") or {}
print(env.get(sys.argv[2], ""))
PY
}
box_title() { windows list | awk -F'\t' '$1 ~ /^1 .* #32770$/ { print $2; exit }'; }
sms_code() {
  curl -s -m 5 "$BACKEND_URL/_test/sms?phone=$1" |
    python3 -c 'import json, sys; print(json.load(sys.stdin).get("code", ""))' 2>/dev/null
}
wait_sms_code() {
  local code
  for _ in $(seq $(($2 * 5))); do
    code=$(sms_code "$1")
    [ -n "$code" ] && { echo "$code"; return 0; }
    sleep 0.2
  done
  return 1
}

# A launcher start up to the chosen server; $1 names the journey.
open_launcher() {
  rm -f "$GAME/received.json"
  start_launcher "$LAUNCHER_DIR/Login.exe" || { fail "$1: no launcher window"; return 1; }
  desktop_origin
  wait_tree_and_choose_server || {
    fail "$1: no server connection; the status line showed: $(status_lines | tail -5)"
    return 1
  }
}
# The game client started (within $3 seconds) and the launcher ended; $1 names the journey, $2
# the account name the client must have received.
expect_game() {
  if ! wait_file "$GAME/received.json" "$3"; then
    fail "$1: no game client; the status line showed: $(status_lines | tail -5)"
    return 1
  fi
  sleep 1
  shot "$1-game-client"
  local name
  name=$(env_member "$GAME/received.json" user_name)
  if [ "$name" = "$2" ] && [ -n "$(env_member "$GAME/received.json" user_id)" ]; then
    pass "$1: the game client started for $2"
  else
    fail "$1: the game client received user_name '$name', expected '$2'"
  fi
  wait_exit 30 || fail "$1: the launcher still runs after the launch"
}

# --- 1. sub-accounts ------------------------------------------------------------------------
sub_accounts() {
  local j=sub-accounts
  open_launcher "$j" || return
  shot "$j-1-server-chosen"
  log_in multi04 multi123
  wait_backend_log "login ok multi04" 240 || {
    fail "$j: multi04 was not sent; the status line showed: $(status_lines | tail -5)"
    return
  }
  if ! wait_window TFrmSmallAccount 30; then
    fail "$j: no sub-account chooser after the login"
    return
  fi
  sleep 0.5
  shot "$j-2-chooser"
  # Closed without a choice: no launch and no second login; the next start press logs in anew
  # and offers the choice again.
  windows close TFrmSmallAccount
  sleep 3
  if [ -f "$GAME/received.json" ] || [ "$(grep -c 'login ok multi04' "$BACKEND_LOG")" != 1 ]; then
    fail "$j: closing the chooser went on: $(grep -c 'login ok multi04' "$BACKEND_LOG") logins"
  else
    pass "$j: closing the chooser ends the login without a launch or another login"
  fi
  click_main 715 302
  if wait_window TFrmSmallAccount 60 &&
    [ "$(grep -c 'login ok multi04' "$BACKEND_LOG")" = 2 ]; then
    pass "$j: the next start press logs in again and offers the choice"
  else
    fail "$j: no chooser after the second start press: $(status_lines | tail -3)"
    return
  fi
  sleep 0.5
  local items
  items=$(windows items TFrmSmallAccount)
  if [ "$items" = "$(printf '0\n0\t青锋剑客\n1\t玄冰法师\n2\tArcher')" ]; then
    pass "$j: the chooser lists the three sub-accounts with the first selected"
  else
    fail "$j: the chooser shows: $(echo "$items" | tr '\n\t' '| ')"
  fi
  # The list is a drop-down box: open it, move to the second row, take it.
  click_control TFrmSmallAccount ComboBox 1 || fail "$j: no list in the chooser"
  sleep 0.5
  xdotool key Down
  sleep 0.2
  xdotool key Return
  sleep 0.5
  if [ "$(windows items TFrmSmallAccount | head -1)" = 1 ]; then
    pass "$j: the player chose the second sub-account"
  else
    fail "$j: the second sub-account is not selected: $(windows items TFrmSmallAccount | head -1)"
  fi
  shot "$j-3-chosen"
  click_control TFrmSmallAccount Button "确认登录游戏" || fail "$j: no confirm button"
  expect_game "$j" multi04 240 || return
  local trace
  trace=$(trace_file)
  if grep -q 'going on with sub-account 40002' "$trace" 2>/dev/null; then
    pass "$j: the launcher went on with the chosen sub-account 40002"
  else
    fail "$j: the trace does not record the chosen sub-account 40002"
  fi
}

# --- 2. real-name identification -----------------------------------------------------------
identification() {
  local j=identification text
  open_launcher "$j" || return
  log_in newbie02 newbie123
  if ! text=$(wait_box "实名认证" 60); then
    fail "$j: no 实名认证 box; the status line showed: $(status_lines | tail -5)"
    return
  fi
  shot "$j-1-not-identified"
  [ "$text" = "实名认证，您的账号尚未实名认证,请点击确认后,进行实名认证" ] ||
    fail "$j: the box says '$text'"
  windows click-button "实名认证" 1 || fail "$j: could not answer the 实名认证 box"
  if ! wait_window TFrmIdentification 20; then
    fail "$j: no identification dialog"
    return
  fi
  pass "$j: newbie02 is asked to identify in the dialog"
  sleep 0.5
  # Closed with its close box, the dialog is offered again by the next start press.
  windows close TFrmIdentification
  sleep 1
  click_main 715 302
  if wait_box "实名认证" 60 >/dev/null && windows click-button "实名认证" 1 &&
    wait_window TFrmIdentification 20; then
    pass "$j: after the dialog was closed, the next start press offers it again"
  else
    fail "$j: no dialog after it was closed and start pressed: $(status_lines | tail -3)"
    return
  fi
  sleep 0.5
  type_into_control TFrmIdentification 1 "张三"
  # xdotool cannot always type Chinese into Wine; the name then goes in as text.
  if [ "$(control_text TFrmIdentification 1)" != "张三" ]; then
    echo "note: xdotool could not type the name; set as text"
    windows set-text TFrmIdentification 1 "张三"
  fi
  # A lower-case check letter is refused before anything is sent.
  type_into_control TFrmIdentification 2 11010519491231002x
  click_control TFrmIdentification Button "确定" || fail "$j: no 确定 button"
  if text=$(wait_box "" 10) && [ "$text" = "身份证号码有误！" ]; then
    pass "$j: a lower-case check letter is refused with 身份证号码有误！"
    windows click-button "$(box_title)" 1 || fail "$j: could not answer the box"
  else
    fail "$j: the lower-case check letter gave '${text:-no box}'"
    xdotool key Return
  fi
  sleep 0.5
  grep -q '/api/user/identification' "$BACKEND_LOG" && fail "$j: the refused number was sent"
  type_into_control TFrmIdentification 2 11010519491231002X
  if [ "$(control_text TFrmIdentification 2)" = 11010519491231002X ]; then
    pass "$j: name and identity number typed into the dialog"
  else
    fail "$j: the number box holds '$(control_text TFrmIdentification 2)'"
  fi
  shot "$j-2-filled"
  click_control TFrmIdentification Button "确定" || fail "$j: no 确定 button"
  wait_backend_log "identified newbie02 age_status 2" 30 ||
    fail "$j: the backend did not identify newbie02: $(tail -3 "$BACKEND_LOG")"
  if text=$(wait_box "提示" 20); then
    shot "$j-3-identified"
    [ "$text" = "操作成功,当前实名认证为成年用户" ] || fail "$j: the box says '$text'"
    windows click-button "提示" 1 || fail "$j: could not answer the 提示 box"
  else
    fail "$j: no box after the identification"
  fi
  expect_game "$j" newbie02 120
}

# --- 3. phone registration -----------------------------------------------------------------
phone_registration() {
  local j=phone-registration phone=13912345678 code text
  read -r x y <<<"$PHONE_REG_BUTTON"
  click_main "$x" "$y"
  if ! wait_window TFrmPhoneRegAccount 20; then
    fail "$j: no phone registration dialog after its button"
    return
  fi
  sleep 0.5
  shot "$j-1-dialog"
  type_into_control TFrmPhoneRegAccount 1 "$phone"
  click_control TFrmPhoneRegAccount Button "发送" || fail "$j: no 发送 button"
  if ! code=$(wait_sms_code "$phone" 20); then
    fail "$j: no code was sent to $phone: $(tail -3 "$BACKEND_LOG")"
    return
  fi
  sleep 0.5
  # Disabled, and its caption counting down.
  local send
  send=$(windows controls TFrmPhoneRegAccount |
    awk -F'\t' '{ split($1, f, " ") } f[2] == 1 && f[3] == 0 && tolower(f[8]) == "button" { print $2 }')
  if echo "$send" | grep -qxE '60|[0-9]+秒后'; then
    pass "$j: the send button counts down after the code was sent"
  else
    fail "$j: the send button shows '$send'"
  fi
  type_into_control TFrmPhoneRegAccount 2 "$code"
  shot "$j-2-filled"
  click_control TFrmPhoneRegAccount Button "确定" || fail "$j: no 确定 button"
  wait_backend_log "registered $phone" 20 ||
    fail "$j: the backend did not register $phone: $(tail -3 "$BACKEND_LOG")"
  if text=$(wait_box "提示" 20); then
    shot "$j-3-registered"
    if [ "$text" = "注册成功。" ]; then
      pass "$j: $phone registered through the dialog"
    else
      fail "$j: the box says '$text'"
    fi
    windows click-button "提示" 1 || fail "$j: could not answer the 提示 box"
  else
    fail "$j: no box after the registration"
  fi
  sleep 0.5
  if windows list | awk '$1 == 1 && $7 == "TFrmPhoneRegAccount"' | grep -q .; then
    fail "$j: the dialog stays open after the registration"
  fi
}

# --- 4. phone-code login -------------------------------------------------------------------
phone_login() {
  local j=phone-login phone=13800000001 code x y
  type_into 715 146 "$phone"
  read -r x y <<<"$PHONE_BUTTON"
  click_main "$x" "$y"
  if ! code=$(wait_sms_code "$phone" 20); then
    shot "$j-1-no-code"
    fail "$j: no code was sent to $phone: $(grep -v /_test/ "$BACKEND_LOG" | tail -3)"
    return
  fi
  pass "$j: the code button asked for a code for $phone"
  sleep 1.5
  shot "$j-1-code-sent"
  type_into 715 208 "$code"
  click_main 715 302
  if wait_backend_log "phone login ok adult01" 60; then
    pass "$j: the phone-code login went through"
  else
    fail "$j: no phone login: $(grep phoneLogin "$BACKEND_LOG" | tail -2)"
    return
  fi
  expect_game "$j" "$phone" 120
}

# --- 5. the registered number plays: a minor's identification ------------------------------
# An identity number born ten years ago today, with its check character.
minor_number() {
  python3 - <<'PY'
import datetime
today = datetime.date.today()
try:
    birth = today.replace(year=today.year - 10)
except ValueError:  # 29 February
    birth = today.replace(year=today.year - 10, day=28)
body = "110105" + birth.strftime("%Y%m%d") + "123"
weights = [7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2]
check = (12 - sum(int(d) * w for d, w in zip(body, weights)) % 11) % 11
print(body + ("X" if check == 10 else str(check)))
PY
}
new_account() {
  local j=new-account phone=13912345678 code x y text
  type_into 715 146 "$phone"
  read -r x y <<<"$PHONE_BUTTON"
  click_main "$x" "$y"
  if ! code=$(wait_sms_code "$phone" 20); then
    fail "$j: no code was sent to $phone"
    return
  fi
  type_into 715 208 "$code"
  click_main 715 302
  if ! text=$(wait_box "实名认证" 60); then
    fail "$j: no 实名认证 box for the new account: $(grep phoneLogin "$BACKEND_LOG" | tail -2)"
    return
  fi
  windows click-button "实名认证" 1
  wait_window TFrmIdentification 20 || { fail "$j: no identification dialog"; return; }
  sleep 0.5
  pass "$j: the registered number logs in by code and is asked to identify"
  type_into_control TFrmIdentification 1 "李四"
  type_into_control TFrmIdentification 2 "$(minor_number)"
  click_control TFrmIdentification Button "确定"
  if text=$(wait_box "提示" 20) && [ "$text" = "操作成功,当前实名认证为未成年用户" ]; then
    shot "$j-minor"
    pass "$j: a minor's identification is answered with the minor message"
    windows click-button "提示" 1
  else
    fail "$j: after a minor's number: '${text:-no box}'"
  fi
  sleep 1
  windows list | awk '$1 == 1 && $7 == "TFrmIdentification"' | grep -q . &&
    fail "$j: the identification dialog stays open"
  # No game for the minor, and the launcher is free for another account at once.
  [ -f "$GAME/received.json" ] && fail "$j: the game started for the minor"
  log_in adult01 adult123
  if wait_backend_log "verified; login ok adult01" 60; then
    pass "$j: after the minor, another account logs in without a restart"
    expect_game "$j" adult01 120
  else
    shot "$j-start-again"
    fail "$j: the start button does nothing after the minor's identification"
  fi
}

fresh_prefix accounts
GAME=$LAUNCHER_DIR/$GAME_SUBDIR
backend /_test/reset '{"accounts":true}'
sub_accounts
stop_wine
identification
stop_wine
if open_launcher phone; then
  phone_registration
  phone_login
fi
if open_launcher new-account; then
  new_account
fi
downloads=$(grep -c "GET [^ ]*mod_vrak.zip" "$BACKEND_LOG")
if [ "$downloads" = 1 ]; then
  pass "the game client was downloaded once for all journeys"
else
  fail "the game client was downloaded $downloads times"
fi
# What the backend and the launcher saw, for a failure's reading.
cp "$BACKEND_LOG" "$OUT/backend.log"
[ -n "$(trace_file)" ] && cp "$(trace_file)" "$OUT/launcher-trace.log"
journey_finish
