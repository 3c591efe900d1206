#!/usr/bin/env bash
# Serves tools/dnssample/se.zone with knotd in the foreground on 127.0.0.1 (zone transfers
# allowed from loopback), for the sample run: serve.sh <work-dir> <port>.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
WORK=$1
PORT=$2
mkdir -p "$WORK"
cp "$HERE/se.zone" "$WORK/se.zone"
cat >"$WORK/knot.conf" <<CONF
server:
    rundir: "$WORK"
    listen: 127.0.0.1@$PORT
database:
    storage: "$WORK/db"
control:
    listen: "$WORK/knot.sock"
log:
  - target: stderr
    any: warning
acl:
  - id: loopback-transfer
    address: 127.0.0.0/8
    action: transfer
zone:
  - domain: se.
    file: "$WORK/se.zone"
    acl: loopback-transfer
    journal-content: none
    zonefile-sync: -1
CONF
exec /usr/sbin/knotd -c "$WORK/knot.conf"
