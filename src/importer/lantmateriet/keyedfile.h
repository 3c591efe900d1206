// The course of one file's import for the layers written record by record (addresses,
// buildings, properties, place names), once the layer is read and its records are built:
// fast mode on, the batches, the soft deletion of what the file no longer holds, fast mode
// off, on every way out.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "common/fsutil/path.h"
#include "database/pool.h"
#include "importer/lantmateriet/batches.h"
#include "database/pinned.h"
#include "importer/lantmateriet/filename.h"
#include "importer/lantmateriet/recordset.h"
#include "importer/lantmateriet/tablesql.h"
#include "importer/lantmateriet/types.h"
#include "importer/lantmateriet/verbose.h"
#include "importer/lantmateriet/writer.h"
#include "importer/stats.h"
#include "lantmateriet/gpkg/reader.h"

namespace dv::importer::lantmateriet {

struct KeyedFile {
  const TableSql* table = nullptr;
  common::log::Logger log;
  bool fast = false;
  // Fast mode as a bulk load: COPY with change rows, synchronous_commit off and larger memory
  // limits, ANALYZE at the end, each step announced. Otherwise fast mode is COPY without
  // change rows under the replica replication role.
  bool bulk_load = true;
  // A key that returns after soft deletion revives its row (tables holding each key once).
  bool revive = true;
  std::size_t batch_size = 1000;
  std::int64_t progress_every = 5000;
  std::int64_t progress_total = 0;
  WriteMessages messages{};
  // Runs once fast mode is on, just before the first batch (the line on de-duplication).
  std::function<void()> before_batches{};
};

// The stored rows of the keys of the records at the given positions.
using FetchRows = BatchRunner::Fetch;
// The soft deletion of the rows the file no longer holds. Finding them reads only rows whose
// keys the file lacks, which no batch touches, so it runs beside the batches, on a connection
// of its own; they are written (archived where the table has an archive, soft-deleted, given
// a DELETE change row, in one transaction) once every batch is done.
struct SoftDeletion {
  std::function<Result<std::vector<Candidate>>(const Context& ctx, database::Executor& ex)> find;
  std::string source_file;
  bool announce = true;  // "Soft-deleting <n> records not in source"
};

// Runs the file and returns stats with the counts of the batches and the soft deletion and
// the processing time since start. A failure is wrapped "enabling fast mode" (nothing was
// written), "processing batch" or "soft-deleting missing records"; for the last two,
// *partial (when given) receives the counts so far.
Result<Stats> RunKeyedFile(const Context& ctx, database::Pool pool, const KeyedFile& file,
                           const RecordSet& set, const FetchRows& fetch,
                           const SoftDeletion& soft_delete, Stats stats,
                           std::chrono::steady_clock::time_point start, Stats* partial);

// The fetch of tables keyed by objekt_identitet: active and soft-deleted rows.
FetchRows FetchByObjektIdentitet();

// The soft deletion of addresses, buildings and properties: every active row of the
// municipality is read and compared with the file's keys in memory. keys must outlive the
// returned value.
SoftDeletion SoftDeleteOfMunicipality(const TableSql& table, std::string kommunkod,
                                      const std::vector<std::string_view>& keys,
                                      std::string source_file);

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
  return BuildRecords(std::move(rows), make);
}

// The natural keys of the records, in order.
template <typename Traits, typename Record>
std::vector<std::string_view> KeysOf(const std::vector<Record>& records) {
  std::vector<std::string_view> keys;
  keys.reserve(records.size());
  for (const auto& r : records) keys.push_back(Traits::Key(r));
  return keys;
}

// The import of a municipality's file whose rows are de-duplicated by key (the first row of a
// key is imported, in file order) and whose soft deletion covers the municipality that the
// file name carries: buildings and properties. `what` names the rows in messages
// ("buildings"); query reads the layer; build makes a record of a row, the source file name
// and the municipality code.
template <typename Traits, typename Query, typename Build>
Result<Stats> ImportMunicipalityFile(const Context& ctx, database::Pool pool, KeyedFile file,
                                     const std::string& path, std::string_view what,
                                     const Query& query, const Build& build, Stats* partial) {
  const auto start = std::chrono::steady_clock::now();
  Stats stats;
  const std::string source = common::fsutil::Base(path);
  const std::string kommun = KommunKodFromFilename(source);
  if (kommun.empty()) return Errorf("could not extract kommun_kod from filename: {}", source);

  file.log("Opening {} (kommun={})\n", path, kommun);
  using Record = typename Traits::Record;
  DV_ASSIGN(auto all, ReadRecords<Record>(
                          ctx, path, file.log, what, query,
                          [&](const auto& row) { return build(row, source, kommun); }, stats));
  if (all.empty()) return stats;
  const auto records = FirstOfEachKey(std::move(all), Traits::Key);
  if (static_cast<std::int64_t>(records.size()) < stats.total_records) {
    file.before_batches = [log = file.log, rows = stats.total_records, kept = records.size()] {
      log("Deduplicated: {} -> {} records\n", rows, kept);
    };
  }
  const auto keys = KeysOf<Traits>(records);
  const RecordList<Record, Traits> set(records);
  file.progress_total = static_cast<std::int64_t>(records.size());
  return RunKeyedFile(ctx, pool, file, set, FetchByObjektIdentitet(),
                      SoftDeleteOfMunicipality(*file.table, kommun, keys, source), stats, start,
                      partial);
}

}  // namespace dv::importer::lantmateriet
