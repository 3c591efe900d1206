#!/usr/bin/env bash
# From a fresh Debian machine to a running dorvelanth: installs the packages, builds the
# program, starts the project's own PostGIS database (127.0.0.1:23432, the program's default
# database URL) with the migrations applied, and runs the main job on the bundled sample data:
# the land-survey sync from a loopback demo catalogue into that database, the annual reports
# from a loopback bucket (download, parse and status), and a DNS zone mirrored from knotd on
# loopback, and the product layer: the housing-cooperative registry and the companies view.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
BUILD=${DV_BUILD_DIR:-build}

./scripts/install-deps.sh
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDORVELANTH_TESTS=OFF -DDORVELANTH_BENCH=OFF
cmake --build "$BUILD" -j "$(nproc)" --target dorvelanth

./scripts/db.sh start local

DV="$ROOT/$BUILD/src/dorvelanth"
echo "+ dorvelanth version"
"$DV" version
echo "+ dorvelanth health"
"$DV" health

# The land-survey import on sample data: a few synthetic municipality GeoPackages (made by the
# project's own generator) published by a demo STAC catalogue on 127.0.0.1, then synced into
# the local database. The cache under .dorvelanth/sample/cache is kept, so a second run reuses
# the GeoPackages and finds the imported rows unchanged.
SAMPLE="$ROOT/.dorvelanth/sample"
mkdir -p "$SAMPLE"
python3 tools/lmsample/generate.py --out "$SAMPLE/data" --kommuner 0114,0180,1480 --rows 200 \
  --zip >/dev/null
rm -f "$SAMPLE/port"
python3 tools/lmsample/serve.py --data "$SAMPLE/data" --username demo --password demo \
  --port-file "$SAMPLE/port" >/dev/null &
CATALOGUE_PID=$!
BUCKET_PID=""
trap 'kill "$CATALOGUE_PID" $BUCKET_PID 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  [ -s "$SAMPLE/port" ] && break
  sleep 0.1
done
[ -s "$SAMPLE/port" ] || { echo "setup: the demo catalogue did not start" >&2; exit 1; }

export DORVELANTH_LANTMATERIET_STAC_URL="http://127.0.0.1:$(cat "$SAMPLE/port")/stac-vektor/v1"
export DORVELANTH_LANTMATERIET_USERNAME=demo
export DORVELANTH_LANTMATERIET_PASSWORD=demo
export DORVELANTH_LANTMATERIET_DOWNLOAD_DIR="$SAMPLE/cache"
echo "+ dorvelanth lantmateriet list byggnader"
"$DV" lantmateriet list byggnader
echo "+ dorvelanth lantmateriet sync-all --workers 2"
"$DV" lantmateriet sync-all --workers 2
echo "+ dorvelanth lantmateriet status"
"$DV" lantmateriet status
# The two register files on sample data: small synthetic files made by the project's own
# generators (tools/scbsample, tools/bvsample) and bundled beside them, imported into the local
# database; a second run finds every record unchanged.
echo "+ dorvelanth import scb tools/scbsample/scb_sample.txt"
"$DV" import scb tools/scbsample/scb_sample.txt
echo "+ dorvelanth import bolagsverket tools/bvsample/bolagsverket_sample.csv"
"$DV" import bolagsverket tools/bvsample/bolagsverket_sample.csv
# The product layer on sample data: the housing-cooperative registry from a small synthetic seed
# file (tools/brfsample/generate.py, bundled beside it), then the companies view refreshed from
# the two registers, and `status` shows the product layer as initialised.
echo "+ dorvelanth brf import-ods --file tools/brfsample/brf_sample.csv"
"$DV" brf import-ods --file tools/brfsample/brf_sample.csv
echo "+ dorvelanth refresh"
"$DV" refresh
echo "+ dorvelanth status"
"$DV" status

# The annual reports on sample data: a few weekly bulk archives of synthetic inline-XBRL
# reports (tools/arsample/generate.py) published by a loopback bucket (tools/arsample/serve.py),
# downloaded and unpacked into the storage tree under .dorvelanth/sample/arsredovisningar,
# parsed into bolagsverket.arsredovisning_parsed and _revisions, and summed up. A second run
# skips the recorded archives and updates the parsed rows in place.
python3 tools/arsample/generate.py bucket --out "$SAMPLE/ar-bucket" --weeks 3 \
  --reports-per-archive 4 >/dev/null
rm -f "$SAMPLE/ar-port"
python3 tools/arsample/serve.py --data "$SAMPLE/ar-bucket" --port-file "$SAMPLE/ar-port" \
  >/dev/null &
BUCKET_PID=$!
for _ in $(seq 100); do
  [ -s "$SAMPLE/ar-port" ] && break
  sleep 0.1
done
[ -s "$SAMPLE/ar-port" ] || { echo "setup: the sample bucket did not start" >&2; exit 1; }
export DORVELANTH_ARSREDOVISNING_BUCKET_URL="http://127.0.0.1:$(cat "$SAMPLE/ar-port")/arsredovisningar-bulkfiler"
export DORVELANTH_ARSREDOVISNING_STORAGE_DIR="$SAMPLE/arsredovisningar"
echo "+ dorvelanth arsredovisning download --workers 2"
"$DV" arsredovisning download --workers 2
echo "+ dorvelanth arsredovisning parse --workers 2"
"$DV" arsredovisning parse --workers 2 --error-log "$SAMPLE/parse-errors.log"
echo "+ dorvelanth arsredovisning status --disk-usage --by-year"
"$DV" arsredovisning status --disk-usage --by-year

# The DNS zone mirror on sample data: a small bundled zone served by knotd on loopback, mirrored
# by zone transfer into the local database, then the zone status. A second run finds the serial
# unchanged and skips the transfer.
DNS_PORT=${DV_SAMPLE_DNS_PORT:-25353}
tools/dnssample/serve.sh "$SAMPLE/dns" "$DNS_PORT" &
KNOT_PID=$!
trap 'kill "$CATALOGUE_PID" $BUCKET_PID "$KNOT_PID" 2>/dev/null || true' EXIT
export DORVELANTH_DNS_IIS_PORT="$DNS_PORT"
for _ in $(seq 100); do
  "$DV" dns check se --server 127.0.0.1 >/dev/null 2>&1 && break
  sleep 0.1
done
echo "+ dorvelanth dns sync se --server 127.0.0.1"
"$DV" dns sync se --server 127.0.0.1
echo "+ dorvelanth dns status"
"$DV" dns status
