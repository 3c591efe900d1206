// The building importer: one municipality's buildings (GeoPackage layer `byggnad`) into
// lantmateriet.buildings, with change rows, archive rows and soft deletion as for addresses.
// The municipality is the one the file name carries ("..._kn0180.gpkg"); every building gets
// its code. A building that occurs more than once in the file is imported as its first row.
//
//   auto imp = NewBuildingImporter(client.DB(), {WithBuildingFastMode(fast)});
//   DV_ASSIGN(auto stats, imp.ImportFile(ctx, "/data/byggnader_kn0180.gpkg"));
#pragma once

#include "lantmateriet/importers/importer.h"

namespace dv::lantmateriet::importers {

struct BuildingLayer;
using BuildingImporter = FileImporter<BuildingLayer>;
using BuildingOption = ImporterOption;

template <>
Result<Stats> BuildingImporter::ImportFile(const Context& ctx, const std::string& path,
                                           Stats* partial) const;

inline BuildingOption WithBuildingVerbose(bool verbose) { return VerboseOption(verbose); }
// As WithAddressFastMode (address.h).
inline BuildingOption WithBuildingFastMode(bool fast) { return FastModeOption(fast); }

// Batch size 500, verbose and fast mode off, then the options in order.
inline BuildingImporter NewBuildingImporter(database::Pool db,
                                            const std::vector<BuildingOption>& opts = {}) {
  return BuildingImporter(std::move(db), 500, opts);
}

}  // namespace dv::lantmateriet::importers
