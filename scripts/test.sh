#!/usr/bin/env bash
# Runs every test: native unit tests with address and undefined sanitizers, short fuzz runs,
# then the Windows build with its unit, platform and end-to-end tests under Wine in Xvfb.
# Installs what is missing first (as root on Debian 12).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
JOBS=${JOBS:-$(nproc)}
# Compiler caching (when ccache is there) across clones: paths count relative to the tree.
export CCACHE_BASEDIR=$ROOT CCACHE_NOHASHDIR=1

step() { printf '\n=== %s ===\n' "$*"; }

step setup
scripts/setup.sh

step "demo backend tests (Python, loopback only)"
python3 -m unittest discover -s demo/backend -p 'test_*.py'

step "native build (asan + ubsan) and unit tests"
cmake --preset native-asan >/dev/null
cmake --build --preset native-asan -j "$JOBS"
ctest --preset native-asan

step "fuzz targets (short bounded runs on the seed corpus)"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$JOBS"
scripts/fuzz.sh "${FUZZ_SECONDS:-10}"

step "Windows build (mingw-w64 i686) and its tests under Wine"
cmake --preset mingw >/dev/null
cmake --build --preset mingw -j "$JOBS"
source scripts/wine-env.sh
xvfb_start
trap xvfb_stop EXIT
wine_prefix_ready
ctest --preset mingw

if compgen -G "tests/e2e/*.sh" >/dev/null; then
  step "end-to-end tests under Wine"
  for t in tests/e2e/*.sh; do
    echo "--- $t"
    bash "$t"
  done
fi

step "all tests passed"
