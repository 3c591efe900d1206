// The property importer: one municipality's parcel areas (GeoPackage layer
// `registerenhetsomradesyta`) into lantmateriet.properties, with change rows, archive rows and
// soft deletion as for addresses. Each row keeps its own municipality code; the soft deletion
// covers the municipality the file name carries ("..._kn0180.gpkg"). A parcel that occurs
// more than once in the file is imported as its first row.
//
//   auto imp = NewPropertyImporter(client.DB(), {WithPropertyFastMode(fast)});
//   DV_ASSIGN(auto stats, imp.ImportFile(ctx, "/data/fastighetsindelning_kn0180.gpkg"));
#pragma once

#include "lantmateriet/importers/importer.h"

namespace dv::lantmateriet::importers {

struct PropertyLayer;
using PropertyImporter = FileImporter<PropertyLayer>;
using PropertyOption = ImporterOption;

template <>
Result<Stats> PropertyImporter::ImportFile(const Context& ctx, const std::string& path,
                                           Stats* partial) const;

inline PropertyOption WithPropertyVerbose(bool verbose) { return VerboseOption(verbose); }
// As WithAddressFastMode (address.h).
inline PropertyOption WithPropertyFastMode(bool fast) { return FastModeOption(fast); }

// Batch size 500, verbose and fast mode off, then the options in order.
inline PropertyImporter NewPropertyImporter(database::Pool db,
                                            const std::vector<PropertyOption>& opts = {}) {
  return PropertyImporter(std::move(db), 500, opts);
}

}  // namespace dv::lantmateriet::importers
