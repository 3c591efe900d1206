#include "importer/bolagsverket/importer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/duration.h"
#include "common/queue/bounded_queue.h"
#include "common/queue/ordered_workers.h"
#include "entity/bvcompany/bvcompany.h"
#include "entity/schema/validate.h"
#include "importer/bolagsverket/check.h"
#include "importer/bolagsverket/parser.h"
#include "importer/bolagsverket/tables.h"
#include "importer/bolagsverket/window.h"
#include "sync/run.h"

namespace dv::importer::bolagsverket {
namespace {

using Clock = std::chrono::steady_clock;

// Batches of a window: enough to keep every lane busy for a while, so the wait at a window's
// end, when the last batches run on fewer lanes, stays small beside the window.
constexpr std::size_t kBatchesPerWindow = 32;
constexpr std::size_t kMinWindow = 16384;
constexpr std::chrono::seconds kProgressEvery{10};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Data rows a reading thread cuts from the file at a time and hands to a worker; bytes of
// them at most, unless a single row is longer.
constexpr std::size_t kPieceRows = 2048;
constexpr std::size_t kPieceBytes = 1 << 20;

// Data rows of the file as read: their fields' values.
struct Piece {
  std::string text;                // the fields' values, one after the other
  std::vector<std::size_t> ends;   // where each field ends in text
  std::vector<std::size_t> counts; // the number of fields of each row

  void Add(const std::vector<std::string_view>& fields) {
    for (const std::string_view f : fields) {
      text.append(f);
      ends.push_back(text.size());
    }
    counts.push_back(fields.size());
  }
  bool Full() const { return counts.size() >= kPieceRows || text.size() >= kPieceBytes; }
  bool Empty() const { return counts.empty(); }
};

// What a worker made of a piece, record by record in file order.
struct Checked {
  struct Item {
    std::string key;                   // NaturalKey()
    std::optional<WindowEntry> entry;  // none: the record cannot be stored
    std::string why;                   // without entry: why not
    std::string debug;                 // without entry: the record's DebugString()
  };
  std::vector<Item> items;
};

// The records of a piece's rows: built, checked and hashed (any thread, several side by side).
Checked CheckPiece(const Parser& parser, const Piece& piece) {
  Checked out;
  out.items.reserve(piece.counts.size());
  std::vector<std::string_view> fields;
  std::string scratch;
  std::size_t field = 0;
  std::size_t start = 0;
  for (const std::size_t count : piece.counts) {
    fields.clear();
    for (std::size_t i = 0; i < count; ++i, ++field) {
      fields.emplace_back(piece.text.data() + start, piece.ends[field] - start);
      start = piece.ends[field];
    }
    const CompanyRecord rec = parser.Build(fields, scratch);
    Checked::Item item;
    if (auto st = CheckRecord(rec); !st.ok()) {
      item.key = rec.NaturalKey();
      item.why = st.error().Message();
      item.debug = rec.DebugString();
    } else {
      item.entry.emplace(MakeEntry(rec, fields));
      item.key = item.entry->key;
    }
    out.items.push_back(std::move(item));
  }
  return out;
}

// What the reading threads hand over: the windows, and once they are done how it ended.
struct Reading {
  explicit Reading(std::size_t window) : window(window) {}

  const std::size_t window;
  common::BoundedQueue<std::vector<WindowEntry>> queue{1};
  std::deque<std::string> keys;  // the natural key of every record read, in file order
  std::atomic<std::int64_t> total{0};
  std::atomic<std::int64_t> errors{0};
  std::atomic<Clock::rep> read_time{0};
  bool complete = false;          // the end of the input was reached
  std::optional<Error> failure;   // what stopped the reading before the end
};

// How the cutting of the file ended; set before the workers are closed.
struct Cut {
  bool complete = false;               // the end of the input was reached
  std::optional<Error> read_failure;   // the source's
  std::optional<Error> stopped;        // the run's context ended
};

// Cuts the file's data rows into pieces for the workers, in order; closes them when done,
// whatever the outcome. The rows read before a failed read go to the workers too.
void CutPieces(const Context& ctx, Parser& parser, Reading& r, Cut& cut,
               common::OrderedWorkers<Checked>& workers) {
  auto submit = [&](Piece piece) {
    return workers.Submit(ctx,
                          [&parser, piece = std::move(piece)] { return CheckPiece(parser, piece); });
  };
  std::vector<std::string_view> fields;
  Piece piece;
  for (;;) {
    const auto t0 = Clock::now();
    auto next = parser.NextFields(fields);
    r.read_time += (Clock::now() - t0).count();
    if (!next.ok() || !*next) {
      if (!piece.Empty()) {
        if (auto st = submit(std::move(piece)); !st.ok()) cut.stopped = std::move(st).error();
      }
      // A failing source keeps failing: the reading stops here.
      if (!next.ok()) {
        cut.read_failure = std::move(next).error();
      } else {
        cut.complete = true;
      }
      break;
    }
    piece.Add(fields);
    if (piece.Full()) {
      if (auto st = submit(std::move(piece)); !st.ok()) {
        cut.stopped = std::move(st).error();
        break;
      }
      piece = Piece();
    }
  }
  workers.Close();
}

// Reads the records, checks them and hands them over window by window; closes the queue when
// done, whatever the outcome. The rows are cut on one thread and made records on others; here
// they are taken back in file order.
void ReadWindows(const Context& ctx, Parser& parser, Reading& r, const common::log::Logger& log) {
  const std::size_t threads = common::WorkerThreads();
  common::OrderedWorkers<Checked> workers(threads, 4 * threads);
  Cut cut;
  std::jthread cutter([&] { CutPieces(ctx, parser, r, cut, workers); });
  std::vector<WindowEntry> window;
  window.reserve(r.window);
  bool stopped = false;
  while (std::optional<Checked> checked = workers.Next()) {
    if (stopped) continue;  // the rest is let go
    for (Checked::Item& item : checked->items) {
      ++r.total;
      r.keys.push_back(std::move(item.key));
      if (!item.entry) {
        ++r.errors;
        log("Error processing {}: {}\n", r.keys.back(), item.why);
        log("Parsed record:\n{}\n", item.debug);
        continue;
      }
      window.push_back(std::move(*item.entry));
      if (window.size() >= r.window) {
        if (auto st = r.queue.Send(ctx, std::move(window)); !st.ok()) {
          r.failure = std::move(st).error();
          stopped = true;
          break;
        }
        window = {};
        window.reserve(r.window);
      }
    }
  }
  cutter.join();
  if (stopped) {
    window.clear();
  } else if (cut.stopped) {
    r.failure = std::move(cut.stopped);
  } else if (cut.read_failure) {
    ++r.errors;
    log("Error parsing record: {}\n", cut.read_failure->Message());
    r.failure = std::move(cut.read_failure);
  } else {
    r.complete = cut.complete;
  }
  // The records read before a failed read are written too.
  if (!window.empty() && !ctx.Done()) {
    if (auto st = r.queue.Send(ctx, std::move(window)); !st.ok()) {
      r.complete = false;
      if (!r.failure) r.failure = std::move(st).error();
    }
  }
  r.queue.Close();
}

// The verbose lines of a run: fast mode, soft deletion, completion.
sync::Notes RunNotes(const common::log::Logger& log, const Reading& reading,
                     std::shared_ptr<bool> dropping_told) {
  sync::Notes n;
  if (!log.Verbose()) return n;
  n.fast_mode_on = [log] {
    log("Enabling fast mode:\n");
    log("  - Setting synchronous_commit=off, work_mem=256MB, maintenance_work_mem=512MB\n");
  };
  // The indexes are dropped when a batch first writes, and made again only then.
  auto creating_told = std::make_shared<bool>(false);
  n.index_changing = [log, dropping_told, creating_told](std::string_view index, bool creating) {
    if (creating) {
      if (!*creating_told) log("  - Recreating indexes (this may take a moment)...\n");
      *creating_told = true;
      log("    Creating {}...\n", index);
    } else if (!*dropping_told) {
      *dropping_told = true;
      log("  - Dropping non-essential indexes for faster inserts\n");
    }
  };
  n.index_failed = [log](std::string_view index, const Error& err, bool creating) {
    log("    Warning: failed to {} index {}: {}\n", creating ? "create" : "drop", index,
        err.Message());
  };
  n.soft_deleting = [log](std::size_t rows) {
    log("Found {} records to soft-delete (in DB but not in source file)\n", rows);
  };
  n.completed = [log, &reading](const Stats& s) {
    if (!reading.complete) return;  // the import fails with the reading's error
    if (s.deleted > 0) log("Soft-deleted {} records not in source file\n", s.deleted);
    const std::int64_t total = reading.total.load();
    const double secs = Seconds(s.processing_time);
    log("Import completed: {} inserted, {} updated, {} unchanged, {} deleted, {} errors in {} "
        "({:.0f} rec/sec)\n",
        s.inserted, s.updated, s.unchanged, s.deleted, s.errors + reading.errors.load(),
        common::FormatDuration(common::RoundDuration(s.processing_time,
                                                     std::chrono::milliseconds(1))),
        secs > 0 ? static_cast<double>(total) / secs : 0.0);
  };
  n.fast_mode_off = [log] { log("Restoring fast mode:\n"); };
  return n;
}

void AddReading(Stats& s, const Reading& r) {
  s.total_records = r.total.load();
  s.errors += r.errors.load();
}

}  // namespace

Result<Stats> CompanyImporter::Import(const Context& ctx, common::ByteSource& source,
                                      std::string_view source_file, Stats* partial) const {
  const auto start = Clock::now();
  const std::string file(source_file);
  {
    const auto& field =
        entity::bvcompany::kFields[static_cast<std::size_t>(entity::bvcompany::FieldIndex::kSourceFile)];
    DV_TRY_WRAP(entity::schema::Validate(field, file), "source file name");
  }
  Parser parser(source);
  DV_TRY_WRAP(parser.ParseHeader(), "parsing header");

  const std::size_t batch = static_cast<std::size_t>(std::max(opts_.batch_size, 1));
  Reading reading(std::max(batch * kBatchesPerWindow, kMinWindow));
  CompanyWindow window(file, parser);
  std::vector<std::string_view> keys;  // the keys read, once the reading is done

  auto [read_ctx, stop_reading] = ctx.WithCancel();
  std::jthread reader([&, read_ctx = read_ctx] { ReadWindows(read_ctx, parser, reading, log_); });

  auto last_progress = Clock::now();
  auto window_start = Clock::now();
  Clock::duration batch_time{0};
  const sync::NextWindow next = [&]() -> Result<bool> {
    batch_time += Clock::now() - window_start;
    auto w = reading.queue.Receive();
    window_start = Clock::now();
    if (!w) {
      keys.assign(reading.keys.begin(), reading.keys.end());
      return false;
    }
    window.Swap(*w);
    return true;
  };

  // Without the whole file read, the keys are not all known: nothing is soft-deleted.
  const sync::SoftDeletion every_missing =
      sync::SoftDeleteOfScope(CompanyTable(), std::nullopt, keys, file);
  sync::RunSpec spec{
      .table = &CompanyTable(),
      .fast = opts_.fast_mode,
      .batch_size = batch,
      .fetch = FetchCompanies(window),
      .soft_delete = {.find = [&](const Context& c, database::Executor& ex)
                          -> Result<std::vector<sync::Candidate>> {
                        if (!reading.complete) return std::vector<sync::Candidate>{};
                        return every_missing.find(c, ex);
                      },
                      .find_known = [&](const sync::KnownRows& known)
                          -> Result<std::vector<sync::Candidate>> {
                        if (!reading.complete) return std::vector<sync::Candidate>{};
                        return every_missing.find_known(known);
                      },
                      .source = file},
      .notes = RunNotes(log_, reading, std::make_shared<bool>(false)),
      // Most companies of a delivery are unchanged: they are compared in memory.
      .in_memory = true,
      .dry_run = opts_.dry_run};
  spec.notes.window_done = [&](const Stats& s) {
    if (!log_.Verbose() || Clock::now() - last_progress <= kProgressEvery) return;
    last_progress = Clock::now();
    const std::int64_t total = reading.total.load();
    const double secs = Seconds(Clock::now() - start);
    log_("Progress: {} records ({:.0f}/sec), parse={:.1f}s, batch={:.1f}s, inserted={}, "
         "updated={}, unchanged={}\n",
         total, secs > 0 ? static_cast<double>(total) / secs : 0.0,
         Seconds(Clock::duration(reading.read_time.load())), Seconds(batch_time), s.inserted,
         s.updated, s.unchanged);
  };

  Stats done;
  auto result = sync::RunWindows(ctx, pool_, spec, window, next, Stats{}, start, &done);
  stop_reading();
  reader.join();
  if (opts_.fast_mode && !opts_.dry_run) {
    log_("  - Running ANALYZE on table\n");
    log_("  - Restoring session settings\n");
  }
  if (!result.ok()) {
    AddReading(done, reading);
    if (partial) *partial = done;
    return std::move(result).error();
  }
  Stats stats = *result;
  AddReading(stats, reading);
  if (!reading.complete) {
    if (partial) *partial = stats;
    if (reading.failure) return *reading.failure;
    return ctx.Err().ok() ? MakeError("reading stopped before the end of the file")
                          : ctx.Err().error();
  }
  return stats;
}

}  // namespace dv::importer::bolagsverket
