// The import step of `lantmateriet sync`: the cached GeoPackages of one collection through
// that collection's importer (lantmateriet/importers), file by file, with a line per file and
// the totals.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "lantmateriet/importers/importers.h"

namespace dv::cli {

// The importable collection of that id (exact, case-sensitive), or nullptr.
const lantmateriet::importers::Collection* FindLmCollection(std::string_view id);

// Imports the files in order with the collection's importer: one line per file, then the
// totals. Files that fail are reported and counted, and the count returned. An interrupt ends
// it before the next file with the context's error.
Result<int> RunLmImport(const Context& ctx, const lantmateriet::importers::Collection& collection,
                        const std::vector<std::string>& paths);

}  // namespace dv::cli
