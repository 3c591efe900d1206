#!/usr/bin/env bash
# Installs every Debian package that building, running and testing dorvelanth needs.
# Idempotent: packages already present are left alone; the package lists are refreshed once.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git python3 ca-certificates
  # the fuzz targets (scripts/fuzz.sh): clang with libFuzzer and the sanitizer runtimes
  clang libclang-rt-14-dev
  # libraries
  libpq-dev libsqlite3-dev libcurl4-openssl-dev libyaml-cpp-dev nlohmann-json3-dev
  libtomlplusplus-dev libfmt-dev libre2-dev libssl-dev libxxhash-dev libzip-dev zlib1g-dev
  libldns-dev libknot-dev libgumbo-dev libpugixml-dev libgmp-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  # the naming-convention check (scripts/check-naming.py, ctest label "lint")
  clang-tidy
  # services and tools used at run time and by tests
  postgresql-15 postgresql-15-postgis-3 postgresql-client-15 postgresql-contrib
  pigz openssl sqlite3 gdal-bin procps
  # the name server the zone-transfer tests run on loopback (knotd)
  knot
  # the import benchmark (bench/run_lm_bench.sh) measures its comparison runs with it
  time
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
echo "install-deps: installing ${missing[*]}"
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
