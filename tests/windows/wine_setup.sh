#!/usr/bin/env bash
# Readies the tests' Wine prefix before any test starts: creates it on first
# use (which takes a while) and maps drive T: to a folder that stands in for a
# camera card, with a volume label and a few planted links. Wine reads drive
# labels when its server starts, so this runs before every test and lets the
# server end first.
set -euo pipefail
prefix=$1
card=$2
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LANG=C.UTF-8

if [ ! -f "$prefix/system.reg" ]; then
  echo "creating the Wine prefix $prefix"
  timeout -k 10 300 wineboot --init >/dev/null 2>&1 || true
fi
# A fresh prefix reports Windows 7; Qt 6 wants Windows 10.
if ! grep -q '"CurrentMajorVersionNumber"=dword:0000000a' "$prefix/system.reg" 2>/dev/null; then
  timeout -k 10 120 wine winecfg -v win10 >/dev/null 2>&1
fi
timeout -k 10 120 wineserver -w
grep -q '"CurrentMajorVersionNumber"=dword:0000000a' "$prefix/system.reg" || { echo "the Wine prefix does not report Windows 10" >&2; exit 1; }

mkdir -p "$card/DCIM/100MEDIA"
printf '%s' 'Kärtchen — ’A’ 2024' >"$card/.windows-label"
ln -sfn "$card" "$prefix/dosdevices/t:"

# Links planted inside T:\links that lead out of it, for the test of files
# created below a folder; made afresh for every run.
rm -rf "$card/links" "$card/outside"
mkdir -p "$card/links" "$card/outside"
printf 'untouched' >"$card/outside/victim.txt"
ln -s ../outside "$card/links/escape"
ln -s ../outside/victim.txt "$card/links/leaf.txt"
