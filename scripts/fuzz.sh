#!/usr/bin/env bash
# Builds libFuzzer targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer in a
# build folder of their own and runs each for a bounded time on its seed corpus (a copy, so
# the checked-in seeds stay as they are). A crash, sanitizer report, leak or hang fails.
#
#   scripts/fuzz.sh [seconds per target] [target...]     (default: 60 s, xbrl_parse_fuzz)
#
# Environment: DV_FUZZ_BUILD_DIR (default build-fuzz).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
BUILD=${DV_FUZZ_BUILD_DIR:-build-fuzz}
SECONDS_PER_TARGET=${1:-60}
shift || true
TARGETS=("$@")
[ "${#TARGETS[@]}" -gt 0 ] || TARGETS=(xbrl_parse_fuzz)

# Where each target's seeds are: fuzz/corpus/<target without _fuzz>, and for the report
# parser the test fixtures too.
seed_dirs() {
  local dirs=("fuzz/corpus/${1%_fuzz}")
  case $1 in
    xbrl_parse_fuzz) dirs+=(tests/arsredovisning/testdata) ;;
  esac
  echo "${dirs[@]}"
}

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DDORVELANTH_TESTS=OFF -DDORVELANTH_BENCH=OFF >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target "${TARGETS[@]}"

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
for target in "${TARGETS[@]}"; do
  corpus="$WORK/$target"
  mkdir -p "$corpus"
  for dir in $(seed_dirs "$target"); do
    [ -d "$dir" ] && find "$dir" -maxdepth 1 -type f -exec cp {} "$corpus/" \;
  done
  args=(-max_total_time="$SECONDS_PER_TARGET" -timeout=10 -rss_limit_mb=2048
    -artifact_prefix="$WORK/")
  [ -f "fuzz/$target.dict" ] && args+=(-dict="fuzz/$target.dict")
  echo "fuzz: $target for ${SECONDS_PER_TARGET}s"
  if ! "$BUILD/fuzz/$target" "${args[@]}" "$corpus" >"$WORK/$target.log" 2>&1; then
    tail -n 60 "$WORK/$target.log"
    for f in "$WORK"/crash-* "$WORK"/leak-* "$WORK"/timeout-* "$WORK"/oom-*; do
      [ -f "$f" ] && echo "fuzz: input that failed (base64): $(base64 -w0 "$f")"
    done
    echo "fuzz: $target FAILED"
    exit 1
  fi
  grep -E '^Done [0-9]+ runs' "$WORK/$target.log" || true
done
