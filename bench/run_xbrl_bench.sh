#!/usr/bin/env bash
# Inline-XBRL parser benchmark: builds bench/xbrl_parse_bench in Release and runs it on
# synthetic reports of 50 KB, 500 KB and 2 MB beside the bare gumbo tree build (the floor).
# Not a test: ctest never runs it. Target: the parser's median rate >= 70% of gumbo's.
#
#   bench/run_xbrl_bench.sh [--rounds N] [--seconds S] [--sizes 50,500,2000]
#
# Environment: BENCH_BUILD (a Release build folder; default build-bench).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$ROOT/bench/lib.sh"
BUILD=${BENCH_BUILD:-$ROOT/build-bench}
echo "== building the benchmark (Release) in $BUILD"
bench_build xbrl_parse_bench
"$BUILD/bench/xbrl_parse_bench" "$@"
