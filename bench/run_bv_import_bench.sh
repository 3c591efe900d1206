#!/usr/bin/env bash
# Company import benchmark: a synthetic company register of 1.5 million companies
# (tools/bvsample/generate.py, CRLF line ends and a byte-order mark as the register writes it)
# and a later edition of it (1% changed, 1% gone), loaded into a fresh migrated database by
# bench/bv_import_bench.cpp: first load by the batch path, by --fast and by a plain psql \copy
# into the same indexed table; an unchanged re-run; the later edition. Medians, spread, peak
# memory and the ratio to the plain \copy over the rounds. Not a test: ctest never runs it.
#
#   bench/run_bv_import_bench.sh [rows] [rounds]        (defaults: 1500000, 3)
#
# Environment: BENCH_PG_URL (a URL of the cluster's maintenance database; default the test
# cluster of scripts/db.sh, which is started first), BENCH_TEMPLATE (a migrated database to
# copy; default dorvelanth_template), BENCH_DATA (where the files go; default
# /tmp/dorvelanth-bv-bench; files already there for the same row count are reused),
# BENCH_BUILD (a Release build folder; default build-bench), BENCH_JOBS (compile jobs;
# default 4).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$ROOT/bench/lib.sh"
ROWS=${1:-1500000}
ROUNDS=${2:-3}
DATA=${BENCH_DATA:-/tmp/dorvelanth-bv-bench}
BUILD=${BENCH_BUILD:-$ROOT/build-bench}
BASE=$DATA/bolagsverket_bulkfil_$ROWS.txt
CHANGED=$DATA/bolagsverket_bulkfil_${ROWS}_changed.txt
bench_database
DB=bvbench_$$
db_url() { echo "$PG_URL" | sed -E "s#(//[^/]*)/[^?]*#\1/$1#"; }
psql_admin() { psql "$PG_URL" -X -q -v ON_ERROR_STOP=1 "$@"; }
trap 'psql_admin -c "DROP DATABASE IF EXISTS $DB WITH (FORCE)" >/dev/null 2>&1 || true; rm -f "$DATA/$DB.copy"' EXIT

mkdir -p "$DATA"
if [ ! -s "$BASE" ]; then
  echo "== generating $ROWS companies into $BASE"
  python3 "$ROOT/tools/bvsample/generate.py" --out "$BASE.tmp" --rows "$ROWS" --crlf
  mv "$BASE.tmp" "$BASE"
fi
if [ ! -s "$CHANGED" ]; then
  echo "== generating the later edition into $CHANGED"
  python3 "$ROOT/tools/bvsample/generate.py" --out "$CHANGED.tmp" --rows "$ROWS" --crlf \
    --change 0.01 --remove 0.01
  mv "$CHANGED.tmp" "$CHANGED"
fi

echo "== building the benchmark (Release) in $BUILD"
bench_build bv_import_bench

echo "== server: $(psql_admin -tA -c "SELECT 'PostgreSQL ' || current_setting('server_version') || ', fsync ' || current_setting('fsync') || ', synchronous_commit ' || current_setting('synchronous_commit') || ', shared_buffers ' || current_setting('shared_buffers') || ', max_wal_size ' || current_setting('max_wal_size')")"
psql_admin -c "CREATE DATABASE $DB TEMPLATE $TEMPLATE"
"$BUILD/bench/bv_import_bench" --db "$(db_url "$DB")" --base "$BASE" --changed "$CHANGED" \
  --copy "$DATA/$DB.copy" --rounds "$ROUNDS"
