// The administrative-unit importer: the municipalities, counties and country of one
// GeoPackage (layers `kommun`, `lan`, `rike`) into lantmateriet.kommuner, lantmateriet.lan
// and lantmateriet.rike, layer after layer. A file is one dataset version (the part of its
// name after the last "_", "aktuell" without one) and is compared with the active rows of
// that version: units are inserted, updated in place or soft-deleted (no archive), each with
// a change row. The tables hold each unit once: a unit another version already holds with
// the same content stays there, one with other content is taken over by this version.
//
//   auto imp = NewAdminBoundaryImporter(client.DB(), {WithAdminBoundaryFastMode(fast)});
//   DV_ASSIGN(auto stats, imp.ImportFile(ctx, "/data/kommun_lan_rike_2025.gpkg"));
#pragma once

#include "lantmateriet/importers/importer.h"

namespace dv::lantmateriet::importers {

struct AdminBoundaryLayer;
using AdminBoundaryImporter = FileImporter<AdminBoundaryLayer>;
using AdminBoundaryOption = ImporterOption;

template <>
Result<Stats> AdminBoundaryImporter::ImportFile(const Context& ctx, const std::string& path,
                                                Stats* partial) const;

inline AdminBoundaryOption WithAdminBoundaryVerbose(bool verbose) { return VerboseOption(verbose); }
// The file's import under the replication role "replica" on its connection (no bulk load).
inline AdminBoundaryOption WithAdminBoundaryFastMode(bool fast) { return FastModeOption(fast); }

// Batch size 500 (not used: each layer is handled whole), verbose and fast mode off, then the
// options in order.
inline AdminBoundaryImporter NewAdminBoundaryImporter(
    database::Pool db, const std::vector<AdminBoundaryOption>& opts = {}) {
  return AdminBoundaryImporter(std::move(db), 500, opts);
}

}  // namespace dv::lantmateriet::importers
