#include "importer/scb/importer.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/duration.h"
#include "common/queue/bounded_queue.h"
#include "common/queue/ordered_workers.h"
#include "entity/schema/validate.h"
#include "importer/scb/indexes.h"
#include "importer/scb/rows.h"
#include "importer/scb/table.h"
#include "sync/run.h"

namespace dv::importer::scb {
namespace {

namespace foretag = entity::scbforetag;
using Clock = std::chrono::steady_clock;

// Records refused for their values are named one by one up to this many, then counted.
constexpr std::size_t kNamedRejects = 20;
// Batches of a window: enough to keep every lane busy for a while, so the wait at a window's
// end, when the last batches run on fewer lanes, stays small beside the window.
constexpr std::size_t kBatchesPerWindow = 32;
constexpr std::size_t kMinWindow = 16384;

// Whether the table takes the record's texts as they would be stored: each within its
// column's declared limit (the name's fall-back included), none holding a NUL character.
Status CheckValues(const ForetagRecord& r) {
  for (const auto& c : foretag::kSourceColumns) {
    const auto& field = foretag::kDescriptor.fields[static_cast<std::size_t>(c.field)];
    if (field.kind != entity::schema::Kind::kString) continue;
    std::string_view value = r.*c.text;
    if (c.field == foretag::FieldIndex::kNamn && value.empty()) value = r.foretagsnamn;
    if (value.find('\0') != std::string_view::npos) {
      return Errorf(ErrorKind::kValidation, "{}: contains a NUL character", field.name);
    }
    if (auto st = entity::schema::Validate(field, value); !st.ok()) {
      return std::move(st).error().Wrap(std::string(field.name));
    }
  }
  return {};
}

// The verbose lines of a run, and the warnings it gives whether verbose or not.
sync::Notes RunNotes(const common::log::Logger& log, std::size_t batch_size, Clock::time_point start) {
  sync::Notes n;
  n.fast_mode_on = [log] {
    log("Enabling fast mode:\n");
    log("  - Setting synchronous_commit=off, work_mem=256MB, maintenance_work_mem=512MB\n");
  };
  // The indexes are dropped when a batch first writes, and made again only then.
  auto told = std::make_shared<std::pair<bool, bool>>(false, false);
  n.index_changing = [log, told](std::string_view, bool creating) {
    bool& once = creating ? told->second : told->first;
    if (once) return;
    once = true;
    if (creating) {
      log("  - Recreating indexes (this may take a moment)...\n");
    } else {
      log("  - Dropping non-essential indexes for faster inserts\n");
    }
  };
  n.progress = [log, batch_size, start](std::size_t end, std::size_t total) {
    const std::size_t from = ((end - 1) / batch_size) * batch_size;
    if ((from + batch_size) % 10000 != 0) return;
    const double secs = std::chrono::duration<double>(Clock::now() - start).count();
    const double rate = secs > 0 ? static_cast<double>(end) / secs : 0;
    log("Progress: {}/{} records ({:.0f}/sec, ~{:.0f}s remaining)\n", end, total, rate,
        rate > 0 ? static_cast<double>(total - end) / rate : 0.0);
  };
  n.soft_deleting = [log](std::size_t rows) {
    log("Found {} records to soft-delete (in DB but not in source file)\n", rows);
  };
  n.completed = [log](const Stats& s) {
    if (s.deleted > 0) log("Soft-deleted {} records not in source file\n", s.deleted);
    log("Import completed: {} inserted, {} updated, {} unchanged, {} deleted, {} errors in {}\n",
        s.inserted, s.updated, s.unchanged, s.deleted, s.errors,
        common::FormatDurationMs(s.processing_time));
  };
  n.fast_mode_off = [log] { log("Restoring fast mode:\n"); };
  n.index_failed = [log](std::string_view index, const Error& err, bool creating) {
    log.Warn("Warning: failed to {} index {}: {}\n", creating ? "create" : "drop", index,
             err.Message());
  };
  return n;
}

// The fast mode's indexes that are missing: left dropped by a bulk load that was killed before
// it could put them back. Each is warned about and, unless create is false (a dry run
// changes nothing), made again.
Status RestoreMissingIndexes(const Context& ctx, database::Pool pool,
                             const common::log::Logger& log, bool create) {
  std::vector<std::string> names;
  for (const auto& i : SecondaryIndexes()) names.push_back(i.name);
  DV_ASSIGN(const auto rows,
            pool.Query(ctx,
                       "SELECT n.name FROM unnest($1::text[]) WITH ORDINALITY AS n(name, ord) "
                       "WHERE to_regclass(quote_ident($2) || '.' || quote_ident(n.name)) IS NULL "
                       "ORDER BY n.ord",
                       {names, std::string(foretag::kDefaultSchema)}));
  for (const auto& row : rows) {
    DV_ASSIGN(const std::string name, row.Get<std::string>(0));
    if (!create) {
      log.Warn("Warning: index {} is missing (an earlier bulk load did not finish)\n", name);
      continue;
    }
    log.Warn("Warning: index {} is missing (an earlier bulk load did not finish); re-creating it\n",
             name);
    for (const auto& i : SecondaryIndexes()) {
      if (i.name != name) continue;
      if (auto r = pool.Exec(ctx, i.create); !r.ok()) {
        log.Warn("Warning: failed to create index {}: {}\n", name, r.error().Message());
      }
    }
  }
  return {};
}

// Data lines a reading thread cuts from the file at a time and hands to a worker; bytes of
// them at most, unless a single line is longer.
constexpr std::size_t kPieceLines = 2048;
constexpr std::size_t kPieceBytes = 1 << 20;

// Data lines of the file as read, with their line numbers.
struct Piece {
  std::string text;                // the lines, one after the other
  std::vector<std::size_t> ends;   // where each line ends in text
  std::vector<std::int64_t> lines; // the line number of each

  void Add(std::string_view line, std::int64_t number) {
    text.append(line);
    ends.push_back(text.size());
    lines.push_back(number);
  }
  bool Full() const { return ends.size() >= kPieceLines || text.size() >= kPieceBytes; }
  bool Empty() const { return ends.empty(); }
};

// What a worker made of a piece, line by line in file order.
struct Parsed {
  enum class Kind { kEmptyKey, kRefused, kRecord };
  struct Item {
    Kind kind = Kind::kRecord;
    std::int64_t line = 0;
    std::string key;           // kRefused: the record's key
    std::string why;           // kRefused: what the table would not take
    ForetagRows::Row row{};    // kRecord
  };
  std::vector<Item> items;
};

// The records of a piece's lines: built, checked and hashed (any thread, several side by side).
Parsed ParsePiece(const ForetagReader& reader, const Piece& piece) {
  Parsed out;
  out.items.reserve(piece.ends.size());
  ForetagRecord rec;
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (std::size_t i = 0; i < piece.ends.size(); ++i) {
    const std::string_view line(piece.text.data() + start, piece.ends[i] - start);
    start = piece.ends[i];
    Parsed::Item item;
    item.line = piece.lines[i];
    if (!reader.ParseLine(line, rec, fields)) {
      item.kind = Parsed::Kind::kEmptyKey;
    } else if (auto st = CheckValues(rec); !st.ok()) {
      item.kind = Parsed::Kind::kRefused;
      item.key = rec.pe_org_nr;
      item.why = st.error().Message();
    } else {
      item.row = ForetagRows::MakeRow(rec);
    }
    out.items.push_back(std::move(item));
  }
  return out;
}

// What the reading threads hand over: the windows, and once they are done how it ended.
struct Reading {
  Reading(ByteSource source, std::function<void(std::int64_t)> on_empty_key,
          const std::string& name, std::size_t window)
      : reader(std::move(source)), on_empty_key(std::move(on_empty_key)), name(name),
        window(window) {}

  // The records read and refused so far.
  Stats Counts() const {
    Stats s;
    s.total_records = records.load();
    s.errors = refused.load();
    return s;
  }

  ForetagReader reader;
  const std::function<void(std::int64_t)> on_empty_key;
  const std::string& name;
  const std::size_t window;
  common::BoundedQueue<ForetagRows> queue{1};
  std::deque<std::string> keys;  // every key read, refused ones too, in file order
  std::atomic<std::int64_t> records{0};
  std::atomic<std::int64_t> refused{0};
  std::optional<Error> failure;  // what stopped the reading before the end
  std::optional<Error> read_failure;  // the file's, set before the workers are closed
};

// Cuts the file's data lines into pieces for the workers, in order; closes them when done,
// whatever the outcome. The lines read before a failure go to the workers too.
void CutPieces(const Context& ctx, Reading& r, common::OrderedWorkers<Parsed>& workers) {
  auto submit = [&](Piece piece) {
    return workers.Submit(ctx, [&r, piece = std::move(piece)] { return ParsePiece(r.reader, piece); });
  };
  Piece piece;
  for (;;) {
    std::string_view line;
    auto got = r.reader.NextDataLine(line);
    if (!got.ok()) {
      if (!piece.Empty()) (void)submit(std::move(piece));
      r.read_failure = std::move(got).error();
      break;
    }
    if (!*got) {
      if (!piece.Empty()) {
        if (auto st = submit(std::move(piece)); !st.ok()) r.read_failure = std::move(st).error();
      }
      break;
    }
    piece.Add(line, r.reader.Lines());
    if (piece.Full()) {
      if (auto st = submit(std::move(piece)); !st.ok()) {
        r.read_failure = std::move(st).error();
        break;
      }
      piece = Piece();
    }
  }
  workers.Close();
}

// Reads the records, checks them and hands them over window by window; closes the queue when
// done, whatever the outcome. A read failure keeps the windows before it from being handed
// over only when it comes within the first window. The lines are cut on one thread and made
// records on others; here they are taken back in file order.
void ReadWindows(const Context& ctx, Reading& r, const common::log::Logger& log) {
  const std::size_t threads = common::WorkerThreads();
  common::OrderedWorkers<Parsed> workers(threads, 4 * threads);
  std::jthread cutter([&] { CutPieces(ctx, r, workers); });
  ForetagRows window(r.name);
  window.Reserve(r.window);
  std::optional<Error> failure;
  while (std::optional<Parsed> parsed = workers.Next()) {
    if (failure) continue;  // the rest is let go
    for (Parsed::Item& item : parsed->items) {
      if (item.kind == Parsed::Kind::kEmptyKey) {
        if (r.on_empty_key) r.on_empty_key(item.line);
        continue;
      }
      ++r.records;
      if (item.kind == Parsed::Kind::kRefused) {
        r.keys.push_back(std::move(item.key));
        const auto n = static_cast<std::size_t>(++r.refused);
        if (n <= kNamedRejects) {
          log.Warn("Warning: line {}: record {} not imported: {}\n", item.line, r.keys.back(),
                   item.why);
        }
        continue;
      }
      r.keys.push_back(item.row.key);
      window.Add(std::move(item.row));
      if (window.size() >= r.window) {
        if (auto st = r.queue.Send(ctx, std::move(window)); !st.ok()) {
          failure = std::move(st).error();
          break;
        }
        window = ForetagRows(r.name);
        window.Reserve(r.window);
      }
    }
  }
  cutter.join();
  r.failure = failure ? std::move(failure) : std::move(r.read_failure);
  const auto refused = static_cast<std::size_t>(r.refused.load());
  if (refused > kNamedRejects) {
    log.Warn("Warning: {} more records not imported for their values\n", refused - kNamedRejects);
  }
  if (window.size() > 0 && !r.failure) {
    if (auto st = r.queue.Send(ctx, std::move(window)); !st.ok()) r.failure = std::move(st).error();
  }
  r.queue.Close();
}

}  // namespace

Option WithBatchSize(std::int64_t n) {
  return [n](Options& o) { o.batch_size = n; };
}
Option WithDryRun(bool on) {
  return [on](Options& o) { o.dry_run = on; };
}
Option WithVerbose(bool on) {
  return [on](Options& o) { o.verbose = on; };
}
Option WithFastMode(bool on) {
  return [on](Options& o) { o.fast_mode = on; };
}

ForetagImporter::ForetagImporter(database::Pool db, Options opts)
    : db_(std::move(db)), opts_(opts), log_(opts.verbose) {}

ForetagImporter NewForetagImporter(database::Pool db, std::initializer_list<Option> options) {
  Options opts;
  for (const auto& o : options) o(opts);
  return ForetagImporter(std::move(db), opts);
}

Result<Stats> ForetagImporter::Import(const Context& ctx, ByteSource source,
                                      const std::string& source_name, Stats* partial) const {
  const auto start = Clock::now();
  if (opts_.batch_size < 1) {
    return Errorf(ErrorKind::kValidation, "batch size must be at least 1, got {}",
                  opts_.batch_size);
  }
  const auto batch_size = static_cast<std::size_t>(opts_.batch_size);

  // The file is read on a thread of its own, window by window, while the windows before are
  // written: memory follows the window, not the file.
  Reading reading(std::move(source),
                  [this](std::int64_t line) { log_("Skipping line {}: empty PeOrgNr\n", line); },
                  source_name,
                  std::max(batch_size * kBatchesPerWindow, kMinWindow));
  auto [read_ctx, stop_reading] = ctx.WithCancel();
  std::jthread reader([&, read_ctx = read_ctx] { ReadWindows(read_ctx, reading, log_); });
  // Stops and joins the reading on every way out.
  struct Stop {
    std::function<void()> stop;
    std::jthread& reader;
    ~Stop() {
      stop();
      if (reader.joinable()) reader.join();
    }
  } stop{stop_reading, reader};

  // The first window before anything else: a file that fails to read there changes nothing.
  ForetagRows window(source_name);
  std::optional<ForetagRows> first = reading.queue.Receive();
  if (!first) {
    reader.join();
    if (reading.failure) return reading.failure->Wrap("parsing TSV");
  } else {
    window.Swap(*first);
  }
  const sync::TableSql& table = ForetagTable(batch_size);
  DV_TRY_WRAP(RestoreMissingIndexes(ctx, db_, log_, !opts_.dry_run), "checking indexes");

  if (!first && reading.records.load() == 0) {
    Stats stats = reading.Counts();
    if (opts_.dry_run) return stats;
    // An empty delivery never empties the register.
    database::Pool pool = db_;
    DV_ASSIGN_WRAP(const std::int64_t n,
                   pool.QueryValue<std::int64_t>(
                       ctx, "SELECT count(*) FROM " + table.Table().Quoted() +
                                " WHERE deleted_at IS NULL"),
                   "counting active records");
    if (n > 0) {
      log_.Warn("Warning: {} holds no records; the {} active records are kept (no soft deletion)\n",
                source_name, n);
    }
    stats.processing_time = Clock::now() - start;
    return stats;
  }

  // Every key of the file counts for the soft deletion, the refused ones too; complete once
  // the last window is taken.
  std::vector<std::string_view> keys;
  bool taken = false;  // the first window is in place already
  const sync::NextWindow next = [&]() -> Result<bool> {
    if (!taken) {
      taken = true;
      return true;
    }
    auto w = reading.queue.Receive();
    if (w) {
      window.Swap(*w);
      return true;
    }
    reader.join();
    if (reading.failure) return reading.failure->Wrap("parsing TSV");
    keys.assign(reading.keys.begin(), reading.keys.end());
    log_("Parsed {} records from TSV\n", reading.records.load());
    return false;
  };
  const sync::SoftDeletion every_missing =
      sync::SoftDeleteOfScope(table, std::nullopt, keys, source_name);
  sync::RunSpec spec{.table = &table,
                     .fast = opts_.fast_mode,
                     .batch_size = batch_size,
                     .soft_delete = every_missing,
                     .notes = RunNotes(log_, batch_size, start),
                     // Most enterprises of a delivery are unchanged: compared in memory.
                     .in_memory = true,
                     .dry_run = opts_.dry_run};
  if (opts_.dry_run) spec.notes = {};
  Stats done;
  auto result = sync::RunWindows(ctx, db_, spec, window, next, Stats{}, start, &done);
  const Stats counts = reading.Counts();
  auto add = [&counts](Stats s) {
    s.total_records = counts.total_records;
    s.errors += counts.errors;
    return s;
  };
  if (!result.ok()) {
    if (partial) *partial = add(done);
    return std::move(result).error();
  }
  return add(*result);
}

}  // namespace dv::importer::scb
