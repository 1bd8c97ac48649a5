#!/usr/bin/env bash
# The item passes under Wine against the demo backend: while the server holds a system item's
# download, the main window answers within a second (one held up by the download takes about
# two under Wine) and its drawn status line shows the item (see the screenshot); the close
# button's confirmation comes up, and confirming it ends the launcher promptly without
# installing the held item.
#
# Screenshots are kept in build/e2e/item_pass_responsive/. Inputs as for update_journey.sh.
set -uo pipefail
JOURNEY_NAME=item_pass_responsive
source "$(dirname "${BASH_SOURCE[0]}")/lib/journey_lib.sh"
python3 "$ROOT/demo/updates/make_update_tree.py" --clients "$CLIENTS" \
  --launcher-pack "$LAUNCHER_PACK" -o "$WORK/updates" --items >/dev/null ||
  abort "cannot make the update tree with items"
fresh_prefix responsive
GAME="$LAUNCHER_DIR/TamberClient$APPID"
backend /_test/reset '{}'
backend /_test/fault '{"path":"/system/notice.txt","fault":"stall","seconds":40,"after":0.2,"times":1}'
start_launcher "$LAUNCHER_DIR/Login.exe" || abort "no launcher window"
desktop_origin
wait_tree_and_choose_server || abort "no server connection"
log_in adult01 adult123
wait_status "释放必备文件完成..." 180 || abort "the pass did not reach the items: $(status_lines | tail -5)"
sleep 3
t0=$(date +%s%N)
texts=$(windows controls TMainForm)
t1=$(date +%s%N)
if [ -n "$texts" ] && [ $(((t1 - t0) / 1000000)) -lt 1000 ]; then
  pass "the main window answers in $(((t1 - t0) / 1000000)) ms while the item downloads"
else
  fail "the main window did not answer"
fi
shot 1-held-item
windows close TMainForm
title=
for _ in $(seq 50); do
  title=$(windows list | awk -F'\t' '$1 ~ /^1 .* #32770$/ { print $2; exit }')
  [ -n "$title" ] && break
  sleep 0.2
done
[ -n "$title" ] && pass "the close confirmation shows during the item pass" || fail "no confirmation"
t0=$(date +%s)
windows click-button "$title" 6
if wait_exit 10; then
  pass "the launcher ended $(( $(date +%s) - t0 )) s after the confirmation, the download still held"
else
  fail "the launcher still runs after the confirmation"
fi
[ -e "$GAME/notice.txt" ] && fail "the held item was installed" || pass "the held item was not installed"
journey_finish
