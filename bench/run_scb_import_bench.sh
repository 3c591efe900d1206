#!/usr/bin/env bash
# Import benchmark of the statistics office's bulk file: a synthetic register of 1.2 million
# enterprises in ISO 8859-1 and a later edition with 1% of them changed and 1% gone
# (tools/scbsample/generate.py, made once and kept), loaded into a fresh copy of the migrated
# database by the importer (normal and --fast) beside a plain psql \copy of the same rows. See
# bench/scb_import_bench.cpp for the scenarios, contenders and figures. Not a test: ctest
# never runs it.
#
#   bench/run_scb_import_bench.sh [--rounds N] [--rows N] [--batch N]
#
# Environment: BENCH_PG_URL (a URL of the cluster's maintenance database; default the test
# cluster of scripts/db.sh, which is started first), BENCH_TEMPLATE (a migrated database to
# copy; default dorvelanth_template), BENCH_DATA (where the files go; default
# /tmp/dorvelanth-scb-bench), BENCH_BUILD (a Release build folder; default build-bench).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$ROOT/bench/lib.sh"
bench_database
DATA=${BENCH_DATA:-/tmp/dorvelanth-scb-bench}
BUILD=${BENCH_BUILD:-$ROOT/build-bench}
ROUNDS=3
ROWS=1200000
BATCH=1000
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) ROUNDS=$2; shift 2 ;;
    --rows) ROWS=$2; shift 2 ;;
    --batch) BATCH=$2; shift 2 ;;
    *) echo "usage: $0 [--rounds N] [--rows N] [--batch N]" >&2; exit 2 ;;
  esac
done
DB=scbbench_$$
db_url() { echo "$PG_URL" | sed -E "s#(//[^/]*)/[^?]*#\1/$1#"; }
psql_admin() { psql "$PG_URL" -X -q -v ON_ERROR_STOP=1 "$@"; }
trap 'psql_admin -c "DROP DATABASE IF EXISTS $DB WITH (FORCE)" >/dev/null 2>&1 || true' EXIT

echo "== building the benchmark driver (Release) in $BUILD"
bench_build scb_import_bench

BASE=$DATA/scb_$ROWS.txt
CHANGED=$DATA/scb_${ROWS}_changed.txt
if [ ! -f "$BASE" ] || [ ! -f "$CHANGED" ] || [ "$ROOT/tools/scbsample/generate.py" -nt "$CHANGED" ]; then
  echo "== generating $ROWS enterprises in $BASE and a later edition in $CHANGED"
  mkdir -p "$DATA"
  python3 "$ROOT/tools/scbsample/generate.py" --out "$BASE.tmp" --rows "$ROWS"
  python3 "$ROOT/tools/scbsample/generate.py" --out "$CHANGED.tmp" --rows "$ROWS" \
    --change 0.01 --remove 0.01
  mv "$BASE.tmp" "$BASE" && mv "$CHANGED.tmp" "$CHANGED"
fi

psql_admin -c "DROP DATABASE IF EXISTS $DB WITH (FORCE)" -c "CREATE DATABASE $DB TEMPLATE $TEMPLATE"
echo "== server: $(psql_admin -tA -c "SELECT 'PostgreSQL ' || current_setting('server_version') || ', fsync ' || current_setting('fsync') || ', synchronous_commit ' || current_setting('synchronous_commit') || ', shared_buffers ' || current_setting('shared_buffers')"); $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
"$BUILD/bench/scb_import_bench" --url "$(db_url "$DB")" --file "$BASE" --changed "$CHANGED" \
  --rounds "$ROUNDS" --batch "$BATCH"
