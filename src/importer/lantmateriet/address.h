// The address importer: one municipality's address points (GeoPackage layer
// `belagenhetsadress`) into lantmateriet.addresses, compared by content hash with the active
// rows, with change rows in lantmateriet.addresses_changelog and, for addresses the file no
// longer holds, archive rows in lantmateriet.addresses_archive and soft deletion. The
// municipality is that of the file's first row.
//
//   auto imp = NewAddressImporter(client.DB(), {WithAddressFastMode(fast)});
//   DV_ASSIGN(auto stats, imp.ImportFile(ctx, "/data/belagenhetsadresser_kn0180.gpkg"));
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "database/pool.h"
#include "importer/stats.h"

namespace dv::importer::lantmateriet {

class AddressImporter;
using AddressOption = std::function<void(AddressImporter&)>;

AddressOption WithAddressVerbose(bool verbose);
// COPY for new rows, with synchronous_commit off and larger memory limits on the file's
// connection, and the table's planner statistics refreshed at the end.
AddressOption WithAddressFastMode(bool fast);

class AddressImporter {
 public:
  // Imports one file. On failure after the batches began, *partial (when given) receives the
  // counts of the batches completed before the failure.
  Result<Stats> ImportFile(const Context& ctx, const std::string& path,
                           Stats* partial = nullptr) const;

  int BatchSize() const { return batchSize; }
  bool Verbose() const { return verbose; }
  bool FastMode() const { return fastMode; }

 private:
  friend AddressImporter NewAddressImporter(database::Pool db,
                                            const std::vector<AddressOption>& opts);
  friend AddressOption WithAddressVerbose(bool);
  friend AddressOption WithAddressFastMode(bool);
  explicit AddressImporter(database::Pool db) : db(std::move(db)) {}

  database::Pool db;
  int batchSize = 1000;
  bool verbose = false;
  bool fastMode = false;
};

// Batch size 1000, verbose and fast mode off, then the options in order.
AddressImporter NewAddressImporter(database::Pool db, const std::vector<AddressOption>& opts = {});

}  // namespace dv::importer::lantmateriet
