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

#include "lantmateriet/importers/importer.h"

namespace dv::lantmateriet::importers {

struct PlaceNameLayer;
using PlaceNameImporter = FileImporter<PlaceNameLayer>;
using PlaceNameOption = ImporterOption;

template <>
Result<Stats> PlaceNameImporter::ImportFile(const Context& ctx, const std::string& path,
                                            Stats* partial) const;

inline PlaceNameOption WithPlaceNameVerbose(bool verbose) { return VerboseOption(verbose); }
// COPY for new rows, without change rows for them, under the replication role "replica" on
// the file's connections.
inline PlaceNameOption WithPlaceNameFastMode(bool fast) { return FastModeOption(fast); }

// Batch size 1000, verbose and fast mode off, then the options in order.
inline PlaceNameImporter NewPlaceNameImporter(database::Pool db,
                                              const std::vector<PlaceNameOption>& opts = {}) {
  return PlaceNameImporter(std::move(db), 1000, opts);
}

}  // namespace dv::lantmateriet::importers
