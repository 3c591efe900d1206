#!/usr/bin/env bash
# Land-survey import benchmark: a synthetic municipality (tools/lmsample/generate.py; by
# default 200 000 addresses, 100 000 buildings of 20 vertices, 100 000 parcels) loaded into a
# local PostGIS by the importers and, for comparison, by GDAL and by a plain COPY:
#
#   per layer   normal: first load, re-run with nothing changed, re-run with 1% changed and
#                       1% removed
#               fast:   the same three runs with --fast
#               ogr2ogr -f PostgreSQL ... --config PG_USE_COPY YES into a table with the same
#                       indexes (created empty first, then appended to)
#               psql \copy of the very rows the importer stored, into the importer's own table
#                       (the lower bound: no reading, hashing or comparing at all)
#
# Each re-run starts after a VACUUM (ANALYZE) of the tables, as a later sync would find them
# once autovacuum has visited the load. It prints seconds, rows per second, the ratio of each
# time to ogr2ogr's and the peak memory of each run. Not a test: ctest never runs it.
#
#   bench/run_lm_bench.sh [generate.py options, e.g. --rows-for belagenhetsadresser=20000]
#
# Environment: BENCH_PG_URL (a URL of the cluster's maintenance database; default the test
# cluster of scripts/db.sh, which is started first), BENCH_TEMPLATE (a migrated database to
# copy; default dorvelanth_template), BENCH_DATA (where the files go; default
# /tmp/dorvelanth-lm-bench), BENCH_BUILD (a Release build folder; default build-bench).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "${BENCH_PG_URL:-}" ]; then
  # The project's own test cluster: started (and migrated) here, so a fresh machine can run this.
  "$ROOT/scripts/db.sh" start test >/dev/null
fi
PG_URL=${BENCH_PG_URL:-$("$ROOT/scripts/db.sh" url test)}
TEMPLATE=${BENCH_TEMPLATE:-dorvelanth_template}
DATA=${BENCH_DATA:-/tmp/dorvelanth-lm-bench}
BUILD=${BENCH_BUILD:-$ROOT/build-bench}
DB=lmbench_$$
RESULTS=$(mktemp)
trap 'rm -f "$RESULTS"; psql_admin -c "DROP DATABASE IF EXISTS $DB WITH (FORCE)" >/dev/null 2>&1 || true' EXIT

db_url() { echo "$PG_URL" | sed -E "s#(//[^/]*)/[^?]*#\1/$1#"; }
# The same database as GDAL's key=value connection string.
gdal_pg() {
  sed -E 's#^[a-z]+://(([^:@/]*)(:([^@/]*))?@)?([^:/?]*)(:([0-9]+))?/([^?]*).*#user=\2 password=\4 host=\5 port=\7 dbname=\8#' <<<"$(db_url "$1")" |
    sed -E 's/(user|password|host|port)= //g; s/ (user|password|host|port)=$//'
}
psql_admin() { psql "$PG_URL" -X -q -v ON_ERROR_STOP=1 "$@"; }
psql_db() { psql "$(db_url "$DB")" -X -q -v ON_ERROR_STOP=1 "$@"; }
fresh_db() {
  psql_admin -c "DROP DATABASE IF EXISTS $DB WITH (FORCE)" -c "CREATE DATABASE $DB TEMPLATE $TEMPLATE"
}
now() { date +%s.%N; }
record() { printf '%s\t%s\t%s\t%s\t%s\n' "$@" >>"$RESULTS"; }  # layer method rows seconds peak_mb

echo "== building the benchmark driver (Release) in $BUILD"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDORVELANTH_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target lm_import_bench >/dev/null
DRIVER=$BUILD/bench/lm_import_bench

# The first edition, and a later one with 1% of the rows changed and 1% gone.
GEN=(--kommuner 0180 --collections belagenhetsadresser,byggnader,fastighetsindelning
  --rows-for belagenhetsadresser=200000 --rows-for byggnader=100000
  --rows-for fastighetsindelning=100000 --vertices 20 "$@")
STAMP="${GEN[*]}"
if [ "$(cat "$DATA/.args" 2>/dev/null)" != "$STAMP" ] || [ ! -f "$DATA/.done" ]; then
  echo "== generating the municipality in $DATA"
  rm -rf "$DATA" && mkdir -p "$DATA"
  python3 "$ROOT/tools/lmsample/generate.py" --out "$DATA/base" "${GEN[@]}" >/dev/null
  python3 "$ROOT/tools/lmsample/generate.py" --out "$DATA/changed" "${GEN[@]}" \
    --change 0.01 --remove 0.01 >/dev/null
  echo "$STAMP" >"$DATA/.args" && touch "$DATA/.done"
fi

echo "== server: $(psql_admin -tA -c "SELECT 'PostgreSQL ' || current_setting('server_version') || ', fsync ' || current_setting('fsync') || ', synchronous_commit ' || current_setting('synchronous_commit') || ', shared_buffers ' || current_setting('shared_buffers')")"

# A re-run comes long after the load it follows: by then autovacuum has visited the new rows
# (set their hint bits and visibility, refreshed the statistics). Do that before timing it, so
# that the re-run does not pay for the load.
settle() {  # table
  psql_db -c "VACUUM (ANALYZE) lantmateriet.$1, lantmateriet.$1_changelog"
}

# Runs the importer once; records its time and peak memory.
import_run() {  # layer kind method file [--fast]
  local layer=$1 kind=$2 method=$3 file=$4; shift 4
  local out
  out=$("$DRIVER" --db "$(db_url "$DB")" --kind "$kind" --file "$file" "$@")
  echo "   $method: $out"
  local rows secs mem
  rows=$(sed -E 's/.*rows=([0-9]+).*/\1/' <<<"$out")
  secs=$(sed -E 's/.*seconds=([0-9.]+).*/\1/' <<<"$out")
  mem=$(sed -E 's/.*peak_rss_mb=([0-9.]+).*/\1/' <<<"$out")
  record "$layer" "$method" "$rows" "$secs" "$mem"
}

# Runs a command under /usr/bin/time; records its wall time and peak memory.
timed_run() {  # layer method rows command...
  local layer=$1 method=$2 rows=$3; shift 3
  local t0 t1 mem
  t0=$(now)
  /usr/bin/time -f '%M' -o "$DATA/.mem" "$@" >/dev/null
  t1=$(now)
  mem=$(awk '{printf "%.0f", $1/1024}' "$DATA/.mem")
  local secs
  secs=$(awk -v a="$t0" -v b="$t1" 'BEGIN{printf "%.3f", b-a}')
  echo "   $method: rows=$rows seconds=$secs peak_rss_mb=$mem"
  record "$layer" "$method" "$rows" "$secs" "$mem"
}

# layer kind table gpkg-layer unique-key-column "other indexed columns" "extra columns"
bench_layer() {
  local layer=$1 kind=$2 table=$3 glayer=$4 ukey=$5 idx=$6 extra=$7
  local base="$DATA/base/$layer/${layer}_kn0180.gpkg"
  local changed="$DATA/changed/$layer/${layer}_kn0180.gpkg"
  echo "== $layer"
  for mode in normal fast; do
    local flag=()
    [ "$mode" = fast ] && flag=(--fast)
    fresh_db
    import_run "$layer" "$kind" "$mode first load" "$base" "${flag[@]}"
    settle "$table"
    import_run "$layer" "$kind" "$mode unchanged re-run" "$base" "${flag[@]}"
    settle "$table"
    import_run "$layer" "$kind" "$mode 1% changed, 1% removed" "$changed" "${flag[@]}"
  done

  # The rows the importer stored, as COPY text, for the plain \copy.
  fresh_db
  "$DRIVER" --db "$(db_url "$DB")" --kind "$kind" --file "$base" --fast >/dev/null
  local cols rows
  cols=$(psql_db -tA -c "SELECT string_agg(column_name, ',' ORDER BY ordinal_position) FROM information_schema.columns WHERE table_schema = 'lantmateriet' AND table_name = '$table' AND column_name NOT IN ('id', 'created_at', 'updated_at', 'deleted_at', 'beteckning')")
  rows=$(psql_db -tA -c "SELECT count(*) FROM lantmateriet.$table")
  psql_db -c "\\copy (SELECT $cols FROM lantmateriet.$table ORDER BY id) TO '$DATA/$table.copy'"
  fresh_db
  timed_run "$layer" "psql \\copy" "$rows" psql "$(db_url "$DB")" -X -q -v ON_ERROR_STOP=1 \
    -c "\\copy lantmateriet.$table ($cols) FROM '$DATA/$table.copy'"

  # GDAL into a table of its own making with the same indexes, made before the load.
  fresh_db
  ogr2ogr -f PostgreSQL "PG:$(gdal_pg "$DB")" "$base" "$glayer" -nln "ogr_$table" -where "fid < 0"
  local sql="ALTER TABLE ogr_$table ADD COLUMN content_hash varchar(64), ADD COLUMN deleted_at timestamptz"
  for c in $extra; do sql="$sql, ADD COLUMN $c text"; done
  sql="$sql; CREATE UNIQUE INDEX ON ogr_$table ($ukey)"
  for c in $idx content_hash deleted_at; do sql="$sql; CREATE INDEX ON ogr_$table ($c)"; done
  psql_db -c "$sql"
  timed_run "$layer" "ogr2ogr" "$rows" ogr2ogr -append -f PostgreSQL "PG:$(gdal_pg "$DB")" \
    "$base" "$glayer" -nln "ogr_$table" --config PG_USE_COPY YES
  echo "   indexes: importer $(psql_db -tA -c "SELECT count(*) FROM pg_indexes WHERE schemaname = 'lantmateriet' AND tablename = '$table'" 2>/dev/null || echo '?'), ogr2ogr $(psql_db -tA -c "SELECT count(*) FROM pg_indexes WHERE tablename = 'ogr_$table'")"
}

bench_layer belagenhetsadresser address addresses belagenhetsadress \
  belagenhetsadress_objektidentitet \
  "kommunkod postnummer postort adressomrade_faststalltnamn registerenhetsreferens_objektidentitet" ""
bench_layer byggnader building buildings byggnad objektidentitet \
  "kommunkod objekttyp huvudbyggnad" "kommunkod"
bench_layer fastighetsindelning property properties registerenhetsomradesyta objektidentitet \
  "registerenhetsreferens kommunkod trakt beteckning" "beteckning"

echo
echo "== results (time ratio: seconds / ogr2ogr's seconds; below 1 is faster than ogr2ogr)"
awk -F'\t' '
  { layer[NR]=$1; method[NR]=$2; rows[NR]=$3; secs[NR]=$4; mem[NR]=$5
    if ($2 == "ogr2ogr") ogr[$1]=$4 }
  END {
    printf "%-20s %-28s %8s %9s %10s %8s %8s\n", "layer", "run", "rows", "seconds", "rows/s", "x ogr", "peak MB"
    for (i = 1; i <= NR; i++) {
      r = secs[i] > 0 ? rows[i] / secs[i] : 0
      x = ogr[layer[i]] > 0 ? secs[i] / ogr[layer[i]] : 0
      printf "%-20s %-28s %8d %9.3f %10.0f %8.2f %8s\n", layer[i], method[i], rows[i], secs[i], r, x, mem[i]
    }
    print ""
    for (l in ogr) {
      for (i = 1; i <= NR; i++) {
        if (layer[i] != l) continue
        if (method[i] == "fast first load") f = secs[i] / ogr[l]
        if (method[i] == "normal first load") n = secs[i] / ogr[l]
        if (method[i] == "normal unchanged re-run") u = secs[i] / ogr[l]
      }
      printf "%-20s fast first load %.2fx ogr2ogr (target <= 1), normal first load %.2fx (target <= 3), unchanged re-run %.2fx (target < 0.25)\n", l, f, n, u
    }
  }' "$RESULTS"
