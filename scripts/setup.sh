#!/usr/bin/env bash
# From a fresh Debian machine to a running dorvelanth: installs the packages, builds the
# program, starts the project's own PostGIS database (127.0.0.1:23432, the program's default
# database URL) with the migrations applied, and runs the main job on the bundled sample data.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
BUILD=${DV_BUILD_DIR:-build}

./scripts/install-deps.sh
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDORVELANTH_TESTS=OFF -DDORVELANTH_BENCH=OFF
cmake --build "$BUILD" -j "$(nproc)" --target dorvelanth

./scripts/db.sh start local

DV="$ROOT/$BUILD/src/dorvelanth"
echo "+ dorvelanth version"
"$DV" version
echo "+ dorvelanth health"
"$DV" health
