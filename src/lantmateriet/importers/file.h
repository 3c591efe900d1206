// What the land-survey importers share around the sync engine: reading a GeoPackage layer
// into records, the step lines they print along a run, and the import of a municipality's
// file whose soft deletion covers the municipality its name carries.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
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
// mode", "Soft-deleting <n> records not in source" and "Restoring fast mode settings"; and,
// also when quiet, the line of a run that waits for another run of the same municipality.
sync::Notes StepNotes(const common::log::Logger& log, std::int64_t every, bool announce);

// A layer's records, one per row in file order, with the reason each row's geometry cannot be
// taken ("" when it can; see gpkg::Reader).
template <typename Record>
struct FileRecords {
  std::vector<Record> records;
  std::vector<std::string> geometry_errors;
};

// Opens the file, reads the layer with query and makes one record per row with make (the rows
// are used up); TotalRecords of stats becomes the number of rows. `what` names the rows in the
// messages ("querying addresses: ...", "Read 12 addresses from GeoPackage").
template <typename Record, typename Query, typename Make>
Result<FileRecords<Record>> ReadRecords(const Context& ctx, const std::string& path,
                                        const common::log::Logger& log, std::string_view what,
                                        const Query& query, const Make& make, Stats& stats) {
  DV_ASSIGN_WRAP(auto reader, gpkg::Reader::Open(path), "opening GeoPackage");
  DV_ASSIGN_WRAP(auto rows, query(reader, ctx), fmt::format("querying {}", what));
  stats.total_records = static_cast<std::int64_t>(rows.size());
  log("Read {} {} from GeoPackage\n", rows.size(), what);
  (void)reader.Close();
  FileRecords<Record> out;
  out.geometry_errors.reserve(rows.size());
  for (auto& row : rows) out.geometry_errors.push_back(std::move(row.geometry_error));
  out.records = sync::BuildRecords(std::move(rows), make);
  return out;
}

// What an import takes of a file's records.
template <typename Record>
struct Taken {
  std::vector<Record> records;            // to import: the first row of each key
  std::vector<std::string> skipped_keys;  // of first rows left out for their geometry
  std::size_t distinct = 0;               // keys in the file
};

// How many skipped rows are named one by one before the rest are only counted.
inline constexpr std::size_t kSkippedNamed = 20;

// Takes of each key its first row in the file: a key repeated in the file is warned about
// once, with the number of such keys, so that a file imports the same however often it runs.
// A first row whose geometry cannot be taken is left out: warned about with its key, counted
// in Errors, and its key kept among the file's (skipped_keys), so that its stored row is
// neither changed nor soft-deleted. key_of gives a record's key (a reference into it).
template <typename Record, typename KeyOf>
Taken<Record> TakeRecords(FileRecords<Record>&& file, const KeyOf& key_of,
                          const common::log::Logger& log, std::string_view source, Stats& stats) {
  auto& recs = file.records;
  std::vector<char> first(recs.size());
  std::size_t repeated = 0;
  Taken<Record> out;
  {
    std::unordered_map<std::string_view, bool> seen;  // key: whether counted as repeated
    seen.reserve(recs.size());
    for (std::size_t i = 0; i < recs.size(); ++i) {
      const auto [it, added] = seen.try_emplace(std::string_view(key_of(recs[i])), false);
      first[i] = added;
      if (!added && !it->second) {
        it->second = true;
        ++repeated;
      }
    }
    out.distinct = seen.size();
  }
  if (repeated > 0) {
    log.Warn("Warning: {}: {} keys occur more than once; the first row of each is imported\n",
             source, repeated);
  }
  out.records.reserve(recs.size());
  for (std::size_t i = 0; i < recs.size(); ++i) {
    if (!first[i]) continue;
    if (file.geometry_errors[i].empty()) {
      out.records.push_back(std::move(recs[i]));
      continue;
    }
    if (out.skipped_keys.size() < kSkippedNamed) {
      log.Warn("Warning: {}: skipping record {}: unusable geometry: {}; its stored row is left "
               "as it is\n",
               source, key_of(recs[i]), file.geometry_errors[i]);
    }
    out.skipped_keys.push_back(key_of(recs[i]));
  }
  if (out.skipped_keys.size() > kSkippedNamed) {
    log.Warn("Warning: {}: skipped {} more records with unusable geometry\n", source,
             out.skipped_keys.size() - kSkippedNamed);
  }
  stats.errors += static_cast<std::int64_t>(out.skipped_keys.size());
  return out;
}

// The keys a file holds: those of its records and those of its skipped rows.
template <typename Record>
std::vector<std::string_view> KeysHeld(const std::vector<std::string_view>& record_keys,
                                       const Taken<Record>& taken) {
  std::vector<std::string_view> keys = record_keys;
  keys.insert(keys.end(), taken.skipped_keys.begin(), taken.skipped_keys.end());
  return keys;
}

// What a municipality's file import needs of its layer.
struct MunicipalityFile {
  const sync::TableSql* table = nullptr;
  common::log::Logger log;
  bool fast = false;
  std::size_t batch_size = 1000;
  std::int64_t progress_every = 2000;
  std::string_view what;  // names the rows in messages ("buildings")
  // Whether the opening line names the municipality.
  bool opening_names_kommun = true;
  // Whether the rows carry their municipality, which must then be the file's (or none): a
  // file whose rows name another one is refused before anything is written.
  bool rows_name_kommun = false;
};

// The import of a municipality's file whose rows are taken by key (objekt_identitet; see
// TakeRecords) and whose soft deletion covers the municipality that the file name carries:
// addresses, buildings and properties. query reads the layer; build makes a record of a row,
// the source file name and the municipality code.
template <typename Record, typename Query, typename Build>
Result<Stats> ImportMunicipalityFile(const Context& ctx, database::Pool pool,
                                     const MunicipalityFile& file, const std::string& path,
                                     const Query& query, const Build& build, Stats* partial) {
  const auto start = std::chrono::steady_clock::now();
  Stats stats;
  const std::string source = common::fsutil::Base(path);
  const std::string kommun = KommunKodFromFilename(source);
  if (kommun.empty()) return Errorf("could not extract kommun_kod from filename: {}", source);

  if (file.opening_names_kommun) {
    file.log("Opening {} (kommun={})\n", path, kommun);
  } else {
    file.log("Opening {}\n", path);
  }
  DV_ASSIGN(auto all, ReadRecords<Record>(
                          ctx, path, file.log, file.what, query,
                          [&](const auto& row) { return build(row, source, kommun); }, stats));
  if (file.rows_name_kommun) {
    for (const auto& r : all.records) {
      if (!r.kommunkod.empty() && r.kommunkod != kommun) {
        return Errorf(ErrorKind::kValidation,
                      "{} holds municipality {} by its name, but record {} names municipality {}",
                      source, kommun, r.objekt_identitet, r.kommunkod);
      }
    }
  }
  if (all.records.empty()) return stats;
  const auto taken = TakeRecords(
      std::move(all), [](const Record& r) -> const std::string& { return r.objekt_identitet; },
      file.log, source, stats);
  if (taken.records.empty()) return stats;
  const sync::Records<Record> set(taken.records, &Record::objekt_identitet);
  const auto keys = KeysHeld(set.Keys(), taken);
  sync::RunSpec spec{.table = file.table,
                     .scope = kommun,
                     .fast = file.fast,
                     .batch_size = file.batch_size,
                     .soft_delete = sync::SoftDeleteOfScope(*file.table, kommun, keys, source),
                     .notes = StepNotes(file.log, file.progress_every, true)};
  if (static_cast<std::int64_t>(taken.distinct) < stats.total_records) {
    spec.notes.before_batches = [log = file.log, rows = stats.total_records,
                                 kept = taken.distinct] {
      log("Deduplicated: {} -> {} records\n", rows, kept);
    };
  }
  return sync::Run(ctx, pool, spec, set, stats, start, partial);
}

}  // namespace dv::lantmateriet::importers
