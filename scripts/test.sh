#!/usr/bin/env bash
# The whole test suite on a fresh Debian machine: installs the packages, builds, starts a
# throwaway PostGIS cluster with the migrations applied, and runs every test with ctest.
# Extra arguments go to ctest (e.g. -R Config, -LE postgres).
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
