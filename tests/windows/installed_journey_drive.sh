#!/usr/bin/env bash
# The steps of installed_journey_test.sh on its display: what a person does,
# by keyboard and mouse. Places are given from the main window's top left
# corner (the window and its dialogs open at the same size on this screen).
set -euo pipefail
fail() { echo "installed journey: $*" >&2; exit 1; }
step() { echo "== $*"; }
shot() { ffmpeg -v error -y -f x11grab -video_size 1600x1000 -i "$DISPLAY" -frames:v 1 "$pictures/installed-$1.png"; }
# wait_for WHAT SECONDS COMMAND...: until the command succeeds.
wait_for() {
  local what=$1 seconds=$2
  shift 2
  for _ in $(seq 1 $((seconds * 2))); do
    if "$@"; then return 0; fi
    sleep 0.5
  done
  shot "failed"
  fail "$what: not within $seconds s (picture installed-failed.png)"
}
window=""
left=0
top=0
width=0
height=0
# shown TITLE: the window of that title is on the screen; its top left
# corner becomes the origin of the clicks.
shown() {
  window="$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1)"
  [ -n "$window" ] || return 1
  eval "$(xdotool getwindowgeometry --shell "$window")"
  left=$X top=$Y width=$WIDTH height=$HEIGHT
}
found() { shown 'Torvan Dedud Cut'; }
gone() { ! xdotool search --onlyvisible --name '^Torvan Dedud Cut$' >/dev/null 2>&1; }
start() {
  step "started from the Start-menu shortcut"
  timeout -k 10 120 wine start /unix "$shortcut"
  wait_for "the window" 120 found
  sleep 2
}
click() {
  xdotool mousemove $((left + $1)) $((top + $2)) click 1
  sleep 1
}
type_text() { xdotool type --delay 20 "$1"; }

# queue.py CONDITION: what the queue and the service hold (see there).
queue() { python3 "$here/installed_journey_queue.py" "$data/queue.json" "$uploads" "$@"; }

sign_in() {
  click 450 117
  type_text 'TRYAD-EDUDC-UTFRE-E2345'
  xdotool key Return
}
step "a server this computer does not trust refused"
start
sign_in
refused() { grep -rqs "the server's certificate is not from an authority this computer trusts" "$data/logs"; }
wait_for "the untrusted server refused" 60 refused
sleep 1
shot 0-untrusted
queue signed-in && fail "signed in with a server this computer does not trust"
xdotool key Return  # the box's OK
found
xdotool key alt+F4
wait_for "the program closed" 60 gone
mount --bind "$work/roots.crt" "$bundle"

start
shot 1-code
step "the code typed and sent"
sign_in
wait_for "signed in" 60 queue signed-in
sleep 2
shot 2-signed-in

step "a folder of clips chosen in the folder dialog"
click 82 103
# (Wine's folder dialog shows its own title.)
wait_for "the folder dialog" 30 shown 'Select Folder'
sleep 1
shot 3-folder-dialog
type_text "Z:${work//\//\\}\\card"
xdotool key Return
wait_for "the clips in the list" 60 queue clips 5
step "closed while a clip uploads"
wait_for "one clip in Torvan and one upload in part" 300 queue in-part
shot 4-uploading
xdotool key alt+F4
sleep 2
shot 5-close-question
xdotool key alt+y
wait_for "the program closed" 60 gone
queue in-part >/dev/null || fail "the close did not leave one clip in Torvan and one upload in part"
queue save-held "$work/held.json"

start
shot 6-after-restart
wait_for "every clip in Torvan" 600 queue all-done 5
queue sent-once "$work/held.json"
shot 7-in-torvan

step "the brief"
found
click 885 103
wait_for "the brief" 30 shown 'Automatic rough cut — your brief'
sleep 1
click 371 150  # running time
xdotool key Home Return
click 372 255  # working title
type_text 'First throws'
sleep 1
shot 8a-title
click 313 356  # what the film is about
type_text 'Two friends try the hammer throw for the first time, and one of them is rather good at it.'
shot 8-brief
click 582 642  # Next — review
wait_for "the review" 30 shown 'Automatic rough cut — check your brief'
sleep 1
shot 9-review
xdotool key Return
step "the names and places"
wait_for "the names and places" 300 shown 'Check names and places — .*'
sleep 3
shot 10-names
xdotool key Return
step "the rough cut saved"
wait_for "the rough cut ready" 300 shown 'Your rough cut is ready'
sleep 1
shot 11-ready
xdotool key alt+y
wait_for "the folder dialog" 30 shown 'Select Folder'
sleep 1
shot 12-save-folder
mkdir -p "$work/Rough cuts"
type_text "Z:${work//\//\\}\\Rough cuts"
xdotool key Return
# The saved folder opens in the file manager, in front of the box that says
# where it is.
wait_for "the saved folder opened" 300 bash -c "xdotool search --onlyvisible --name 'Torvan Dedud Cut DEMO-4242' >/dev/null"
wait_for "saved" 30 shown 'Saved'
sleep 1
shot 13-saved
click $((width - 49)) $((height - 22))  # OK
for timeline in "Final Cut Pro.fcpxml" "DaVinci Resolve.fcpxml" "Premiere Pro.xml"; do
  [ -n "$(find "$work/Rough cuts" -path "*/Timelines/First throws - $timeline" -size +0)" ] ||
    fail "no timeline for $timeline in the saved rough cut"
done
step "closed"
wait_for "the box answered" 30 bash -c '! xdotool search --onlyvisible --name "^Saved\$" >/dev/null'
found
click 600 400  # (the window in front again)
xdotool key alt+F4
wait_for "the program closed" 60 gone
echo "installed journey: every step reached"
