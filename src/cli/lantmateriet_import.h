// The land-survey collections that can be imported, in the order `sync-all` runs them, each
// with the importer that brings one municipality's GeoPackage into the database, and the
// import step of `sync` that runs them file by file.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "importer/stats.h"

namespace dv::database {
class Pool;
}

namespace dv::cli {

// One collection's importer, as the import step drives it.
class LmFileImporter {
 public:
  virtual ~LmFileImporter() = default;
  virtual Result<importer::Stats> ImportFile(const Context& ctx, const std::string& path) = 0;
};

// Builds a collection's importer on the plain connection pool with its own batch size,
// verbose off and fast mode as the global `--fast` says.
using LmImporterFactory =
    std::function<std::unique_ptr<LmFileImporter>(database::Pool& db, bool fast)>;

struct LmCollection {
  std::string_view id;
  std::string_view content;
  int batch_size;           // what the importer's constructor sets
  LmImporterFactory make;  // empty while the importer is not part of the build
};

// belagenhetsadresser, byggnader, fastighetsindelning, ortnamn, kommun-lan-rike.
const std::vector<LmCollection>& LmCollections();
// The entry of an importable collection (exact, case-sensitive id), or nullptr.
const LmCollection* FindLmCollection(std::string_view id);
bool IsLmCollectionSupported(std::string_view id);

// Imports the files in order with the collection's importer: one line per file, then the
// totals. Files that fail are reported and counted, and the count returned. An interrupt ends
// it before the next file with the context's error.
Result<int> RunLmImport(const Context& ctx, const LmCollection& collection,
                        const std::vector<std::string>& paths);

}  // namespace dv::cli
