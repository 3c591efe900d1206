// The shape every land-survey importer shares: it holds only its settings (the connection
// pool it borrows, its batch size, the verbose and fast-mode switches), is built by a
// constructor function that applies options in order, and imports one GeoPackage per
// ImportFile call. Each layer's importer is this template for its layer (address.h,
// building.h, property.h, placename.h, adminboundary.h).
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "database/pool.h"
#include "importer/stats.h"

namespace dv::lantmateriet::importers {

using importer::Stats;

struct ImporterSettings {
  database::Pool db;  // borrowed: the importer never closes it
  int batch_size = 1000;
  bool verbose = false;
  bool fast_mode = false;
};

using ImporterOption = std::function<void(ImporterSettings&)>;

template <typename Layer>
class FileImporter {
 public:
  // The layer's defaults, then the options in the order given.
  FileImporter(database::Pool db, int batch_size, const std::vector<ImporterOption>& opts)
      : s_{std::move(db), batch_size} {
    for (const auto& o : opts) o(s_);
  }

  // Imports one file. On a failure after the first write (a batch, the soft deletion, a
  // layer), *partial (when given) receives the counts of what was completed before it.
  Result<Stats> ImportFile(const Context& ctx, const std::string& path,
                           Stats* partial = nullptr) const;

  int BatchSize() const { return s_.batch_size; }
  bool Verbose() const { return s_.verbose; }
  bool FastMode() const { return s_.fast_mode; }

 private:
  ImporterSettings s_;
};

// The switches, as the options of every importer set them.
inline ImporterOption VerboseOption(bool on) {
  return [on](ImporterSettings& s) { s.verbose = on; };
}
inline ImporterOption FastModeOption(bool on) {
  return [on](ImporterSettings& s) { s.fast_mode = on; };
}

}  // namespace dv::lantmateriet::importers
