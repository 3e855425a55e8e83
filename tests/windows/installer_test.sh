#!/usr/bin/env bash
# The installer under Wine: installs silently for the current user, checks the
# files (FFmpeg's programs and every licence among them, stripped, nothing
# shipped that nothing imports, nothing imported that is not shipped), the
# Start-menu shortcut and the entry in "Apps & features", starts the installed
# program, checks that it found its FFmpeg, and takes a picture of its window;
# checks that an installer run while the program is open changes nothing and
# that one run after it closed upgrades in place and keeps the user's data;
# uninstalls silently and checks that only the user's data folder is left.
# Checks the source archive beside the installer, and prints the installer's
# and the installation's sizes.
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
         libstdc++-6.dll Uninstall.exe ffmpeg/ffmpeg.exe ffmpeg/ffprobe.exe \
         licenses/NOTICE.txt licenses/ffmpeg/COPYING.GPLv2 licenses/ffmpeg/configure.txt \
         licenses/x264/COPYING licenses/dav1d/COPYING; do
  [ -f "$installed/$f" ] || fail "$f was not installed"
done
# Every library's licence: its copyright file, and the package it came from.
for lib in ffmpeg x264 dav1d qt curl libzip re2 zlib nlohmann-json spdlog fmt gcc-runtime mingw-w64-runtime; do
  [ -s "$installed/licenses/$lib/copyright" ] || fail "no licence for $lib"
  [ "$lib" = ffmpeg ] || [ "$lib" = x264 ] || [ "$lib" = dav1d ] || [ -s "$installed/licenses/$lib/SOURCE" ] ||
    fail "licenses/$lib does not say where it came from"
done
grep -q 'GNU GENERAL PUBLIC LICENSE' "$installed/licenses/ffmpeg/COPYING.GPLv2" || fail "no GPL text for FFmpeg"
grep -q 'GNU LESSER GENERAL PUBLIC LICENSE' "$installed"/licenses/qt/*LGPL* || fail "no LGPL text for Qt"
grep -q -- '--enable-libx264' "$installed/licenses/ffmpeg/configure.txt" || fail "no configure line for FFmpeg"

# The source offered beside the installer, as the notice names it: Debian's
# source packages of FFmpeg, x264 and dav1d, whole, and the recipe.
archive="$(sed -n 's/^ *and on the same terms, as the archive \(.*\):$/\1/p' "$installed/licenses/NOTICE.txt")"
[ -n "$archive" ] || fail "the notice does not say where the source is offered"
[ -f "$(dirname "$setup")/$archive" ] || fail "no $archive beside the installer"
grep -q "Torvan Dedud Cut $expected_version" "$installed/licenses/NOTICE.txt" || fail "the notice names no version"
source_dir="$(mktemp -d)"
tar -xf "$(dirname "$setup")/$archive" -C "$source_dir"
[ -f "$source_dir/source/windows-deps" ] || fail "the recipe is not in the source archive"
for pkg in ffmpeg x264 dav1d; do
  dsc="$(ls "$source_dir/source/${pkg}_"*.dsc 2>/dev/null | head -1)"
  [ -n "$dsc" ] || fail "no $pkg source package in $archive"
  # Each file the package lists is there, whole.
  (cd "$source_dir/source" && awk '/^Checksums-Sha256:/ {on = 1; next} /^[^ ]/ {on = 0} on && NF == 3 {print $1 "  " $3}' "$dsc" |
    sha256sum --quiet -c -) || fail "$pkg's source package in $archive is not whole"
  grep -q "${pkg}_" <<<"$(grep -A3 'as the archive' "$installed/licenses/NOTICE.txt")" || fail "the notice does not name $pkg's package"
done
rm -rf "$source_dir"

# What ships is stripped, and every library a shipped program or library
# imports is shipped or the system's own; nothing is shipped that nothing
# imports (Qt's plugins are loaded by Qt itself).
objdump=x86_64-w64-mingw32-objdump
system32="$prefix/drive_c/windows/system32"
imported=" "
while IFS= read -r -d '' f; do
  if "$objdump" -h "$f" | grep -q '\.debug_info'; then fail "$(basename "$f") is not stripped"; fi
  for dll in $("$objdump" -p "$f" | awk '/DLL Name:/ {print $3}'); do
    imported+="$(tr 'A-Z' 'a-z' <<<"$dll") "
    # API sets (api-ms-win-…, ext-ms-…) are names the system's loader
    # resolves itself; no file by that name need exist.
    case "$(tr 'A-Z' 'a-z' <<<"$dll")" in api-ms-win-* | ext-ms-*) continue ;; esac
    [ -n "$(find "$installed" "$system32" -maxdepth 1 -iname "$dll" -print -quit)" ] ||
      fail "$(basename "$f") imports $dll, which is neither shipped nor the system's"
  done
done < <(find "$installed" \( -iname '*.exe' -o -iname '*.dll' \) -print0)
for f in "$installed"/*.dll; do
  name="$(basename "$f" | tr 'A-Z' 'a-z')"
  [[ "$imported" == *" $name "* ]] || fail "$(basename "$f") is shipped but nothing imports it"
done
[ ! -e "$installed/Qt6Concurrent.dll" ] || fail "Qt6Concurrent.dll is shipped"
echo "installer: $(du -b "$setup" | cut -f1) bytes; installed: $(du -sb "$installed" | cut -f1) bytes" \
  "(ffmpeg.exe $(du -b "$installed/ffmpeg/ffmpeg.exe" | cut -f1), ffprobe.exe $(du -b "$installed/ffmpeg/ffprobe.exe" | cut -f1))"
[ -f "$shortcut" ] || fail "no Start-menu shortcut"
version="$(w 60 reg query "$key" /v DisplayVersion | tr -d '\r' | awk '/DisplayVersion/ {print $3}')"
[ "$version" = "$expected_version" ] || fail "Apps & features shows version '$version'"
w 60 reg query "$key" /v DisplayIcon | grep -q 'torvan-dedud-cut.exe' || fail "no icon in Apps & features"

echo "starting the installed program"
mkdir -p "$pictures"
# (timeout itself in the background, so that its process id is the one to end)
started=$(date +%s%N)
timeout -k 10 180 wine "$installed/torvan-dedud-cut.exe" >/dev/null 2>&1 &
app=$!
snapped=0
# (The picture-taker says "found" the moment the window is there.)
appeared="$(mktemp)"
w 120 "$snap" "Torvan Dedud Cut" "$pictures/installed-window.bmp" 90 |
  { read -r _ && date +%s%N >"$appeared"; cat >/dev/null; } && snapped=1
[ ! -s "$appeared" ] || echo "the installed program's window appeared $(( ($(cat "$appeared") - started) / 1000000 )) ms after its start under Wine"
rm -f "$appeared"
# While it runs, an installer over it changes nothing: a silent one stops
# (an interactive one asks for the program to be closed and waits).
over_rc=0
if [ "$snapped" = 1 ]; then
  before="$(stat -c %Y "$installed/Qt6Core.dll")"
  w 300 "$setup" /S || over_rc=$?
fi
kill "$app" 2>/dev/null || true
wait "$app" 2>/dev/null || true
timeout -k 10 120 wineserver -w
[ "$snapped" = 1 ] || fail "the installed program's window did not open"
[ "$over_rc" = 3 ] || fail "the installer over the running program ended with $over_rc, not 3 (stopped: the program is open)"
[ "$(stat -c %Y "$installed/Qt6Core.dll")" = "$before" ] || fail "the installer replaced files under the running program"
echo "an installer run while the program was open stopped and changed nothing"
# It found the FFmpeg it came with, and said nothing is missing.
logs="$data/Dedud Cut/logs"
grep -rqF 'Torvan Dedud Cut\ffmpeg\ffmpeg.exe; FFprobe: ' "$logs" ||
  fail "the installed program did not find its FFmpeg: $(grep -rh 'FFmpeg: ' "$logs" || echo 'no log')"
if grep -rq 'media tools' "$logs" && grep -rh 'media tools' "$logs" | grep -qi 'missing'; then
  fail "the installed program says FFmpeg is missing"
fi
python3 "$here/bmp2png.py" "$pictures/installed-window.bmp" "$pictures/installed-window.png"
rm -f "$pictures/installed-window.bmp"
echo "picture of the installed program's window: $pictures/installed-window.png"

# An upgrade: a newer installer over the earlier installation, once the
# program is closed, installs in place (a damaged file of the earlier one is
# whole again, the entry shows the new version, one shortcut) and leaves the
# user's data folder exactly as it was; the program starts again on it.
data_sums() { (cd "$data" && find . -type f -print0 | sort -z | xargs -0 sha256sum); }
kept="$(data_sums)"
w 60 reg add "$key" /v DisplayVersion /d 1.0.0 /f >/dev/null
printf 'damaged' >"$installed/licenses/NOTICE.txt"
echo "installing over the earlier installation"
w 300 "$setup" /S || fail "the installer over the earlier installation failed"
timeout -k 10 120 wineserver -w
grep -q "Torvan Dedud Cut $expected_version" "$installed/licenses/NOTICE.txt" || fail "the upgrade left a file of the earlier installation"
version="$(w 60 reg query "$key" /v DisplayVersion | tr -d '\r' | awk '/DisplayVersion/ {print $3}')"
[ "$version" = "$expected_version" ] || fail "after the upgrade Apps & features shows version '$version'"
[ "$(data_sums)" = "$kept" ] || fail "the upgrade changed the user's data folder"
timeout -k 10 180 wine "$installed/torvan-dedud-cut.exe" >/dev/null 2>&1 &
app=$!
snapped=0
w 120 "$snap" "Torvan Dedud Cut" "$pictures/upgraded-window.bmp" 90 >/dev/null && snapped=1
kill "$app" 2>/dev/null || true
wait "$app" 2>/dev/null || true
timeout -k 10 120 wineserver -w
[ "$snapped" = 1 ] || fail "the upgraded program's window did not open"
python3 "$here/bmp2png.py" "$pictures/upgraded-window.bmp" "$pictures/upgraded-window.png"
rm -f "$pictures/upgraded-window.bmp"
echo "upgraded in place, the user's data kept: $pictures/upgraded-window.png"

# Something put in the program's FFmpeg folder by hand goes with it.
printf 'added by hand\n' >"$installed/ffmpeg/added-by-hand.txt"
echo "uninstalling silently"
w 300 "$installed/Uninstall.exe" /S
timeout -k 10 120 wineserver -w
[ ! -e "$installed" ] || fail "the program folder is still there: $(ls "$installed")"
[ ! -e "$shortcut" ] || fail "the Start-menu shortcut is still there"
if w 60 reg query "$key" >/dev/null 2>&1; then fail "the Apps & features entry is still there"; fi
[ -f "$data/Dedud Cut/user-note.json" ] || fail "the user's data folder was removed"
echo "left after uninstalling: $(cd "$profile/AppData/Local" && find Torvan | tr '\n' ' ')"
