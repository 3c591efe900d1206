#!/usr/bin/env bash
# Company file reader benchmark: a synthetic bulk file of 1.5 million companies
# (tools/bvsample/generate.py, CRLF line ends and a byte-order mark as the register writes it)
# read by bench/bv_reader_bench.cpp without the database: MB/s, records/s, spread and peak
# memory of each contender over several rounds. Not a test: ctest never runs it.
#
#   bench/run_bv_reader_bench.sh [rows] [rounds]        (defaults: 1500000, 5)
#
# Environment: BENCH_DATA (where the file goes; default /tmp/dorvelanth-bv-bench; a file
# already there for the same row count is reused), BENCH_BUILD (a Release build folder;
# default build-bench), BENCH_JOBS (compile jobs; default 4).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$ROOT/bench/lib.sh"
ROWS=${1:-1500000}
ROUNDS=${2:-5}
DATA=${BENCH_DATA:-/tmp/dorvelanth-bv-bench}
BUILD=${BENCH_BUILD:-$ROOT/build-bench}
FILE=$DATA/bolagsverket_bulkfil_$ROWS.txt

mkdir -p "$DATA"
if [ ! -s "$FILE" ]; then
  echo "== generating $ROWS companies into $FILE"
  python3 "$ROOT/tools/bvsample/generate.py" --out "$FILE.tmp" --rows "$ROWS" --crlf
  mv "$FILE.tmp" "$FILE"
fi

echo "== building the benchmark (Release) in $BUILD"
bench_build bv_reader_bench

"$BUILD/bench/bv_reader_bench" --file "$FILE" --rounds "$ROUNDS"
