#!/usr/bin/env bash
# CTest's emulator for the Windows build: runs one program under Wine with the project's prefix.
# Needs a display (scripts/test.sh provides an Xvfb one); starts a private Xvfb when there is none.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/wine-env.sh"
if [ -z "${DISPLAY:-}" ]; then
  xvfb_start || exit 1
  trap xvfb_stop EXIT
fi
wine_prefix_ready
timeout "${WINE_RUN_TIMEOUT:-900}" wine "$@"
