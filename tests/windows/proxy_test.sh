#!/usr/bin/env bash
# The system's proxy under Wine (proxy_test.cpp), in a Wine prefix of its own
# so that the connection settings it writes reach no other test. On this
# machine: the demo service (torvan_demo_serve, for the sign-in), three
# tinyproxy instances on 127.0.0.1 (open; refusing every port with 403;
# asking for a password with 407), each logging to a file, and a web server
# for the configuration scripts. The tus server is the fixture's.
#   proxy_test.sh WINEPREFIX DEMO_SERVE PROXY_TEST.exe WORK
set -euo pipefail
prefix=$1
serve=$2
program=$3
work=$4
[ -x "$serve" ] || { echo "proxy: $serve is missing (build torvan_demo_serve in the Linux build)" >&2; exit 1; }
command -v tinyproxy >/dev/null || { echo "proxy: tinyproxy is needed (scripts/setup installs it)" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work/pac"

groups=()
stop() { for g in "${groups[@]}"; do kill -- "-$g" 2>/dev/null || true; done; }
trap stop EXIT
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
started() {  # started FILE WHAT: waits until FILE holds something
  for _ in $(seq 1 600); do [ -s "$1" ] && return 0; sleep 0.1; done
  echo "proxy: $2 did not start" >&2
  exit 1
}

setsid "$serve" "$work/demo.json" </dev/null >"$work/demo.out" 2>&1 &
groups+=($!)

for name in open refuse login; do
  port=$(free_port)
  {
    printf 'Port %s\nListen 127.0.0.1\nTimeout 600\nMaxClients 100\nLogLevel Info\nLogFile "%s"\n' "$port" "$work/$name.log"
    [ "$name" = refuse ] && printf 'ConnectPort 1\n'
    [ "$name" = login ] && printf 'BasicAuth torvan-test never-given\n'
  } >"$work/$name.conf"
  setsid tinyproxy -d -c "$work/$name.conf" </dev/null >"$work/$name.out" 2>&1 &
  groups+=($!)
  for _ in $(seq 1 600); do grep -q 'Accepting connections' "$work/$name.log" 2>/dev/null && break; sleep 0.1; done
  grep -q 'Accepting connections' "$work/$name.log" || { echo "proxy: tinyproxy ($name) did not start" >&2; exit 1; }
  echo "$port" >"$work/$name.port"
done

port=$(free_port)
setsid python3 -m http.server "$port" --bind 127.0.0.1 --directory "$work/pac" </dev/null >"$work/pac.out" 2>&1 &
groups+=($!)
for _ in $(seq 1 600); do python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 1)" 2>/dev/null && break; sleep 0.1; done
echo "$port" >"$work/pac.port"
started "$work/demo.json" "the demo service"

export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LANG=C.UTF-8
if [ ! -f "$prefix/system.reg" ]; then
  echo "creating the Wine prefix $prefix"
  timeout -k 10 300 wineboot --init >/dev/null 2>&1 || true
fi
status=0
TORVAN_PROXY_RIG="$work" timeout -k 10 600 wine "$program" || status=$?
timeout -k 10 120 wineserver -w || true
exit $status
