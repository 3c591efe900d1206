// The place-name importer: the place names of a GeoPackage of the collection "ortnamn"
// (layer `ortnamn`) into lantmateriet.placenames, compared by content hash with the active
// rows of the same natural key (the running number, else name "_" municipality code), with
// change rows in lantmateriet.placenames_changelog and soft deletion (no archive) of the
// active place names the file no longer holds: those of the municipality the file name
// carries ("..._kn0180.gpkg"), or of the whole table for a file without one.
//
//   auto imp = NewPlaceNameImporter(client.DB(), {WithPlaceNameFastMode(fast)});
//   DV_ASSIGN(auto stats, imp.ImportFile(ctx, "/data/ortnamn_kn0180.gpkg"));
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "database/pool.h"
#include "importer/stats.h"

namespace dv::importer::lantmateriet {

class PlaceNameImporter;
using PlaceNameOption = std::function<void(PlaceNameImporter&)>;

PlaceNameOption WithPlaceNameVerbose(bool verbose);
// COPY for new rows, without change rows for them, under the replication role "replica" on
// the file's connection.
PlaceNameOption WithPlaceNameFastMode(bool fast);

class PlaceNameImporter {
 public:
  // Imports one file. On failure after the batches began, *partial (when given) receives the
  // counts of the batches completed before the failure.
  Result<Stats> ImportFile(const Context& ctx, const std::string& path,
                           Stats* partial = nullptr) const;

  int BatchSize() const { return batchSize; }
  bool Verbose() const { return verbose; }
  bool FastMode() const { return fastMode; }

 private:
  friend PlaceNameImporter NewPlaceNameImporter(database::Pool db,
                                            const std::vector<PlaceNameOption>& opts);
  friend PlaceNameOption WithPlaceNameVerbose(bool);
  friend PlaceNameOption WithPlaceNameFastMode(bool);
  explicit PlaceNameImporter(database::Pool db) : db(std::move(db)) {}

  database::Pool db;
  int batchSize = 1000;
  bool verbose = false;
  bool fastMode = false;
};

// Batch size 1000, verbose and fast mode off, then the options in order.
PlaceNameImporter NewPlaceNameImporter(database::Pool db, const std::vector<PlaceNameOption>& opts = {});

}  // namespace dv::importer::lantmateriet
