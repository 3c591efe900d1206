#!/usr/bin/env bash
# Reading benchmark of the statistics office's bulk file: a synthetic register of 1.2 million
# enterprises in ISO 8859-1 (tools/scbsample/generate.py, made once and kept) read by the
# program's reader, against a plain read of the same file. See bench/scb_read_bench.cpp for
# the contenders and the figures. Not a test: ctest never runs it.
#
#   bench/run_scb_read_bench.sh [--rounds N] [--rows N]
#
# Environment: BENCH_DATA (where the file goes; default /tmp/dorvelanth-scb-bench), BENCH_BUILD
# (a Release build folder; default build-bench).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$ROOT/bench/lib.sh"
DATA=${BENCH_DATA:-/tmp/dorvelanth-scb-bench}
BUILD=${BENCH_BUILD:-$ROOT/build-bench}
ROUNDS=5
ROWS=1200000
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) ROUNDS=$2; shift 2 ;;
    --rows) ROWS=$2; shift 2 ;;
    *) echo "usage: $0 [--rounds N] [--rows N]" >&2; exit 2 ;;
  esac
done

echo "== building the benchmark driver (Release) in $BUILD"
bench_build scb_read_bench

FILE=$DATA/scb_$ROWS.txt
if [ ! -f "$FILE" ] || [ "$ROOT/tools/scbsample/generate.py" -nt "$FILE" ]; then
  echo "== generating $ROWS enterprises in $FILE"
  mkdir -p "$DATA"
  python3 "$ROOT/tools/scbsample/generate.py" --out "$FILE.tmp" --rows "$ROWS"
  mv "$FILE.tmp" "$FILE"
fi

echo "== reading"
"$BUILD/bench/scb_read_bench" --file "$FILE" --rounds "$ROUNDS"
