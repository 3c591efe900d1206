#!/usr/bin/env bash
# Land-survey import benchmark: a synthetic municipality (tools/lmsample/generate.py; by
# default 200 000 addresses, 100 000 buildings of 20 vertices, 100 000 parcels) loaded into a
# local PostGIS by the importers and, for comparison, by GDAL and by a plain COPY. The
# contenders of a layer run one after the other in every round, their order turned by one
# place each round, so that no contender always runs on a warmer (or busier) machine:
#
#   normal    first load, re-run with nothing changed, re-run with 1% changed and 1% removed
#   fast      the same three runs with --fast, and the ANALYZE that ends each fast run timed
#             on its own after the unchanged re-run
#   ogr2ogr   -f PostgreSQL ... --config PG_USE_COPY YES into a table with the same indexes
#             (created empty first, then appended to)
#   psql      \copy of the very rows the importer stored, into the importer's own table (the
#             lower bound: no reading, hashing or comparing at all)
#
# Each re-run starts after a VACUUM (ANALYZE) of the tables, as a later sync would find them
# once autovacuum has visited the load. Every run's seconds and peak memory are printed as it
# ends and again in the table of all rounds; then, per layer and run, the median, the spread
# (slowest minus fastest), the median peak memory and the median of the round's ratio to
# ogr2ogr's time in the same round, and whether each target is met on the median. Not a test:
# ctest never runs it.
#
#   bench/run_lm_bench.sh [generate.py options, e.g. --rows-for belagenhetsadresser=20000]
#
# Environment: BENCH_PG_URL (a URL of the cluster's maintenance database; default the test
# cluster of scripts/db.sh, which is started first), BENCH_TEMPLATE (a migrated database to
# copy; default dorvelanth_template), BENCH_DATA (where the files go; default
# /tmp/dorvelanth-lm-bench), BENCH_BUILD (a Release build folder; default build-bench),
# BENCH_ROUNDS (rounds, at least 3; default 3), BENCH_JOBS (build jobs; default 3),
# BENCH_LAYERS (layers to run; default "belagenhetsadresser byggnader fastighetsindelning").
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$ROOT/bench/lib.sh"
bench_database
DATA=${BENCH_DATA:-/tmp/dorvelanth-lm-bench}
BUILD=${BENCH_BUILD:-$ROOT/build-bench}
ROUNDS=${BENCH_ROUNDS:-3}
[ "$ROUNDS" -ge 3 ] || { echo "BENCH_ROUNDS must be at least 3" >&2; exit 2; }
JOBS=${BENCH_JOBS:-3}
LAYERS=${BENCH_LAYERS:-belagenhetsadresser byggnader fastighetsindelning}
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
ROUND=0
record() { printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$1" "$ROUND" "$2" "$3" "$4" "$5" >>"$RESULTS"; }  # layer method rows seconds peak_mb

echo "== building the benchmark driver (Release) in $BUILD"
bench_build lm_import_bench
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

# The contenders of one layer; each leaves the database as it found it (a fresh copy).
run_normal() { importer_runs normal; }
run_fast() { importer_runs fast --fast; }
importer_runs() {  # mode [--fast]
  local mode=$1; shift
  fresh_db
  import_run "$LAYER" "$KIND" "$mode first load" "$BASE" "$@"
  settle "$TABLE"
  import_run "$LAYER" "$KIND" "$mode unchanged re-run" "$BASE" "$@"
  # Fast mode ends every run with an ANALYZE of the table: its part of the unchanged re-run,
  # the same statement on the same table timed on its own.
  if [ "$mode" = fast ]; then
    timed_run "$LAYER" "fast's closing ANALYZE alone" "$ROWS" psql "$(db_url "$DB")" -X -q \
      -v ON_ERROR_STOP=1 -c "ANALYZE lantmateriet.$TABLE"
  fi
  settle "$TABLE"
  import_run "$LAYER" "$KIND" "$mode 1% changed, 1% removed" "$CHANGED" "$@"
}
run_psql() {
  fresh_db
  timed_run "$LAYER" "psql \\copy" "$ROWS" psql "$(db_url "$DB")" -X -q -v ON_ERROR_STOP=1 \
    -c "\\copy lantmateriet.$TABLE ($COLS) FROM '$DATA/$TABLE.copy'"
}
run_ogr2ogr() {
  # GDAL into a table of its own making with the same indexes, made before the load.
  fresh_db
  ogr2ogr -f PostgreSQL "PG:$(gdal_pg "$DB")" "$BASE" "$GLAYER" -nln "ogr_$TABLE" -where "fid < 0"
  local sql="ALTER TABLE ogr_$TABLE ADD COLUMN content_hash varchar(64), ADD COLUMN deleted_at timestamptz"
  for c in $EXTRA; do sql="$sql, ADD COLUMN $c text"; done
  sql="$sql; CREATE UNIQUE INDEX ON ogr_$TABLE ($UKEY)"
  for c in $IDX content_hash deleted_at; do sql="$sql; CREATE INDEX ON ogr_$TABLE ($c)"; done
  psql_db -c "$sql"
  timed_run "$LAYER" "ogr2ogr" "$ROWS" ogr2ogr -append -f PostgreSQL "PG:$(gdal_pg "$DB")" \
    "$BASE" "$GLAYER" -nln "ogr_$TABLE" --config PG_USE_COPY YES
}
CONTENDERS=(run_normal run_fast run_ogr2ogr run_psql)

# layer kind table gpkg-layer unique-key-column "other indexed columns" "extra columns"
bench_layer() {
  LAYER=$1 KIND=$2 TABLE=$3 GLAYER=$4 UKEY=$5 IDX=$6 EXTRA=$7
  BASE="$DATA/base/$LAYER/${LAYER}_kn0180.gpkg"
  CHANGED="$DATA/changed/$LAYER/${LAYER}_kn0180.gpkg"
  echo "== $LAYER"
  # The rows the importer stores, as COPY text, for the plain \copy.
  fresh_db
  "$DRIVER" --db "$(db_url "$DB")" --kind "$KIND" --file "$BASE" --fast >/dev/null
  COLS=$(psql_db -tA -c "SELECT string_agg(column_name, ',' ORDER BY ordinal_position) FROM information_schema.columns WHERE table_schema = 'lantmateriet' AND table_name = '$TABLE' AND column_name NOT IN ('id', 'created_at', 'updated_at', 'deleted_at', 'beteckning')")
  ROWS=$(psql_db -tA -c "SELECT count(*) FROM lantmateriet.$TABLE")
  psql_db -c "\\copy (SELECT $COLS FROM lantmateriet.$TABLE ORDER BY id) TO '$DATA/$TABLE.copy'"
  local n=${#CONTENDERS[@]}
  for ((r = 1; r <= ROUNDS; r++)); do
    ROUND=$r
    echo " round $r"
    for ((i = 0; i < n; i++)); do
      "${CONTENDERS[$(((i + r - 1) % n))]}"
    done
  done
}

for layer in $LAYERS; do
  case $layer in
    belagenhetsadresser)
      bench_layer belagenhetsadresser address addresses belagenhetsadress \
        belagenhetsadress_objektidentitet \
        "kommunkod postnummer postort adressomrade_faststalltnamn registerenhetsreferens_objektidentitet" "" ;;
    byggnader)
      bench_layer byggnader building buildings byggnad objektidentitet \
        "kommunkod objekttyp huvudbyggnad" "kommunkod" ;;
    fastighetsindelning)
      bench_layer fastighetsindelning property properties registerenhetsomradesyta objektidentitet \
        "registerenhetsreferens kommunkod trakt beteckning" "beteckning" ;;
    *) echo "unknown layer $layer" >&2; exit 2 ;;
  esac
done

echo
python3 - "$RESULTS" <<'PY'
import statistics, sys
from collections import defaultdict

runs = []  # layer, round, method, rows, seconds, peak MB
for line in open(sys.argv[1]):
    layer, rnd, method, rows, secs, mem = line.rstrip("\n").split("\t")
    runs.append((layer, int(rnd), method, int(rows), float(secs), float(mem)))
ogr = {(l, r): s for l, r, m, _, s, _ in runs if m == "ogr2ogr"}

print("== every run (x ogr: seconds / ogr2ogr's seconds in the same round)")
print(f"{'layer':<20} {'round':>5} {'run':<28} {'rows':>8} {'seconds':>9} {'rows/s':>10} {'x ogr':>7} {'peak MB':>8}")
for l, r, m, rows, s, mem in runs:
    x = s / ogr[(l, r)] if ogr.get((l, r)) else float("nan")
    print(f"{l:<20} {r:>5} {m:<28} {rows:>8} {s:>9.3f} {rows / s if s else 0:>10.0f} {x:>7.2f} {mem:>8.0f}")

print()
print("== per run over the rounds: median seconds, spread (slowest - fastest), median rows/s,")
print("   median of the per-round ratio to ogr2ogr, median peak memory")
print(f"{'layer':<20} {'run':<28} {'median s':>9} {'spread s':>9} {'rows/s':>10} {'x ogr':>7} {'peak MB':>8}")
by = defaultdict(list)
for l, r, m, rows, s, mem in runs:
    by[(l, m)].append((r, rows, s, mem))
med = {}
for (l, m), xs in by.items():
    secs = [s for _, _, s, _ in xs]
    ratios = [s / ogr[(l, r)] for r, _, s, _ in xs if ogr.get((l, r))]
    ms = statistics.median(secs)
    mx = statistics.median(ratios) if ratios else float("nan")
    mm = statistics.median(mem for _, _, _, mem in xs)
    med[(l, m)] = (ms, mx, mm)
    print(f"{l:<20} {m:<28} {ms:>9.3f} {max(secs) - min(secs):>9.3f} {xs[0][1] / ms if ms else 0:>10.0f} {mx:>7.2f} {mm:>8.0f}")

print()
print("== targets, on the medians")
for l in dict.fromkeys(l for l, *_ in runs):
    def check(run, limit, what="x ogr"):
        if (l, run) not in med:
            return
        ms, mx, mm = med[(l, run)]
        v = mx if what == "x ogr" else mm
        unit = "x ogr2ogr" if what == "x ogr" else "MB"
        print(f"{l:<20} {run:<28} {v:>8.2f} {unit:<9} target <= {limit:<5} {'met' if v <= limit else 'NOT met'}")
    check("fast first load", 0.8)
    check("normal first load", 1.0)
    check("normal unchanged re-run", 0.2)
    check("fast unchanged re-run", 0.2)
    if l == "belagenhetsadresser":
        check("normal first load", 150, "peak")
        check("fast first load", 150, "peak")
PY
