#!/usr/bin/env bash
# The independent tus server (tests/support/node/tus-server) on the build
# machine, for the Windows upload test under Wine: a throwaway certificate
# authority and a certificate for uploads.torvan.com, made with openssl; the
# server on a port the system chooses, 127.0.0.1 only.
#
#   tus_fixture.sh start FOLDER   writes FOLDER/{ca.pem,other-ca.pem,port,store/}
#   tus_fixture.sh stop FOLDER    ends the server started there
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
what=$1
dir=$2

if [ "$what" = stop ]; then
  # The shell and the server: the process group setsid made for them.
  if [ -f "$dir/pid" ]; then
    kill -- "-$(cat "$dir/pid")" 2>/dev/null || true
    rm -f "$dir/pid"
  fi
  exit 0
fi

if [ -f "$dir/pid" ]; then kill -- "-$(cat "$dir/pid")" 2>/dev/null || true; fi
rm -rf "$dir"
mkdir -p "$dir/store"
cd "$dir"
ca() {  # ca NAME: a certificate authority of its own
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=$1" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
    -keyout "$1-key.pem" -out "$1.pem" 2>/dev/null
}
ca ca
ca other-ca
openssl req -newkey rsa:2048 -nodes -subj "/CN=uploads.torvan.com" -keyout leaf-key.pem -out leaf.csr 2>/dev/null
printf 'subjectAltName=DNS:uploads.torvan.com\nextendedKeyUsage=serverAuth\n' >leaf.ext
openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca-key.pem -CAcreateserial -days 2 -extfile leaf.ext \
  -out leaf.pem 2>/dev/null

# The server ends when its parent does; the parent here is a shell of its
# own that outlives this script until "stop".
setsid sh -c 'node "$0" --cert leaf.pem --key leaf-key.pem --dir store >server.out 2>server.err' \
  "$here/tests/support/node/tus-server/server.js" </dev/null >/dev/null 2>&1 &
echo $! >pid
for _ in $(seq 1 600); do
  port="$(sed -n 's/.*"event":"listening","port":\([0-9]*\).*/\1/p' server.out 2>/dev/null | head -1 || true)"
  if [ -n "$port" ]; then
    echo "$port" >port
    exit 0
  fi
  sleep 0.1
done
echo "the tus server did not start: $(cat server.err 2>/dev/null)" >&2
exit 1
