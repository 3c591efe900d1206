#!/usr/bin/env bash
# DNS import benchmark against PostgreSQL, on a generated signed zone as a zone transfer writes
# it (bench/gen_zone.py --kind se, about 2 million records by default):
#   initial load   the importer's COPY load of an empty zone, against psql's \copy of the same
#                  rows into the same table and indexes (the reference: the raw COPY rate)
#   diffs          the in-memory and the database-side diff at 0%, 1% and 10% changed records
#                  (bench/change_zone.py), against reading the file with every record's
#                  identity and no database at all (dns_parse_bench; the reference), and
#                  against reading it twice so (the least the database-side diff, which
#                  reads the file a second time to write its changes, can take)
#   batch path     the record-by-record path's first load of a 100k and a 1M record zone,
#                  against the initial load of the same file (the reference)
# For a p% diff the runs alternate between the base zone and the changed one, so every run
# finds p% of the records changed (each a new record and a deleted one).
#
# The contenders of a section run one after the other in each round, in an order that rotates
# from round to round, for BENCH_ROUNDS rounds (default 3, at least 3). Each run is timed as a
# whole process (wall clock, /usr/bin/time) with its peak resident memory, after a CHECKPOINT
# and a sync that finish the writes the runs before left. Printed per
# section and contender: the median time, the spread (lowest to highest), records/s at the
# median, the peak memory, bytes of peak memory per record and the median's ratio to the
# reference's median. Not a test: ctest never runs it.
#
#   DV_TEST_PG_PORT=... bench/run_dns_import_bench.sh
#
# Environment: BENCH_PG_URL (a URL of the cluster's maintenance database; default the test
# cluster of scripts/db.sh, which is started first), BENCH_TEMPLATE (a migrated database to
# copy; default dorvelanth_template), BENCH_DATA (default /tmp/dorvelanth-dns-import-bench),
# BENCH_BUILD (a Release build folder; default build-bench), BENCH_SKIP_BUILD=1 (take the
# drivers already built there, e.g. by a build on other cores before the run), BENCH_ROUNDS, BENCH_SE_DOMAINS
# (default 350000), BENCH_BATCH_DOMAINS (the two zones of the record-by-record path; default
# "17500 175000", about 100k and 1M records), BENCH_SECTIONS (which sections run; default
# "initial diffs batch": all three).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$ROOT/bench/lib.sh"
DATA=${BENCH_DATA:-/tmp/dorvelanth-dns-import-bench}
BUILD=${BENCH_BUILD:-$ROOT/build-bench}
ROUNDS=${BENCH_ROUNDS:-3}
DOMAINS=${BENCH_SE_DOMAINS:-350000}
read -r -a BATCH_DOMAINS <<<"${BENCH_BATCH_DOMAINS:-17500 175000}"
SECTIONS=" ${BENCH_SECTIONS:-initial diffs batch} "
section() { [[ "$SECTIONS" == *" $1 "* ]]; }
bench_database
ADMIN=$PG_URL
[ "$ROUNDS" -ge 3 ] || { echo "BENCH_ROUNDS must be at least 3" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package time)" >&2; exit 2; }

if [ -z "${BENCH_SKIP_BUILD:-}" ]; then
  echo "== building the benchmark drivers (Release) in $BUILD"
  bench_build dns_import_bench dns_parse_bench
fi
DRIVER=$BUILD/bench/dns_import_bench
PARSE=$BUILD/bench/dns_parse_bench

DB=dns_import_bench
URL=${ADMIN%%\?*}
URL=${URL%/*}/$DB
psql -q "$ADMIN" -c "DROP DATABASE IF EXISTS $DB" -c "CREATE DATABASE $DB TEMPLATE $TEMPLATE"
sql() { psql -qAt "$URL" -c "$1"; }

mkdir -p "$DATA"
make_zone() {  # name domains
  if [ "$(cat "$DATA/$1.args" 2>/dev/null)" != "$2" ] || [ ! -f "$DATA/$1.zone" ]; then
    echo "== generating $DATA/$1.zone ($2 domains)"
    python3 "$ROOT/bench/gen_zone.py" --kind se --domains "$2" --out "$DATA/$1.zone"
    rm -f "$DATA/$1"-*.zone
    echo "$2" >"$DATA/$1.args"
  fi
}
make_zone se "$DOMAINS"
make_zone se-batch-small "${BATCH_DOMAINS[0]}"
make_zone se-batch-large "${BATCH_DOMAINS[1]}"
for p in 1 10; do
  [ -f "$DATA/se-$p.zone" ] || python3 "$ROOT/bench/change_zone.py" --in "$DATA/se.zone" --out "$DATA/se-$p.zone" --percent "$p"
done

RESULTS=$DATA/results.tsv  # kept: bench/dns_import_summary.py reads it again
: >"$RESULTS"
records_of() { "$PARSE" --file "$1" --zone se --parse-only | sed -E 's/.*records=([0-9]+).*/\1/'; }

run() {  # section contender records command...
  local section=$1 c=$2 records=$3
  shift 3
  # Each run starts on a settled machine: the writes the run before left to the server's
  # checkpoint and to the kernel's write-back are done first, not charged to this one (a
  # scheduled run meets a database its last run left long ago).
  sql "CHECKPOINT"
  sync
  /usr/bin/time -f '%e %M' -o "$DATA/.time" "$@" >"$DATA/.out" 2>"$DATA/.err" ||
    { echo "$c failed:"; cat "$DATA/.err"; exit 1; }
  read -r secs kb <"$DATA/.time"
  printf '%s\t%s\t%s\t%s\t%s\n' "$section" "$c" "$records" "$secs" "$kb" >>"$RESULTS"
  echo "   $section: $c ${secs}s $(cat "$DATA/.out")"
}
empty() { sql "TRUNCATE dns.records, dns.records_changelog, dns.records_archive"; }

echo "== machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
BASE=$DATA/se.zone
N=$(records_of "$BASE")
echo "== se: $N records, $(($(stat -c %s "$BASE") / 1048576)) MiB"

# Initial load against psql \copy of the same rows.
sql "INSERT INTO dns.zones (zone_name, source) VALUES ('se', 'iis_axfr') ON CONFLICT DO NOTHING"
ZID=$(sql "SELECT id FROM dns.zones WHERE zone_name = 'se'")
"$DRIVER" --emit-copy "$DATA/se.copy" --file "$BASE" --zone se --zone-id "$ZID"
COLS="zone_id, zone_name, name, ttl, class, type, rdata, rdata_address, rdata_target, rdata_priority, rdata_txt, domain_name, fqdn_labels, content_hash, rdata_hash, source_serial, nk_hash"
INITIAL=("dorvelanth initial load" "psql copy")
section initial && for ((round = 0; round < ROUNDS; round++)); do
  for ((k = 0; k < 2; k++)); do
    c=${INITIAL[$(((k + round) % 2))]}
    empty
    if [ "$c" = "psql copy" ]; then
      run initial "$c" "$N" psql -qAt "$URL" -c "\\copy dns.records ($COLS) FROM '$DATA/se.copy'"
    else
      run initial "$c" "$N" "$DRIVER" --url "$URL" --file "$BASE" --zone se --fast
    fi
  done
done

# Diffs: the base zone loaded once, then p% changes each run.
empty
"$DRIVER" --url "$URL" --file "$BASE" --zone se --fast >/dev/null
# The state a scheduled run meets: autovacuum has been through the table since the last load.
sql "VACUUM ANALYZE dns.records"
STATE=base
# "count + ANALYZE": the two statements every fast run makes whatever it finds (the live count
# that chooses the mode, and fast mode's closing ANALYZE), alone, to show their share.
DIFFS=("in-memory diff" "database-side diff" "parse + identity" "parse twice" "count + ANALYZE")
section diffs && for p in 1 0 10; do
  for ((round = 0; round < ROUNDS; round++)); do
    for ((k = 0; k < ${#DIFFS[@]}; k++)); do
      c=${DIFFS[$(((k + round) % ${#DIFFS[@]}))]}
      file=$BASE
      if [ "$p" != 0 ] && [[ "$c" == *diff ]]; then
        if [ "$STATE" = base ]; then file=$DATA/se-$p.zone; STATE=$p; else STATE=base; fi
      fi
      case "$c" in
        "in-memory diff") run "diff $p%" "$c" "$N" "$DRIVER" --url "$URL" --file "$file" --zone se --fast --in-memory ;;
        "database-side diff") run "diff $p%" "$c" "$N" "$DRIVER" --url "$URL" --file "$file" --zone se --fast ;;
        "parse twice") run "diff $p%" "$c" "$N" "$PARSE" --file "$file" --zone se --passes 2 ;;
        "count + ANALYZE")
          run "diff $p%" "$c" "$N" psql -qAt "$URL" -c "SELECT COUNT(*) FROM dns.records WHERE zone_id = $ZID AND deleted_at IS NULL" -c "ANALYZE dns.records" ;;
        *) run "diff $p%" "$c" "$N" "$PARSE" --file "$file" --zone se ;;
      esac
    done
  done
  if [ "$STATE" != base ]; then  # back to the base zone for the next share
    "$DRIVER" --url "$URL" --file "$BASE" --zone se --fast >/dev/null
    STATE=base
  fi
done

# The record-by-record path's first load against the initial load of the same file.
section batch && for z in se-batch-small se-batch-large; do
  n=$(records_of "$DATA/$z.zone")
  BATCH=("batch path" "initial load")
  for ((round = 0; round < ROUNDS; round++)); do
    for ((k = 0; k < 2; k++)); do
      c=${BATCH[$(((k + round) % 2))]}
      empty
      if [ "$c" = "batch path" ]; then
        run "batch $n" "$c" "$n" "$DRIVER" --url "$URL" --file "$DATA/$z.zone" --zone se --service
      else
        run "batch $n" "$c" "$n" "$DRIVER" --url "$URL" --file "$DATA/$z.zone" --zone se --fast
      fi
    done
  done
done
echo "== load after the runs: $(cut -d' ' -f1-3 /proc/loadavg)"
psql -q "$ADMIN" -c "DROP DATABASE IF EXISTS $DB"

echo
echo "== results ($ROUNDS rounds; x ref = median / the reference's median, below 1 is faster)"
python3 "$ROOT/bench/dns_import_summary.py" "$RESULTS"
