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
# traced); the screenshot of the filled tree is left in build/e2e/server_directory/.
# Runs inside scripts/test.sh (DISPLAY set) or alone (own Xvfb); the steps are the journey
# library's (tests/e2e/lib/journey_lib.sh).
set -uo pipefail
JOURNEY_NAME=server_directory
source "$(dirname "${BASH_SOURCE[0]}")/lib/journey_lib.sh"

# --- 1. lists, tree, probe ------------------------------------------------------------------
fresh_prefix server-directory
start_launcher "$LAUNCHER_DIR/Login.exe" || abort "no launcher window"
desktop_origin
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
shot server-tree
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
stop_wine
backend /_test/reset '{}'

# --- 3. the main mod-list address fails, the first spare answers ----------------------------
backend /_test/fault '{"path":"/modlist.json","fault":"status","status":503}'
fresh_prefix server-directory
start_launcher "$LAUNCHER_DIR/Login.exe" || abort "no launcher window"
desktop_origin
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
backend /_test/reset '{}'
journey_finish
