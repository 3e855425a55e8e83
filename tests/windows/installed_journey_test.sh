#!/usr/bin/env bash
# The installed program through the journey under Wine, as a user meets it:
# installed by the installer, started from its Start-menu shortcut, driven
# from outside by keyboard and mouse on the display (xdotool), never by a test
# build or a setting a user would not have.
#
# It reaches a stand-in of the service the way it reaches the real one: by the
# service's host names on port 443, with a certificate whose root the system
# trusts. For that the whole run has a network and mounts of its own (a Linux
# network and mount namespace): the hosts file there names 127.0.0.1 for the
# service's hosts, the demo service listens on 127.0.0.1:443, and the
# system's certificate bundle there carries the demo's root, which is where
# Wine's certificate checks read the trusted roots from.
#
# The journey: first a start while the demo's root is not yet trusted, whose
# sign-in is refused for the certificate; then the code typed and sent; a folder of clips in several camera
# formats chosen in the system's folder dialog; the window closed while a clip
# uploads (answering the question "Yes"); a start from the shortcut that takes
# the upload up where it stopped, and sends nothing twice; the brief, the
# review, the names; the rough cut saved into a folder chosen in the folder
# dialog, with its three timelines. A picture of the screen at each step.
#
#   installed_journey_test.sh SETUP.exe DEMO_SERVE WORK PICTURES
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

if [ "${1:-}" != --inside ]; then
  setup=$1 serve=$2 work=$3 pictures=$4
  for tool in xdotool unshare ip xvfb-run ffmpeg; do
    command -v "$tool" >/dev/null || { echo "installed journey: $tool is needed (scripts/setup installs it)" >&2; exit 1; }
  done
  [ -x "$serve" ] || { echo "installed journey: $serve is missing (build torvan_demo_serve)" >&2; exit 1; }
  [ -f "$setup" ] || { echo "installed journey: no installer at $setup" >&2; exit 1; }
  rm -rf "$work"
  mkdir -p "$work/card" "$pictures"
  rm -f "$pictures"/installed-*.png
  # Clips as cameras and phones write them, 16 s each (80 s in all: enough
  # for a one-minute film).
  clip() {
    local out=$1
    shift
    ffmpeg -v error -f lavfi -i "testsrc2=s=640x360:r=25:d=16" -f lavfi -i "sine=f=330:d=16" "$@" "$work/card/$out"
  }
  clip PHONE.MP4 -c:v libx264 -pix_fmt yuv420p -c:a aac -metadata:s:v:0 rotate=90
  clip CAMERA.MOV -c:v prores_ks -profile:v 0 -c:a pcm_s24le
  clip 00001.MTS -c:v libx264 -pix_fmt yuv420p -c:a ac3 -f mpegts -mpegts_m2ts_mode 1
  clip OLD.AVI -c:v mjpeg -q:v 5 -c:a pcm_s16le
  clip WEB.MKV -c:v libvpx -deadline realtime -b:v 1M -c:a libvorbis
  # A network and mounts of its own; as root, or as a user whose namespace
  # maps them to root.
  as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(--map-root-user)
  exec unshare --net --mount --fork "${as_root[@]}" "$0" --inside "$setup" "$serve" "$work" "$pictures"
fi

setup=$2 serve=$3 work=$4 pictures=$5
fail() { echo "installed journey: $*" >&2; exit 1; }

ip link set lo up
# The service's host names lead to this machine, here only.
cp /etc/hosts "$work/hosts"
printf '127.0.0.1 www.torvan.com uploads.torvan.com\n' >>"$work/hosts"
mount --bind "$work/hosts" /etc/hosts

# The stand-in of the service on port 443; its job runs at a twentieth of its
# pace.
TORVAN_DEMO_PACE=0.05 setsid "$serve" --port 443 "$work/demo.json" </dev/null >"$work/demo.out" 2>&1 &
demo=$!
stop() {
  WINEPREFIX="$work/prefix" timeout -k 5 30 wineserver -k 2>/dev/null || true
  kill -- "-$demo" 2>/dev/null || kill "$demo" 2>/dev/null || true
}
trap stop EXIT
for _ in $(seq 1 600); do [ -f "$work/demo.json" ] && break; sleep 0.1; done
[ -f "$work/demo.json" ] || fail "the demo service did not start: $(cat "$work/demo.out")"
setting() { python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$work/demo.json" "$1"; }
# The system's trusted roots with the demo's root among them, here only (put
# in place by the steps once a start without it was refused).
bundle=/etc/ssl/certs/ca-certificates.crt
cat "$bundle" "$(setting ca_file)" >"$work/roots.crt"
uploads="$(setting folder)/uploads"

export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LANG=C.UTF-8
echo "installing $(basename "$setup") into a new Wine prefix"
timeout -k 10 600 wine "$setup" /S
timeout -k 10 120 wineserver -w
profile="$WINEPREFIX/drive_c/users/$(id -un)"
shortcut="$profile/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Torvan Dedud Cut.lnk"
data="$profile/AppData/Local/Torvan/Dedud Cut"
[ -f "$shortcut" ] || fail "no Start-menu shortcut"
# The user's upload cap (what "Limit upload speed" keeps), low enough that a
# clip is still uploading some seconds after the first is in.
mkdir -p "$data"
echo '{"mb_per_second": 0.05}' >"$data/upload_limit.json"

export here work pictures shortcut data uploads bundle
timeout -k 10 1500 xvfb-run -a -s "-screen 0 1600x1000x24" "$here/installed_journey_drive.sh"
