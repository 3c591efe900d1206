#!/usr/bin/env bash
# Zone-file benchmark: records read per second, with each record's presentation text and
# stored identity (content, data and natural-key hashes), on two generated zones
# (bench/gen_zone.py): a .com-like delegation zone in the zone-data service's layout and a
# DNSSEC-heavy .se-like zone as a zone transfer writes it. Beside the parser, on the same
# files:
#   kzonecheck (Knot DNS)        parse and semantic check, DNSSEC checks off  (the reference)
#   named-checkzone (BIND)       parse and load, post-load checks off
#   ldns-read-zone (ldns)        parse and print every record (to /dev/null)
# and the parser without the identity (parse and presentation only).
#
# The contenders run one after the other in each round, in an order that rotates from round
# to round, for BENCH_ROUNDS rounds (default 5, at least 3). Each run is timed as a whole
# process (wall clock, /usr/bin/time) with its peak resident memory. Printed per zone and
# contender: the median time, the spread (lowest to highest), records/s and MB/s at the
# median, the peak memory and the median's ratio to kzonecheck's median (below 1 is faster).
# Not a test: ctest never runs it.
#
#   bench/run_dns_bench.sh
#
# Environment: BENCH_DATA (where the zones go; default /tmp/dorvelanth-dns-bench),
# BENCH_BUILD (a Release build folder; default build-bench), BENCH_ROUNDS,
# BENCH_COM_DOMAINS (default 900000: about 2.7 million records),
# BENCH_SE_DOMAINS (default 350000: about 2 million records).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$ROOT/bench/lib.sh"
DATA=${BENCH_DATA:-/tmp/dorvelanth-dns-bench}
BUILD=${BENCH_BUILD:-$ROOT/build-bench}
ROUNDS=${BENCH_ROUNDS:-5}
COM_DOMAINS=${BENCH_COM_DOMAINS:-900000}
SE_DOMAINS=${BENCH_SE_DOMAINS:-350000}
[ "$ROUNDS" -ge 3 ] || { echo "BENCH_ROUNDS must be at least 3" >&2; exit 2; }

# The comparison programs come from Debian's packages; only this script installs them.
need=()
command -v kzonecheck >/dev/null || need+=(knot-dnssecutils)
command -v named-checkzone >/dev/null || need+=(bind9-utils)
command -v ldns-read-zone >/dev/null || need+=(ldnsutils)
[ -x /usr/bin/time ] || need+=(time)
if [ "${#need[@]}" -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  echo "== installing ${need[*]}"
  $SUDO apt-get update -q >/dev/null
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${need[@]}" >/dev/null
fi

echo "== building the benchmark driver (Release) in $BUILD"
bench_build dns_parse_bench
DRIVER=$BUILD/bench/dns_parse_bench

mkdir -p "$DATA"
for spec in "com $COM_DOMAINS" "se $SE_DOMAINS"; do
  set -- $spec
  if [ "$(cat "$DATA/$1.args" 2>/dev/null)" != "$2" ] || [ ! -f "$DATA/$1.zone" ]; then
    echo "== generating $DATA/$1.zone ($2 domains)"
    python3 "$ROOT/bench/gen_zone.py" --kind "$1" --domains "$2" --out "$DATA/$1.zone"
    echo "$2" >"$DATA/$1.args"
  fi
done

RESULTS=$(mktemp)
trap 'rm -f "$RESULTS"' EXIT
CONTENDERS=("dorvelanth identity" "dorvelanth parse only" "kzonecheck" "named-checkzone" "ldns-read-zone")

command_for() {  # contender zone file: sets CMD
  case "$1" in
    "dorvelanth identity") CMD=("$DRIVER" --file "$3" --zone "$2") ;;
    "dorvelanth parse only") CMD=("$DRIVER" --file "$3" --zone "$2" --parse-only) ;;
    kzonecheck) CMD=(kzonecheck -o "$2" -d off "$3") ;;
    named-checkzone)
      CMD=(named-checkzone -i none -k ignore -n ignore -m ignore -M ignore -r ignore -S ignore
        -T ignore -W ignore "$2" "$3") ;;
    ldns-read-zone) CMD=(ldns-read-zone "$3") ;;
  esac
}

echo "== machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
for zone in com se; do
  file=$DATA/$zone.zone
  records=$("$DRIVER" --file "$file" --zone "$zone" --parse-only | sed -E 's/.*records=([0-9]+).*/\1/')
  bytes=$(stat -c %s "$file")
  echo "== $zone: $records records, $((bytes / 1048576)) MiB"
  for ((round = 0; round < ROUNDS; round++)); do
    for ((k = 0; k < ${#CONTENDERS[@]}; k++)); do
      c=${CONTENDERS[$(((k + round) % ${#CONTENDERS[@]}))]}
      command_for "$c" "$zone" "$file"
      /usr/bin/time -f '%e %M' -o "$DATA/.time" "${CMD[@]}" >/dev/null 2>"$DATA/.err" ||
        { echo "$c failed on $zone:"; cat "$DATA/.err"; exit 1; }
      read -r secs kb <"$DATA/.time"
      printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$zone" "$c" "$records" "$bytes" "$secs" "$kb" >>"$RESULTS"
      echo "   round $((round + 1)): $c ${secs}s"
    done
  done
done
echo "== load after the runs: $(cut -d' ' -f1-3 /proc/loadavg)"

echo
echo "== results ($ROUNDS rounds; x kzonecheck = median / kzonecheck's median, below 1 is faster)"
python3 - "$RESULTS" <<'PY'
import statistics, sys
rows = [l.rstrip("\n").split("\t") for l in open(sys.argv[1])]
by = {}
for zone, c, rec, size, secs, kb in rows:
    by.setdefault((zone, c), []).append((float(secs), int(kb)))
print(f"{'zone':5} {'contender':22} {'median s':>9} {'spread s':>13} {'records/s':>11} {'MB/s':>7} {'peak MB':>8} {'x kzonecheck':>13}")
for zone in ("com", "se"):
    rec = next(int(r[2]) for r in rows if r[0] == zone)
    size = next(int(r[3]) for r in rows if r[0] == zone)
    ref = statistics.median(s for s, _ in by[(zone, "kzonecheck")])
    for c in dict.fromkeys(r[1] for r in rows):
        runs = by[(zone, c)]
        med = statistics.median(s for s, _ in runs)
        lo, hi = min(s for s, _ in runs), max(s for s, _ in runs)
        peak = max(k for _, k in runs) / 1024
        print(f"{zone:5} {c:22} {med:9.2f} {lo:6.2f}-{hi:<6.2f} {rec / med:11,.0f} {size / med / 1e6:7.1f} {peak:8.0f} {med / ref:13.2f}")
PY
