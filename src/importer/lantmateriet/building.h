// The building importer: one municipality's buildings (GeoPackage layer `byggnad`) into
// lantmateriet.buildings, with change rows, archive rows and soft deletion as for addresses.
// The municipality is the one the file name carries ("..._kn0180.gpkg"); every building gets
// its code. A building that occurs more than once in the file is imported as its first row.
//
//   auto imp = NewBuildingImporter(client.DB(), {WithBuildingFastMode(fast)});
//   DV_ASSIGN(auto stats, imp.ImportFile(ctx, "/data/byggnader_kn0180.gpkg"));
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "database/pool.h"
#include "importer/stats.h"

namespace dv::importer::lantmateriet {

class BuildingImporter;
using BuildingOption = std::function<void(BuildingImporter&)>;

BuildingOption WithBuildingVerbose(bool verbose);
// As WithAddressFastMode (address.h).
BuildingOption WithBuildingFastMode(bool fast);

class BuildingImporter {
 public:
  // Imports one file. On failure after the batches began, *partial (when given) receives the
  // counts of the batches completed before the failure.
  Result<Stats> ImportFile(const Context& ctx, const std::string& path,
                           Stats* partial = nullptr) const;

  int BatchSize() const { return batchSize; }
  bool Verbose() const { return verbose; }
  bool FastMode() const { return fastMode; }

 private:
  friend BuildingImporter NewBuildingImporter(database::Pool db,
                                            const std::vector<BuildingOption>& opts);
  friend BuildingOption WithBuildingVerbose(bool);
  friend BuildingOption WithBuildingFastMode(bool);
  explicit BuildingImporter(database::Pool db) : db(std::move(db)) {}

  database::Pool db;
  int batchSize = 500;
  bool verbose = false;
  bool fastMode = false;
};

// Batch size 500, verbose and fast mode off, then the options in order.
BuildingImporter NewBuildingImporter(database::Pool db, const std::vector<BuildingOption>& opts = {});

}  // namespace dv::importer::lantmateriet
