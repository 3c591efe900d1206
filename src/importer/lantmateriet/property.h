// The property importer: one municipality's parcel areas (GeoPackage layer
// `registerenhetsomradesyta`) into lantmateriet.properties, with change rows, archive rows and
// soft deletion as for addresses. Each row keeps its own municipality code; the soft deletion
// covers the municipality the file name carries ("..._kn0180.gpkg"). A parcel that occurs
// more than once in the file is imported as its first row.
//
//   auto imp = NewPropertyImporter(client.DB(), {WithPropertyFastMode(fast)});
//   DV_ASSIGN(auto stats, imp.ImportFile(ctx, "/data/fastighetsindelning_kn0180.gpkg"));
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "database/pool.h"
#include "importer/stats.h"

namespace dv::importer::lantmateriet {

class PropertyImporter;
using PropertyOption = std::function<void(PropertyImporter&)>;

PropertyOption WithPropertyVerbose(bool verbose);
// As WithAddressFastMode (address.h).
PropertyOption WithPropertyFastMode(bool fast);

class PropertyImporter {
 public:
  // Imports one file. On failure after the batches began, *partial (when given) receives the
  // counts of the batches completed before the failure.
  Result<Stats> ImportFile(const Context& ctx, const std::string& path,
                           Stats* partial = nullptr) const;

  int BatchSize() const { return batchSize; }
  bool Verbose() const { return verbose; }
  bool FastMode() const { return fastMode; }

 private:
  friend PropertyImporter NewPropertyImporter(database::Pool db,
                                            const std::vector<PropertyOption>& opts);
  friend PropertyOption WithPropertyVerbose(bool);
  friend PropertyOption WithPropertyFastMode(bool);
  explicit PropertyImporter(database::Pool db) : db(std::move(db)) {}

  database::Pool db;
  int batchSize = 500;
  bool verbose = false;
  bool fastMode = false;
};

// Batch size 500, verbose and fast mode off, then the options in order.
PropertyImporter NewPropertyImporter(database::Pool db, const std::vector<PropertyOption>& opts = {});

}  // namespace dv::importer::lantmateriet
