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
  wineboot --init >/dev/null 2>&1 || true
fi
wineserver -w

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
