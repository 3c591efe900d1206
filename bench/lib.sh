# Sourced by the benchmark scripts after they set ROOT (the project folder) and BUILD.

# The cluster to run against: the project's own test cluster (started and migrated here, so a
# fresh machine can run a benchmark) unless BENCH_PG_URL names another. Sets PG_URL (its
# maintenance database) and TEMPLATE (the migrated database each run copies).
bench_database() {
  if [ -z "${BENCH_PG_URL:-}" ]; then
    "$ROOT/scripts/db.sh" start test >/dev/null
  fi
  PG_URL=${BENCH_PG_URL:-$("$ROOT/scripts/db.sh" url test)}
  TEMPLATE=${BENCH_TEMPLATE:-dorvelanth_template}
}

# bench_build TARGET...: a Release build of the named targets, without the tests, in $BUILD.
bench_build() {
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDORVELANTH_TESTS=OFF >/dev/null
  cmake --build "$BUILD" -j "${JOBS:-${BENCH_JOBS:-4}}" --target "$@" >/dev/null
}
