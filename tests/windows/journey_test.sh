#!/usr/bin/env bash
# The Windows program's journey under Wine (journey_main.cpp) against the
# demo service run on this machine (torvan_demo_serve), with two clips made
# here by FFmpeg (20 s each: together enough for a one-minute film). The
# program is started twice on one data folder: the first start is closed while
# a clip is still uploading, the second carries on to the saved rough cut.
#   journey_test.sh WINEPREFIX DEMO_SERVE JOURNEY.exe WORK PICTURES
set -euo pipefail
prefix=$1
serve=$2
journey=$3
work=$4
pictures=$5
[ -x "$serve" ] || { echo "journey: $serve is missing (build torvan_demo_serve in the Linux build)" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work/data" "$work/card/DCIM" "$pictures"
for i in 1 2; do
  ffmpeg -v error -f lavfi -i "testsrc=s=640x360:r=25:d=20" -f lavfi -i "sine=f=440:d=20" \
    -c:v libx264 -pix_fmt yuv420p -c:a aac "$work/card/DCIM/C000$i.MP4"
done

# The service's job runs at a twentieth of its pace.
TORVAN_DEMO_PACE=0.05 setsid "$serve" "$work/demo.json" </dev/null >"$work/demo.out" 2>&1 &
demo=$!
stop() { kill -- "-$demo" 2>/dev/null || kill "$demo" 2>/dev/null || true; }
trap stop EXIT
for _ in $(seq 1 600); do [ -f "$work/demo.json" ] && break; sleep 0.1; done
[ -f "$work/demo.json" ] || { echo "journey: the demo service did not start: $(cat "$work/demo.out")" >&2; exit 1; }

# The user's upload cap, low enough that the second clip is still uploading
# some seconds after the first is in.
echo '{"mb_per_second": 0.05}' >"$work/data/upload_limit.json"

export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LANG=C.UTF-8
echo "== first start, closed while uploading"
timeout -k 10 360 wine "$journey" close "Z:$work/demo.json" "Z:$work/data" "Z:$work/card" "Z:$pictures"
echo "== second start on the same data folder"
timeout -k 10 500 wine "$journey" resume "Z:$work/demo.json" "Z:$work/data" "Z:$work/card" "Z:$pictures"
