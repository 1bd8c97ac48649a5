#!/usr/bin/env bash
# Benchmark (not a test): the start button's whole journey under Wine, from the press to the
# demo game client's start, split by stage, against the raw cost of the same files.
#
# The demo main package gets a member of BENCH_PACKAGE_MB megabytes of random data (default
# 256), so downloading and unpacking weigh as they do for a player. Stages are read from the
# launcher's trace (each record carries its time):
#   planning  press -> first download attempt of the package (hot-update list, versions, window)
#   download  -> the package downloaded (MD5 checked while writing)
#   unpack    -> unpacked
#   items     -> update pass ended (window closed, embedded files, shortcut, item passes)
#   login     -> logged in
#   launch    -> the game client started (its received.json written)
# Raw: curl downloading the same package from the same backend, then Info-ZIP unzip unpacking it.
# Reports overhead = journey / (raw download + raw unpack); the goal is at most 1.2.
# What it showed: the download is the stage that misses; Wine's own WinHTTP delivers about
# 70 MB/s on loopback (8 KB per read, whatever size is asked for) where curl takes 1 GB/s, and
# the launcher's download runs at that limit.
set -uo pipefail
JOURNEY_NAME=journey-bench
source "$(dirname "${BASH_SOURCE[0]}")/../e2e/lib/journey_lib.sh"
MB=${BENCH_PACKAGE_MB:-256}

package=$WORK/updates/package/mod_vrak.zip
python3 - "$package" "$MB" <<'PY' || abort "cannot grow the package"
import os, sys, zipfile
path, mb = sys.argv[1], int(sys.argv[2])
with zipfile.ZipFile(path, "a", zipfile.ZIP_DEFLATED) as z:
    with z.open("OrrinTamber/data/padding.bin", "w", force_zip64=True) as out:
        for _ in range(mb):
            out.write(os.urandom(1 << 20))
PY
echo "package: $(du -m "$package" | cut -f1) MB"

# Raw costs, measured first so the page cache treats both sides alike.
t0=$(date +%s.%N)
curl -s -o "$WORK/raw.zip" "$BACKEND_URL/package/mod_vrak.zip" || abort "curl failed"
t1=$(date +%s.%N)
mkdir -p "$WORK/raw"
unzip -q -o "$WORK/raw.zip" -d "$WORK/raw" || abort "unzip failed"
t2=$(date +%s.%N)
rm -rf "$WORK/raw" "$WORK/raw.zip"
raw_download=$(echo "$t1 - $t0" | bc)
raw_unpack=$(echo "$t2 - $t1" | bc)

fresh_prefix bench
start_launcher "$LAUNCHER_DIR/Login.exe" || abort "no launcher window"
desktop_origin
wait_tree_and_choose_server || abort "no server connection: $(status_lines | tail -3)"
type_into 715 146 adult01
type_into 715 208 adult123
pressed=$(date +%s.%N)
click_main 715 302
game="$LAUNCHER_DIR/TamberClient$APPID"
wait_file "$game/OrrinTamber/received.json" 900 || abort "no game client: $(status_lines | tail -3)"
started=$(python3 -c 'import os,sys; print(os.stat(sys.argv[1]).st_mtime_ns / 1e9)' \
  "$game/OrrinTamber/received.json")
wait_exit 30
cp "$(trace_file)" "$OUT/launcher-trace.log"

python3 - "$OUT/launcher-trace.log" "$pressed" "$started" "$raw_download" "$raw_unpack" "$MB" <<'PY'
import datetime, sys
trace, pressed, started, raw_dl, raw_unpack, mb = sys.argv[1:7]
pressed, started, raw_dl, raw_unpack = map(float, (pressed, started, raw_dl, raw_unpack))

def when(marker):
    for line in open(trace, encoding="utf-8", errors="replace"):
        if marker in line:
            stamp = datetime.datetime.strptime(line[:23], "%Y-%m-%d %H:%M:%S.%f")
            return stamp.replace(tzinfo=datetime.timezone.utc).timestamp()
    sys.exit(f"no trace record with {marker!r}")

marks = [("planning", when("mod_vrak.zip download attempt 1")),
         ("download", when("mod_vrak.zip downloaded, unpacking")),
         ("unpack", when("mod_vrak.zip unpacked")),
         ("items", when("update pass: ended")),
         ("login", when("logged in as user")),
         ("launch", started)]
print(f"journey with a {mb} MB package, press to game client:")
previous = pressed
for name, at in marks:
    print(f"  {name:9s} {at - previous:8.3f} s")
    previous = at
total = started - pressed
raw = raw_dl + raw_unpack
print(f"  {'total':9s} {total:8.3f} s")
print(f"raw: curl {raw_dl:.3f} s + unzip {raw_unpack:.3f} s = {raw:.3f} s")
print(f"overhead ratio {total / raw:.2f} (goal <= 1.2)")
PY
journey_finish
