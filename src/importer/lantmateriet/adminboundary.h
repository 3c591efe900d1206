// The administrative-unit importer: the municipalities, counties and country of one
// GeoPackage (layers `kommun`, `lan`, `rike`) into lantmateriet.kommuner, lantmateriet.lan
// and lantmateriet.rike, layer after layer. A file is one dataset version (the part of its
// name after the last "_", "aktuell" without one) and is compared only with the active rows
// of that version: units are inserted, updated in place or soft-deleted (no archive), each
// with a change row.
//
//   auto imp = NewAdminBoundaryImporter(client.DB(), {WithAdminBoundaryFastMode(fast)});
//   DV_ASSIGN(auto stats, imp.ImportFile(ctx, "/data/kommun_lan_rike_2025.gpkg"));
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "database/pool.h"
#include "importer/stats.h"

namespace dv::importer::lantmateriet {

class AdminBoundaryImporter;
using AdminBoundaryOption = std::function<void(AdminBoundaryImporter&)>;

AdminBoundaryOption WithAdminBoundaryVerbose(bool verbose);
// The file's import under the replication role "replica" on its connection (no bulk load).
AdminBoundaryOption WithAdminBoundaryFastMode(bool fast);

class AdminBoundaryImporter {
 public:
  // Imports one file. When a layer fails, *partial (when given) receives the counts of the
  // layers completed before it.
  Result<Stats> ImportFile(const Context& ctx, const std::string& path,
                           Stats* partial = nullptr) const;

  int BatchSize() const { return batchSize; }
  bool Verbose() const { return verbose; }
  bool FastMode() const { return fastMode; }

 private:
  friend AdminBoundaryImporter NewAdminBoundaryImporter(database::Pool db,
                                            const std::vector<AdminBoundaryOption>& opts);
  friend AdminBoundaryOption WithAdminBoundaryVerbose(bool);
  friend AdminBoundaryOption WithAdminBoundaryFastMode(bool);
  explicit AdminBoundaryImporter(database::Pool db) : db(std::move(db)) {}

  database::Pool db;
  int batchSize = 500;
  bool verbose = false;
  bool fastMode = false;
};

// Batch size 500 (not used: each layer is handled whole), verbose and fast mode off, then the options in order.
AdminBoundaryImporter NewAdminBoundaryImporter(database::Pool db, const std::vector<AdminBoundaryOption>& opts = {});

}  // namespace dv::importer::lantmateriet
