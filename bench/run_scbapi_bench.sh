#!/usr/bin/env bash
# Consumer throughput of the statistics office's API company sync: a synthetic register of
# 200 000 companies saved as the walk's answers (made once and kept), replayed into a fresh copy
# of the migrated database by the importer in normal and --fast mode, alternately, first load
# and unchanged re-run. See bench/scbapi_consumer_bench.cpp for the figures. Not a test: ctest
# never runs it.
#
#   bench/run_scbapi_bench.sh [--rounds N] [--records N]
#
# Environment: BENCH_PG_URL (a URL of the cluster's maintenance database; default the test
# cluster of scripts/db.sh, which is started first), BENCH_TEMPLATE (a migrated database to
# copy; default dorvelanth_template), BENCH_DATA (where the answers go; default
# /tmp/dorvelanth-scbapi-bench), BENCH_BUILD (a Release build folder; default build-bench).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$ROOT/bench/lib.sh"
bench_database
DATA=${BENCH_DATA:-/tmp/dorvelanth-scbapi-bench}
BUILD=${BENCH_BUILD:-$ROOT/build-bench}
ROUNDS=3
RECORDS=200000
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) ROUNDS=$2; shift 2 ;;
    --records) RECORDS=$2; shift 2 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
done
DB=scbapi_bench_$$
psql_admin() { psql "$PG_URL" -X -q -v ON_ERROR_STOP=1 "$@"; }
trap 'psql_admin -c "DROP DATABASE IF EXISTS $DB WITH (FORCE)" >/dev/null 2>&1 || true' EXIT

echo "== building the benchmark driver (Release) in $BUILD"
bench_build scbapi_consumer_bench
DRIVER=$BUILD/bench/scbapi_consumer_bench

ANSWERS="$DATA/r$RECORDS"
if [ ! -e "$ANSWERS/.done" ]; then
  echo "== writing a register of $RECORDS companies to $ANSWERS"
  rm -rf "$ANSWERS"
  "$DRIVER" --generate "$ANSWERS" --records "$RECORDS"
  touch "$ANSWERS/.done"
fi

psql_admin -c "CREATE DATABASE $DB TEMPLATE $TEMPLATE" >/dev/null
DB_URL=$(python3 -c 'import sys, urllib.parse as u; p = u.urlsplit(sys.argv[1]); print(u.urlunsplit(p._replace(path="/" + sys.argv[2])))' "$PG_URL" "$DB")
"$DRIVER" --dir "$ANSWERS" --db-url "$DB_URL" --rounds "$ROUNDS"
