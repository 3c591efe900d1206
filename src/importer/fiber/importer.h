// The fibre importer: copies what the fibre-data middleware serves into the product schema's
// fibre tables, links properties to fibre-market areas, and counts the tables.
//
//   HarvestCESAR2  CESAR2 nodes, areas and connectivity points into fiber_nodes, fiber_areas
//                  and fiber_availability (product type "cesar2"), page by page, each page
//                  in one transaction; nodes first, since availability rows point at them.
//   ImportFMO      the operator's fibre-market areas into fiber_areas (provider "telia",
//                  area type "fmo", geometry in SRID 3006) and their access-point stations
//                  into fiber_nodes.
//   LinkFMO        one availability row (product type "twf") per property whose centroid
//                  lies in an FMO area, in one statement.
//   GetStats       totals and per-provider and per-status counts.
//
// A property is named in fiber_availability by its register-unit reference
// (lantmateriet.properties.registerenhetsreferens); soft-deleted properties and properties
// without a reference are never linked. Re-runs update rows in place by their keys; nothing
// is deleted. Steps are written with the tag "[fiber]" when verbose.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "common/log/log.h"
#include "database/pool.h"
#include "fiberclient/client.h"

namespace dv::importer::fiber {

inline constexpr int kCESAR2PageSize = 10000;
inline constexpr int kFMOPageSize = 1000;

struct CESAR2Result {
  std::int64_t nodes_imported = 0;
  std::int64_t areas_imported = 0;
  std::int64_t connectivity_imported = 0;  // availability rows the database wrote
};

struct FMOResult {
  std::int64_t areas_imported = 0;
  std::int64_t nodes_created = 0;  // areas with an access-point station
};

struct LinkFMOResult {
  std::int64_t fastigheter_linked = 0;
};

struct Stats {
  std::int64_t total_nodes = 0;
  std::int64_t total_areas = 0;
  std::int64_t total_availability = 0;
  std::map<std::string, std::int64_t> nodes_by_provider;
  std::map<std::string, std::int64_t> areas_by_provider;
  std::map<std::string, std::int64_t> availability_by_provider;
  std::map<std::string, std::int64_t> availability_by_status;  // NULL status as "null"
};

struct ImporterOptions {
  bool verbose = false;
  int cesar2_page_size = kCESAR2PageSize;
  int fmo_page_size = kFMOPageSize;
};

class Importer {
 public:
  Importer(database::Pool pool, const fiberclient::Client& client, ImporterOptions opts);

  Result<CESAR2Result> HarvestCESAR2(const Context& ctx) const;
  Result<FMOResult> ImportFMO(const Context& ctx) const;
  Result<LinkFMOResult> LinkFMO(const Context& ctx) const;
  Result<Stats> GetStats(const Context& ctx) const;

 private:
  Result<std::int64_t> HarvestCESAR2Nodes(const Context& ctx) const;
  Result<std::int64_t> HarvestCESAR2Areas(const Context& ctx) const;
  Result<std::int64_t> HarvestCESAR2Connectivity(const Context& ctx) const;
  Result<std::int64_t> UpsertNodes(const Context& ctx,
                                   const std::vector<fiberclient::Node>& page) const;
  Result<std::int64_t> UpsertAreas(const Context& ctx,
                                   const std::vector<fiberclient::Area>& page) const;
  Result<std::int64_t> UpsertConnectivity(
      const Context& ctx, const std::vector<fiberclient::ConnectionPoint>& page) const;
  Result<std::int64_t> UpdateNodeGeometry(const Context& ctx) const;
  struct FMOPageCounts {
    std::int64_t areas = 0;
    std::int64_t nodes = 0;
  };
  Result<FMOPageCounts> UpsertFMOAreas(const Context& ctx,
                                       const std::vector<fiberclient::FMOArea>& page) const;

  // A handle on the shared pool; its calls are safe from const methods.
  mutable database::Pool pool_;
  const fiberclient::Client& client_;
  ImporterOptions opts_;
  common::log::Logger log_;
};

Importer NewImporter(database::Pool pool, const fiberclient::Client& client, bool verbose);

}  // namespace dv::importer::fiber
