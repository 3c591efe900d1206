#!/usr/bin/env bash
# The whole test suite on a fresh Debian machine: installs the packages, builds, starts a
# throwaway PostGIS cluster with the migrations applied, runs every test with ctest, then
# fuzzes the report parser for a bounded time under the sanitizers (scripts/fuzz.sh;
# DV_FUZZ_SECONDS, default 60; 0 skips it). Extra arguments go to ctest (e.g. -R Config,
# -LE postgres); a run narrowed that way skips the fuzzing unless DV_FUZZ_SECONDS is set.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
BUILD=${DV_BUILD_DIR:-build-test}

./scripts/install-deps.sh
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=${DV_BUILD_TYPE:-Debug}
cmake --build "$BUILD" -j "$(nproc)"

./scripts/db.sh reset test
trap './scripts/db.sh stop test || true' EXIT
DV_TEST_PG_URL=$(./scripts/db.sh url test)
export DV_TEST_PG_URL

ctest --test-dir "$BUILD" --output-on-failure --no-tests=error -j "$(nproc)" "$@"

FUZZ_SECONDS=${DV_FUZZ_SECONDS:-$([ "$#" -eq 0 ] && echo 60 || echo 0)}
if [ "$FUZZ_SECONDS" -gt 0 ]; then
  ./scripts/fuzz.sh "$FUZZ_SECONDS" xbrl_parse_fuzz
fi
