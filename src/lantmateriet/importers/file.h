// What the land-survey importers share around the sync engine: reading a GeoPackage layer
// into records, the step lines they print along a run, and the import of a municipality's
// file whose soft deletion covers the municipality its name carries.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "common/context.h"
#include "common/error.h"
#include "common/fsutil/path.h"
#include "common/log/log.h"
#include "database/pool.h"
#include "lantmateriet/gpkg/reader.h"
#include "lantmateriet/importers/filename.h"
#include "lantmateriet/importers/importers.h"
#include "sync/record.h"
#include "sync/records.h"
#include "sync/run.h"

namespace dv::lantmateriet::importers {

// "Import completed: ..." with the counts, the time to the millisecond and the rate of
// TotalRecords per second.
void LogCompleted(const common::log::Logger& log, const Stats& s);

// The step lines of a run: "Progress: <end>/<total> records" after each batch whose end is a
// multiple of every, the completion line, and, for a bulk load (announce), "Enabling fast
// mode", "Soft-deleting <n> records not in source" and "Restoring fast mode settings".
sync::Notes StepNotes(const common::log::Logger& log, std::int64_t every, bool announce);

// Opens the file, reads the layer with query and makes one record per row with make (the rows
// are used up); TotalRecords of stats becomes the number of rows. `what` names the rows in the
// messages ("querying addresses: ...", "Read 12 addresses from GeoPackage").
template <typename Record, typename Query, typename Make>
Result<std::vector<Record>> ReadRecords(const Context& ctx, const std::string& path,
                                        const common::log::Logger& log, std::string_view what,
                                        const Query& query, const Make& make, Stats& stats) {
  DV_ASSIGN_WRAP(auto reader, gpkg::Reader::Open(path), "opening GeoPackage");
  DV_ASSIGN_WRAP(auto rows, query(reader, ctx), fmt::format("querying {}", what));
  stats.total_records = static_cast<std::int64_t>(rows.size());
  log("Read {} {} from GeoPackage\n", rows.size(), what);
  (void)reader.Close();
  return sync::BuildRecords(std::move(rows), make);
}

// What a municipality's file import needs of its layer.
struct MunicipalityFile {
  const sync::TableSql* table = nullptr;
  common::log::Logger log;
  bool fast = false;
  std::size_t batch_size = 1000;
  std::int64_t progress_every = 2000;
  std::string_view what;  // names the rows in messages ("buildings")
};

// The import of a municipality's file whose rows are de-duplicated by key (objekt_identitet:
// the first row of a key is imported, in file order) and whose soft deletion covers the
// municipality that the file name carries: buildings and properties. query reads the layer;
// build makes a record of a row, the source file name and the municipality code.
template <typename Record, typename Query, typename Build>
Result<Stats> ImportMunicipalityFile(const Context& ctx, database::Pool pool,
                                     const MunicipalityFile& file, const std::string& path,
                                     const Query& query, const Build& build, Stats* partial) {
  const auto start = std::chrono::steady_clock::now();
  Stats stats;
  const std::string source = common::fsutil::Base(path);
  const std::string kommun = KommunKodFromFilename(source);
  if (kommun.empty()) return Errorf("could not extract kommun_kod from filename: {}", source);

  file.log("Opening {} (kommun={})\n", path, kommun);
  DV_ASSIGN(auto all, ReadRecords<Record>(
                          ctx, path, file.log, file.what, query,
                          [&](const auto& row) { return build(row, source, kommun); }, stats));
  if (all.empty()) return stats;
  const auto records = sync::FirstOfEachKey(
      std::move(all), [](const Record& r) -> const std::string& { return r.objekt_identitet; });
  const sync::Records<Record> set(records, &Record::objekt_identitet);
  const auto keys = set.Keys();
  sync::RunSpec spec{.table = file.table,
                     .fast = file.fast,
                     .batch_size = file.batch_size,
                     .soft_delete = sync::SoftDeleteOfScope(*file.table, kommun, keys, source),
                     .notes = StepNotes(file.log, file.progress_every, true)};
  if (static_cast<std::int64_t>(records.size()) < stats.total_records) {
    spec.notes.before_batches = [log = file.log, rows = stats.total_records,
                                 kept = records.size()] {
      log("Deduplicated: {} -> {} records\n", rows, kept);
    };
  }
  return sync::Run(ctx, pool, spec, set, stats, start, partial);
}

}  // namespace dv::lantmateriet::importers
