#!/usr/bin/env bash
# The installer under Wine: installs silently for the current user, checks the
# files, the Start-menu shortcut and the entry in "Apps & features", starts
# the installed program and takes a picture of its window, uninstalls
# silently and checks that only the user's data folder is left.
#
#   installer_test.sh WINEPREFIX SETUP.exe SNAP.exe PICTURES VERSION
set -euo pipefail
prefix=$1
setup=$2
snap=$3
pictures=$4
expected_version=$5
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LANG=C.UTF-8
fail() { echo "installer: $*" >&2; exit 1; }
w() { timeout -k 10 "$1" wine "${@:2}"; }

profile="$prefix/drive_c/users/$(id -un)"
installed="$profile/AppData/Local/Programs/Torvan Dedud Cut"
shortcut="$profile/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Torvan Dedud Cut.lnk"
data="$profile/AppData/Local/Torvan"
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Torvan Dedud Cut'
[ -f "$setup" ] || fail "no installer at $setup"

# A clean start: no earlier installation, a data folder of the user's own.
rm -rf "$installed" "$shortcut" "$data"
w 60 reg delete "$key" /f >/dev/null 2>&1 || true
mkdir -p "$data/Dedud Cut"
printf '{"kept": true}\n' >"$data/Dedud Cut/user-note.json"

echo "installing $(basename "$setup") silently"
w 300 "$setup" /S
timeout -k 10 120 wineserver -w
for f in torvan-dedud-cut.exe Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll platforms/qwindows.dll \
         libstdc++-6.dll Uninstall.exe; do
  [ -f "$installed/$f" ] || fail "$f was not installed"
done
[ -f "$shortcut" ] || fail "no Start-menu shortcut"
version="$(w 60 reg query "$key" /v DisplayVersion | tr -d '\r' | awk '/DisplayVersion/ {print $3}')"
[ "$version" = "$expected_version" ] || fail "Apps & features shows version '$version'"
w 60 reg query "$key" /v DisplayIcon | grep -q 'torvan-dedud-cut.exe' || fail "no icon in Apps & features"

echo "starting the installed program"
mkdir -p "$pictures"
# (timeout itself in the background, so that its process id is the one to end)
timeout -k 10 180 wine "$installed/torvan-dedud-cut.exe" >/dev/null 2>&1 &
app=$!
snapped=0
w 120 "$snap" "Torvan Dedud Cut" "$pictures/installed-window.bmp" 90 && snapped=1
kill "$app" 2>/dev/null || true
wait "$app" 2>/dev/null || true
timeout -k 10 120 wineserver -w
[ "$snapped" = 1 ] || fail "the installed program's window did not open"
python3 "$here/bmp2png.py" "$pictures/installed-window.bmp" "$pictures/installed-window.png"
rm -f "$pictures/installed-window.bmp"
echo "picture of the installed program's window: $pictures/installed-window.png"

echo "uninstalling silently"
w 300 "$installed/Uninstall.exe" /S
timeout -k 10 120 wineserver -w
[ ! -e "$installed" ] || fail "the program folder is still there: $(ls "$installed")"
[ ! -e "$shortcut" ] || fail "the Start-menu shortcut is still there"
if w 60 reg query "$key" >/dev/null 2>&1; then fail "the Apps & features entry is still there"; fi
[ -f "$data/Dedud Cut/user-note.json" ] || fail "the user's data folder was removed"
echo "left after uninstalling: $(cd "$profile/AppData/Local" && find Torvan | tr '\n' ' ')"
