#!/usr/bin/env bash
# Annual-report parse benchmark: `dorvelanth arsredovisning parse --fast` on a generated storage
# tree (tools/arsample/generate.py tree; by default 2400 annual reports of about 10 KB and 100
# auditor's reports) at 1, 2, 4 and 8 workers, alternately, each run into emptied result
# tables of a fresh database. Prints per worker count the median files/s, the spread, the peak
# memory and the scaling against one worker. Not a test: ctest never runs it.
#
#   bench/run_ar_parse_bench.sh [--rounds N] [--workers 1,2,4,8]
#
# Environment: BENCH_PG_URL (a URL of the cluster's maintenance database; default the test
# cluster of scripts/db.sh, which is started first), BENCH_TEMPLATE (a migrated database to
# copy; default dorvelanth_template), BENCH_DATA (where the tree goes; default
# /tmp/dorvelanth-ar-bench), BENCH_REPORTS / BENCH_AUDITS (tree size), BENCH_BUILD (a Release
# build folder; default build-bench).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$ROOT/bench/lib.sh"
bench_database
DATA=${BENCH_DATA:-/tmp/dorvelanth-ar-bench}
REPORTS=${BENCH_REPORTS:-2400}
AUDITS=${BENCH_AUDITS:-100}
BUILD=${BENCH_BUILD:-$ROOT/build-bench}
DB=arbench_$$
db_url() { echo "$PG_URL" | sed -E "s#(//[^/]*)/[^?]*#\1/$1#"; }
psql_admin() { psql "$PG_URL" -X -q -v ON_ERROR_STOP=1 "$@"; }
trap 'psql_admin -c "DROP DATABASE IF EXISTS $DB WITH (FORCE)" >/dev/null 2>&1 || true' EXIT

echo "== building the program and the driver (Release) in $BUILD"
bench_build dorvelanth ar_parse_bench

STAMP="$REPORTS/$AUDITS"
if [ "$(cat "$DATA/.args" 2>/dev/null)" != "$STAMP" ]; then
  echo "== generating $REPORTS annual and $AUDITS auditor's reports in $DATA"
  rm -rf "$DATA" && mkdir -p "$DATA"
  python3 "$ROOT/tools/arsample/generate.py" tree --root "$DATA/store" --reports "$REPORTS" \
    --audits "$AUDITS" >/dev/null
  echo "$STAMP" >"$DATA/.args"
fi
echo "== $(du -sh "$DATA/store" | cut -f1) in $(find "$DATA/store" -name '*.xhtml' | wc -l) files; $(nproc) cores, load average $(cut -d" " -f1-3 /proc/loadavg)"
echo "== server: $(psql_admin -tA -c "SELECT 'PostgreSQL ' || current_setting('server_version') || ', fsync ' || current_setting('fsync') || ', synchronous_commit ' || current_setting('synchronous_commit')")"
psql_admin -c "CREATE DATABASE $DB TEMPLATE $TEMPLATE" >/dev/null
"$BUILD/bench/ar_parse_bench" --program "$BUILD/src/dorvelanth" --db-url "$(db_url "$DB")" \
  --storage "$DATA/store" "$@"
