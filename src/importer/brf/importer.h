// The housing-cooperative registry (dorvelanth.brf_registry): loaded from its seed file, then
// completed from the statistics office's API register, the company register and the
// land-survey properties. Each public operation is one command's work; all of it is SQL of its
// own on the plain pool, every value a bound parameter.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "common/log/log.h"
#include "database/pool.h"
#include "importer/brf/record.h"
#include "importer/brf/seed_file.h"

namespace dv::importer::brf {

struct Stats {
  std::int64_t total = 0;
  std::int64_t active = 0;
  std::int64_t with_coordinates = 0;
  std::int64_t with_fastighet = 0;
  std::int64_t with_apartment_count = 0;
  std::int64_t with_telestation = 0;
  std::int64_t with_broadband = 0;
};

class Importer {
 public:
  Importer(database::Pool pool, bool verbose) : pool_(std::move(pool)), log_(verbose, "brf") {}

  // Loads the seed file into the registry; returns the number of records kept from it.
  Result<std::int64_t> ImportCsv(const Context& ctx, const std::string& path);
  // Each returns the number of registry rows its statement changed.
  Result<std::int64_t> EnrichFromScb(const Context& ctx);
  Result<std::int64_t> EnrichFromBolagsverket(const Context& ctx);
  Result<std::int64_t> LinkFastigheter(const Context& ctx);
  Result<Stats> GetStats(const Context& ctx);

 private:
  struct Upserted {
    std::int64_t inserted = 0;
    std::int64_t updated = 0;
  };
  Result<Upserted> UpsertViaCopy(const Context& ctx, const std::vector<BrfRecord>& records);
  Status UpdateGeometry(const Context& ctx);

  database::Pool pool_;
  common::log::Logger log_;
};

}  // namespace dv::importer::brf
