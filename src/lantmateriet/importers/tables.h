// The land survey's tables as the sync engine keeps them: one description each (key, scope,
// archive, what becomes of a returning key, fast mode, how write failures read), and the
// statements made from it once.
#pragma once

#include <string_view>

#include "sync/tablesql.h"

namespace dv::lantmateriet::importers {

// The author of every change row the land-survey importers write.
inline constexpr std::string_view kChangedBy = "lantmateriet_sync";

// Keyed by objekt_identitet; soft deletion within one municipality (kommunkod); removed rows
// archived; a returning key gets its row back. Fast mode: a bulk load (COPY with change rows,
// synchronous_commit off, larger memory limits, ANALYZE at the end).
const sync::TableSql& AddressTable();
const sync::TableSql& BuildingTable();
const sync::TableSql& PropertyTable();
// Keyed by the running number, else name "_" municipality code, within the municipality code;
// only active rows are looked up (a returning key is inserted anew); no archive. Fast mode:
// COPY without change rows under the replication role "replica".
const sync::TableSql& PlaceNameTable();
// The administrative units: keyed by objekt_identitet over all dataset versions, compared
// within one (dataset_version); an update leaves the key and the version as they are; no
// archive. Fast mode: the replication role "replica" on the file's one connection.
const sync::TableSql& KommunTable();
const sync::TableSql& LanTable();
const sync::TableSql& RikeTable();

}  // namespace dv::lantmateriet::importers
