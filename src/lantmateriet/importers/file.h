// What the land-survey importers share around the sync engine: reading a GeoPackage layer
// into records, the step lines they print along a run, and the import of a municipality's
// file whose soft deletion covers the municipality its name carries.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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
#include "sync/ahead.h"
#include "sync/firsts.h"
#include "sync/lean.h"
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

// Which rows an import takes of a file's rows.
struct Firsts {
  std::vector<std::size_t> taken;         // to import: the first row of each key, in order
  std::vector<std::string> skipped_keys;  // of first rows left out for their geometry
  std::size_t distinct = 0;               // keys in the file
};

// Takes of each key its first row in the file: a key repeated in the file is warned about
// once, with the number of such keys, so that a file imports the same however often it runs.
// A first row whose geometry cannot be taken is left out: warned about with its key, counted
// in Errors, and its key kept among the file's (skipped_keys), so that its stored row is
// neither changed nor soft-deleted. key_of(i) gives row i's key (a reference into it),
// geometry_error(i) why its geometry cannot be taken ("" when it can).
template <typename KeyOf, typename GeometryError>
Firsts TakeFirsts(std::size_t n, const KeyOf& key_of, const GeometryError& geometry_error,
                  const common::log::Logger& log, std::string_view source, Stats& stats) {
  std::vector<char> first;
  Firsts out;
  out.distinct = sync::MarkFirsts(n, key_of, first);
  const auto repeated = static_cast<std::size_t>(
      std::count(first.begin(), first.end(), sync::kRepeatedKey));
  if (repeated > 0) {
    log.Warn("Warning: {}: {} keys occur more than once; the first row of each is imported\n",
             source, repeated);
  }
  out.taken.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (!first[i]) continue;
    const std::string_view error = geometry_error(i);
    if (error.empty()) {
      out.taken.push_back(i);
      continue;
    }
    if (out.skipped_keys.size() < kSkippedNamed) {
      log.Warn("Warning: {}: skipping record {}: unusable geometry: {}; its stored row is left "
               "as it is\n",
               source, key_of(i), error);
    }
    out.skipped_keys.emplace_back(key_of(i));
  }
  if (out.skipped_keys.size() > kSkippedNamed) {
    log.Warn("Warning: {}: skipped {} more records with unusable geometry\n", source,
             out.skipped_keys.size() - kSkippedNamed);
  }
  stats.errors += static_cast<std::int64_t>(out.skipped_keys.size());
  return out;
}

// TakeFirsts over a file's records; key_of gives a record's key (a reference into it).
template <typename Record, typename KeyOf>
Taken<Record> TakeRecords(FileRecords<Record>&& file, const KeyOf& key_of,
                          const common::log::Logger& log, std::string_view source, Stats& stats) {
  auto& recs = file.records;
  Firsts firsts = TakeFirsts(
      recs.size(), [&](std::size_t i) -> decltype(auto) { return key_of(recs[i]); },
      [&](std::size_t i) { return std::string_view(file.geometry_errors[i]); }, log, source,
      stats);
  Taken<Record> out;
  out.records.reserve(firsts.taken.size());
  for (std::size_t i : firsts.taken) out.records.push_back(std::move(recs[i]));
  out.skipped_keys = std::move(firsts.skipped_keys);
  out.distinct = firsts.distinct;
  return out;
}

// The keys a file holds: those of its records and those of its skipped rows.
inline std::vector<std::string_view> KeysHeld(const std::vector<std::string_view>& record_keys,
                                              const std::vector<std::string>& skipped_keys) {
  std::vector<std::string_view> keys = record_keys;
  keys.insert(keys.end(), skipped_keys.begin(), skipped_keys.end());
  return keys;
}
template <typename Record>
std::vector<std::string_view> KeysHeld(const std::vector<std::string_view>& record_keys,
                                       const Taken<Record>& taken) {
  return KeysHeld(record_keys, taken.skipped_keys);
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

// Readers of one file for building the records of the rows a run writes, one per lane at a
// time, opened as lanes first ask.
class ReaderPool {
 public:
  explicit ReaderPool(std::string path) : path_(std::move(path)) {}

  // Runs use(reader) on a reader no other caller holds meanwhile.
  template <typename Use>
  auto With(const Use& use) -> decltype(use(std::declval<const gpkg::Reader&>())) {
    std::unique_ptr<gpkg::Reader> reader;
    {
      std::lock_guard lock(mu_);
      if (!free_.empty()) {
        reader = std::move(free_.back());
        free_.pop_back();
      }
    }
    if (!reader) {
      DV_ASSIGN_WRAP(auto opened, gpkg::Reader::Open(path_), "opening GeoPackage");
      reader = std::make_unique<gpkg::Reader>(std::move(opened));
    }
    auto result = use(std::as_const(*reader));
    std::lock_guard lock(mu_);
    free_.push_back(std::move(reader));
    return result;
  }

 private:
  std::string path_;
  std::mutex mu_;
  std::vector<std::unique_ptr<gpkg::Reader>> free_;
};

// The import of a municipality's file whose rows are taken by key (objekt_identitet; see
// TakeFirsts) and whose soft deletion covers the municipality that the file name carries:
// addresses, buildings and properties. The file is read row by row, each row's record made
// in a buffer of its reading thread's and kept only as its key, content hash and row id (see
// sync/lean.h); the records of the rows a batch writes are made again from the file then.
// scan(reader, ctx, visit) reads the layer (gpkg::Reader::ScanAddresses...), at(reader, ctx,
// rowids) gives the rows of row ids (gpkg::Reader::AddressesAt...), fill(record, row, source,
// municipality code) makes a row's record.
template <typename Record, typename Row, typename Scan, typename At, typename Fill>
Result<Stats> ImportMunicipalityFile(const Context& ctx, database::Pool pool,
                                     const MunicipalityFile& file, const std::string& path,
                                     const Scan& scan, const At& at, const Fill& fill,
                                     Stats* partial) {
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
  // What one part of the layer leaves of its rows.
  struct Part {
    Record record;  // the buffer each row's record is made in
    sync::LeanRows rows;
    std::vector<std::pair<std::size_t, std::string>> geometry_errors;  // by row of the part
    // The part's first row naming another municipality: its key and the municipality.
    std::optional<std::pair<std::string, std::string>> other_kommun;
  };
  std::vector<Part> parts(gpkg::kScanParts);
  const sync::Notes notes = StepNotes(file.log, file.progress_every, true);
  // The municipality's lock and stored rows are taken while the file is read.
  std::optional<sync::StoredRowsAhead> ahead;
  if (sync::StoredRowsAhead::Fits(pool)) {
    ahead.emplace(ctx, pool, *file.table, kommun, notes.waiting);
  }
  {
    DV_ASSIGN_WRAP(auto reader, gpkg::Reader::Open(path), "opening GeoPackage");
    const auto visit = [&](std::size_t p, std::int64_t rowid, const Row& row) -> Status {
      Part& part = parts[p];
      Record& r = part.record;
      fill(r, row, source, kommun);
      if (!row.geometry_error.empty()) {
        part.geometry_errors.emplace_back(part.rows.size(), row.geometry_error);
      }
      if constexpr (requires { r.kommunkod; }) {
        if (file.rows_name_kommun && !part.other_kommun && !r.kommunkod.empty() &&
            r.kommunkod != kommun) {
          part.other_kommun.emplace(r.objekt_identitet, r.kommunkod);
        }
      }
      // The hash is made anew for the next row: it moves.
      part.rows.Add({r.objekt_identitet, std::move(r.content_hash), rowid});
      return {};
    };
    DV_TRY_WRAP(scan(reader, ctx, visit), fmt::format("querying {}", file.what));
  }
  std::size_t total = 0;
  for (const Part& part : parts) total += part.rows.size();
  stats.total_records = static_cast<std::int64_t>(total);
  file.log("Read {} {} from GeoPackage\n", total, file.what);
  for (const Part& part : parts) {
    if (part.other_kommun) {
      return Errorf(ErrorKind::kValidation,
                    "{} holds municipality {} by its name, but record {} names municipality {}",
                    source, kommun, part.other_kommun->first, part.other_kommun->second);
    }
  }
  if (total == 0) return stats;
  sync::LeanRows rows;
  std::vector<std::string> geometry_errors;  // "" for most rows; none when no row has one
  for (Part& part : parts) {
    for (auto& [i, error] : part.geometry_errors) {
      geometry_errors.resize(total);
      geometry_errors[rows.size() + i] = std::move(error);
    }
    rows.Append(std::move(part.rows));
    part = Part{};
  }
  parts = {};
  Firsts firsts = TakeFirsts(
      rows.size(), [&](std::size_t i) -> const std::string& { return rows[i].key; },
      [&](std::size_t i) {
        return geometry_errors.empty() ? std::string_view() : std::string_view(geometry_errors[i]);
      },
      file.log, source, stats);
  geometry_errors = {};
  if (firsts.taken.empty()) return stats;
  if (firsts.taken.size() < rows.size()) {
    sync::LeanRows kept;
    for (std::size_t i : firsts.taken) kept.Add(std::move(rows[i]));
    rows = std::move(kept);
  }
  ReaderPool readers(path);
  const sync::LeanRecords<Record> set(
      std::move(rows),
      [&](const Context& c,
          const std::vector<std::int64_t>& rowids) -> Result<std::vector<Record>> {
        return readers.With([&](const gpkg::Reader& reader) -> Result<std::vector<Record>> {
          DV_ASSIGN_WRAP(auto file_rows, at(reader, c, rowids), "reading " + source);
          std::vector<Record> out(file_rows.size());
          for (std::size_t i = 0; i < file_rows.size(); ++i) {
            fill(out[i], file_rows[i], source, kommun);
          }
          return out;
        });
      });
  const auto record_keys = set.Keys();
  const auto keys = KeysHeld(record_keys, firsts.skipped_keys);
  sync::RunSpec spec{.table = file.table,
                     .scope = kommun,
                     .fast = file.fast,
                     .batch_size = file.batch_size,
                     // The database mostly shares the machine's processors: as many lanes as
                     // there are of them, rather than some queueing for them.
                     .lanes = sync::CoreLanes(),
                     .soft_delete = sync::SoftDeleteOfScope(*file.table, kommun, keys, source),
                     .notes = notes,
                     // The municipality's stored keys and hashes, read in one stream: an
                     // unchanged row costs no statement.
                     .in_memory = true,
                     .ahead = ahead ? &*ahead : nullptr};
  if (static_cast<std::int64_t>(firsts.distinct) < stats.total_records) {
    spec.notes.before_batches = [log = file.log, rows = stats.total_records,
                                 kept = firsts.distinct] {
      log("Deduplicated: {} -> {} records\n", rows, kept);
    };
  }
  return sync::Run(ctx, pool, spec, set, stats, start, partial);
}

}  // namespace dv::lantmateriet::importers
