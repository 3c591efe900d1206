// The address importer: one municipality's address points (GeoPackage layer
// `belagenhetsadress`) into lantmateriet.addresses, compared by content hash with the stored
// rows, with change rows in lantmateriet.addresses_changelog and, for addresses the file no
// longer holds, archive rows in lantmateriet.addresses_archive and soft deletion. The
// municipality is that of the file's first row.
//
//   auto imp = NewAddressImporter(client.DB(), {WithAddressFastMode(fast)});
//   DV_ASSIGN(auto stats, imp.ImportFile(ctx, "/data/belagenhetsadresser_kn0180.gpkg"));
#pragma once

#include "lantmateriet/importers/importer.h"

namespace dv::lantmateriet::importers {

struct AddressLayer;
using AddressImporter = FileImporter<AddressLayer>;
using AddressOption = ImporterOption;

template <>
Result<Stats> AddressImporter::ImportFile(const Context& ctx, const std::string& path,
                                          Stats* partial) const;

inline AddressOption WithAddressVerbose(bool verbose) { return VerboseOption(verbose); }
// COPY for new rows, with synchronous_commit off and larger memory limits on the file's
// connections, and the table's planner statistics refreshed at the end.
inline AddressOption WithAddressFastMode(bool fast) { return FastModeOption(fast); }

// Batch size 1000, verbose and fast mode off, then the options in order.
inline AddressImporter NewAddressImporter(database::Pool db,
                                          const std::vector<AddressOption>& opts = {}) {
  return AddressImporter(std::move(db), 1000, opts);
}

}  // namespace dv::lantmateriet::importers
