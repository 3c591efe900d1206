/*
 * Brings a table in line with records from the API, for either record kind. SyncByPrefix runs the
 * walk on its own thread, takes batches from a bounded queue, stores each through ProcessBatch
 * and, after a complete walk, soft-deletes active rows whose keys were not seen. ImportRecords
 * feeds a ready list through the same ProcessBatch in slices and deletes nothing. Both build a
 * Run, whose set is pointed at one batch at a time, and in fast mode pin its session before the
 * first write. A dry run classifies but changes no rows.
 */
#include "importer/scbimp/importer.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <thread>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/log/log.h"
#include "common/queue/bounded_queue.h"
#include "database/pinned.h"
#include "importer/scbimp/field_check.h"
#include "importer/scbimp/prefixes.h"
#include "importer/scbimp/progress_table.h"
#include "importer/scbimp/response_set.h"
#include "importer/scbimp/tables.h"
#include "scbapi/log.h"
#include "sync/writer.h"

namespace dv::importer::scbimp {

using Clock = std::chrono::steady_clock;

namespace {

// The queue between the walk and the writer: the walk runs at most two batches ahead.
constexpr std::size_t kBatchQueueCapacity = 2;
// How often a verbose run without a progress callback prints its counts.
constexpr auto kVerboseProgressEvery = std::chrono::seconds(10);

// The id is the wall-clock time in whole seconds since the epoch, for example "sync-1700000000".
std::string NewSyncID() {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return fmt::format("sync-{}", secs.count());
}

double PerSecond(std::int64_t n, common::Duration d) {
  const double secs = std::chrono::duration<double>(d).count();
  // A zero duration gives 0 instead of a division by zero; 500 records in 2 seconds give 250.
  return secs > 0 ? static_cast<double>(n) / secs : 0;
}

// Adds only the counts ProcessBatch works out; total_records, deleted and processing_time are kept
// by the callers.
void AddCounts(Stats& to, const Stats& s) {
  to.inserted += s.inserted;
  to.updated += s.updated;
  to.unchanged += s.unchanged;
  to.errors += s.errors;
}

Status CheckStartPrefix(const std::string& p) {
  // An empty prefix passes, since all_of holds for an empty range, and stands for a walk from the
  // default prefixes. A prefix such as "16a" is refused.
  if (!std::all_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return Errorf(ErrorKind::kValidation, "start prefix must be digits only: {:?}", p);
  }
  return {};
}

}  // namespace

const sync::TableSql& ForetagKind::Table() { return ForetagTable(); }
const sync::TableSql& ArbetsstalleKind::Table() { return ArbetsstalleTable(); }

std::vector<std::string> ForetagKind::StartingPrefixes(const std::string& start) {
  return DetermineStartingPrefixes(start, Family::DefaultStartPrefixes());
}
// A given start replaces the defaults altogether: "12" yields a list holding just "12".
std::vector<std::string> ArbetsstalleKind::StartingPrefixes(const std::string& start) {
  return start.empty() ? Family::DefaultStartPrefixes() : std::vector<std::string>{start};
}

void ForetagKind::CheckBatch(const std::vector<Record>& records, bool verbose) {
  if (verbose) PrintViolationSummary(ValidateBatch(records), common::log::Logger(verbose));
}
void ArbetsstalleKind::CheckBatch(const std::vector<Record>& records, bool verbose) {
  if (verbose) {
    PrintArbetstalleViolationSummary(ValidateArbetsstalleBatch(records),
                                     common::log::Logger(verbose));
  }
}

// What one sync or import holds while it runs: the session (pinned with the bulk-load
// settings in fast mode), the engine's writer over the current batch.
template <typename Kind>
struct Importer<Kind>::Run {
  // Members are initialised in the order they are declared, and writer is built from session and
  // set, so it must stay declared after both.
  Run(database::Pool& pool, const std::string& sync_id, bool copy)
      : session(pool), set(Kind::Table(), sync_id), writer(Kind::Table(), session, set, copy) {}
  database::PinnedSession session;
  ResponseSet<Record> set;
  sync::TableWriter writer;
  common::log::Logger log;
  bool writing = true;
};

// The client is kept as a pointer and not owned, so it must outlive the importer. The sync id is
// drawn once here, so all runs of one importer carry the same id.
template <typename Kind>
Importer<Kind>::Importer(database::Pool pool, scbapi::Client& api, ImporterOptions opts)
    : pool_(std::move(pool)), api_(&api), opts_(std::move(opts)), sync_id_(NewSyncID()) {}

template <typename Kind>
Result<Stats> Importer<Kind>::ProcessBatch(const Context& ctx, Run& run,
                                           std::vector<Record>& records, int batch_num) {
  // Repeats go first because rows are classified against what was stored before the batch: a new
  // key standing twice would count as fresh twice. This shortens the caller's records, so a caller
  // that wants the number processed takes the size afterwards.
  for (const auto& key : CollapseRepeats(records)) {
    run.log.Warn("WARNING: {} occurs more than once in batch {}; its last occurrence is kept\n",
                 key, batch_num);
  }
  Kind::CheckBatch(records, opts_.verbose);
  // The set gets a pointer to records, and the indexes in at, in the classification and in the
  // writer calls all refer to it. The vector must therefore stay as it is until the batch is done.
  run.set.Reset(&records);
  std::vector<std::size_t> at(records.size());
  for (std::size_t i = 0; i < at.size(); ++i) at[i] = i;
  DV_ASSIGN_WRAP(const sync::ExistingMap existing, run.writer.FetchByKeys(ctx, at),
                 "fetching existing records");
  const sync::Classified c = sync::Classify(run.set, at, existing, sync::Deleted::kRevive);
  Stats out;
  out.unchanged = c.unchanged;
  out.inserted = static_cast<std::int64_t>(c.fresh.size());
  // A soft-deleted row that comes back counts as updated, although it is written by Insert
  // together with the fresh ones.
  out.updated = static_cast<std::int64_t>(c.changed.size() + c.revive.size());
  // A dry run ends here, after the lookup and the classification, so its counts tell what a real
  // run would have written.
  if (!run.writing) return out;
  if (!c.fresh.empty() || !c.revive.empty()) DV_TRY_WRAP(run.writer.Insert(ctx, c), "bulk insert");
  if (c.changed.empty()) return out;
  Status st = run.writer.Update(ctx, c);
  if (st.ok()) return out;
  // Once the context is done, every single-row retry would fail as well and be miscounted as a
  // refused row, so the batch gives up instead. The same test stands inside the loop for a
  // cancellation that arrives midway.
  if (ctx.Done()) return std::move(st).error().Wrap("bulk update");
  // One row the database refuses must not stop the batch: each row on its own, the refused
  // ones counted as errors.
  for (const auto& entry : c.changed) {
    sync::Classified one;
    one.changed.push_back(entry);
    if (Status row = run.writer.Update(ctx, one); !row.ok()) {
      if (ctx.Done()) return std::move(row).error().Wrap("bulk update");
      run.log.Warn("Error updating {}: {}\n", run.set.Key(entry.first), row.error());
      // The whole changed list was counted as updated above, so a refused row moves from one count
      // to the other: 500 changed rows with 2 refused end as 498 updated and 2 errors.
      --out.updated;
      ++out.errors;
    }
  }
  return out;
}

template <typename Kind>
Result<Stats> Importer<Kind>::SyncByPrefix(const Context& outer, Stats* partial) {
  const auto start = Clock::now();
  const sync::TableSql& table = Kind::Table();
  common::log::Logger log(opts_.verbose, std::string(Kind::kTag));
  log("Starting prefix-based sync (syncID={})\n", sync_id_);
  // The options are checked before a connection is pinned or any stored progress is cleared, so a
  // bad value leaves the database untouched.
  DV_TRY(CheckStartPrefix(opts_.start_prefix));
  if (opts_.max_batches < 0) {
    return Errorf(ErrorKind::kValidation, "max batches must not be negative: {}",
                  opts_.max_batches);
  }
  const bool writing = !opts_.dry_run;
  // A dry run never enters fast mode, as it has nothing to load.
  const bool fast = opts_.fast_mode && writing;

  Run run(pool_, sync_id_, fast);
  run.log = log;
  run.writing = writing;
  // Fast mode holds one connection with the bulk-load settings; they are reset before it goes
  // back to the pool, on every way out.
  struct FastModeOff {
    Run& run;
    const sync::TableSql& table;
    const common::log::Logger& log;
    // Runs on every return, also after a failed or cancelled sync, hence the background context
    // with its own ten-minute limit instead of the outer one. StopProducer is declared later and
    // so destroyed earlier: the walk has ended before ANALYZE starts. Without a pinned session
    // there is nothing to undo.
    ~FastModeOff() {
      if (!run.session.Pinned()) return;
      log("Restoring fast mode settings\n");
      // Refreshes the planner statistics after the load; a failure is passed over.
      (void)run.session.Ex().Exec(Context::Background().WithTimeout(std::chrono::minutes(10)),
                                  "ANALYZE " + table.Table().Quoted());
      run.session.Release();
    }
  } fast_off{run, table, log};
  if (fast) {
    log("Enabling fast mode\n");
    DV_TRY_WRAP(run.session.Pin(outer, table.Desc().fast.settings), "enabling fast mode");
  }
  // Taken after the pinning, so that the progress table and the search for missing rows go through
  // the session as it is set up by then.
  database::Executor& ex = run.session.Ex();

  std::set<std::string> completed;
  // A resumed run reads the prefixes already done and leaves them out of the walk. A fresh writing
  // run clears the list first, so that an older run's prefixes cannot pass for its own; a fresh
  // dry run leaves the stored list alone.
  if (opts_.resume) {
    DV_ASSIGN_WRAP(completed, LoadCompletedPrefixes(outer, ex, Kind::kSyncType),
                   "loading resume state");
    if (!completed.empty()) {
      common::log::Write(fmt::format("[{}] Resume mode: {} prefixes already completed, skipping\n",
                                     scbapi::TimeOfDay(), completed.size()));
    }
  } else if (writing) {
    DV_TRY_WRAP(ClearSyncProgress(outer, ex, Kind::kSyncType), "clearing sync progress");
  }

  scbapi::PrefixFetcher<typename Kind::Family> fetcher(*api_);
  // The total only feeds the progress reports, yet a failed count ends the sync before the walk
  // begins.
  DV_ASSIGN_WRAP(const std::int64_t total, fetcher.CountAll(outer), "counting records");
  if (opts_.progress) opts_.progress(SyncProgress{.total = total});

  scbapi::WalkOptions walk_opts;
  walk_opts.start_prefixes = Kind::StartingPrefixes(opts_.start_prefix);
  walk_opts.limit = opts_.fetch_limit;
  walk_opts.verbose = opts_.verbose;
  // The walk reads this set through a pointer from its own thread, so completed must outlive the
  // producer and stay unchanged while it runs.
  walk_opts.completed = opts_.resume ? &completed : nullptr;
  if (!opts_.start_prefix.empty()) {
    log("Resuming from prefix: {}\n", opts_.start_prefix);
    log("Will process prefixes: [{}]\n", fmt::join(walk_opts.start_prefixes, " "));
  }

  Stats stats;
  // Hands the counts of the batches finished so far to the caller along with the error. Failures
  // before this point return directly and leave partial as it was.
  auto fail = [&](Error e) -> Error {
    if (partial) *partial = stats;
    return e;
  };

  // The walk runs on a thread of its own under a context this sync ends on every way out;
  // it is joined before the sync returns.
  auto [ctx, cancel] = outer.WithCancel();
  common::BoundedQueue<typename Kind::Family::Batch> queue(kBatchQueueCapacity);
  // Written by the producer thread and read here only after the join; it stays empty if the walk
  // ends without giving a result.
  std::optional<Result<scbapi::WalkSummary>> walked;
  std::jthread producer([&, &ctx = ctx] {
    walked.emplace(fetcher.FetchByPrefixAdaptive(ctx, queue, walk_opts));
  });
  // Declared after producer, so its destructor runs first. The thread's own destructor would join
  // without cancelling ctx, and could then wait for good on a walk blocked by a full queue that
  // nobody reads.
  struct StopProducer {
    CancelFunc& cancel;
    std::jthread& producer;
    ~StopProducer() {
      cancel();
      if (producer.joinable()) producer.join();
    }
  } stop{cancel, producer};

  std::unordered_set<std::string> seen;
  bool truncated = false;
  bool stopped_early = false;
  int batches = 0;
  auto last_line = Clock::now();
  while (auto batch = queue.Receive()) {
    // The limit is tested on the batch after the last allowed one, which is then dropped
    // unprocessed. With a limit of 2 and exactly two batches the queue simply ends, stopped_early
    // stays false and the walk counts as complete.
    if (opts_.max_batches > 0 && batches >= opts_.max_batches) {
      stopped_early = true;
      break;
    }
    ++batches;
    truncated = truncated || batch->truncated;
    auto counts = ProcessBatch(ctx, run, batch->records, batch->batch_num);
    if (!counts.ok()) {
      return fail(std::move(counts).error().Wrap(fmt::format("processing batch {}", batch->batch_num)));
    }
    // Taken after ProcessBatch, so a key repeated within the batch counts once.
    const auto n = static_cast<std::int64_t>(batch->records.size());
    stats.total_records += n;
    AddCounts(stats, *counts);
    // Recorded only after the batch has been processed, so a resumed run does not skip a prefix
    // whose batch failed. A batch without a prefix has nothing to record, and a failure to record
    // is only a warning, as the data itself is already handled.
    if (writing && !batch->prefix.empty()) {
      if (Status st = RecordPrefixComplete(ctx, ex, Kind::kSyncType, batch->prefix, n); !st.ok()) {
        common::log::Write(fmt::format("[{}] WARNING: failed to record prefix progress {}: {}\n",
                                       scbapi::TimeOfDay(), batch->prefix, st.error()));
      }
    }
    // Keys of rows the database refused are included too: the register still holds them, so they
    // must not look gone below.
    for (const auto& r : batch->records) seen.insert(r.NaturalKey());
    const auto elapsed = Clock::now() - start;
    const double rate = PerSecond(stats.total_records, elapsed);
    if (opts_.progress) {
      opts_.progress(SyncProgress{.total = total,
                                  .fetched = stats.total_records,
                                  .inserted = stats.inserted,
                                  .updated = stats.updated,
                                  .unchanged = stats.unchanged,
                                  .batch_num = batch->batch_num,
                                  .elapsed = elapsed,
                                  .records_rate = rate});
    }
    if (opts_.verbose && Clock::now() - last_line > kVerboseProgressEvery) {
      log("Progress: {} records ({:.0f}/sec), inserted={}, updated={}, unchanged={}\n",
          stats.total_records, rate, stats.inserted, stats.updated, stats.unchanged);
      last_line = Clock::now();
    }
  }
  if (stopped_early) {
    log("Stopping after {} batches (--max-batches)\n", opts_.max_batches);
    // The walk may be waiting for room in the queue, so it has to be cancelled before the join.
    // This ends ctx as well, which is fine because the soft deletion that would use it is ruled
    // out by stopped_early.
    cancel();
  }
  producer.join();
  // After an early stop the walk's result is ignored, since the cancellation itself may have made
  // it fail. Otherwise a failed walk must end the sync here: its missing keys would look like
  // deleted records.
  if (!stopped_early) {
    if (!walked || !walked->ok()) {
      Error e = walked ? walked->error() : MakeError("the walk ended without a result");
      return fail(std::move(e).Wrap("fetching data"));
    }
    truncated = truncated || !(*walked)->truncated_prefixes.empty();
  }

  // Only a walk that saw the whole register may take an unseen row for one gone from it.
  const bool full = writing && opts_.start_prefix.empty() && !opts_.resume && !stopped_early &&
                    !truncated;
  // Each condition stands for keys that never reached seen. A resumed run, for instance, skips the
  // prefixes finished earlier, and their rows would all be taken for missing.
  if (!full) {
    if (!opts_.start_prefix.empty()) log("Skipping soft-delete (using custom start prefix)\n");
    if (writing && stopped_early) log("Skipping soft-delete (stopped after --max-batches)\n");
    if (writing && truncated) {
      log.Warn("Skipping soft-delete: a prefix held more records than one fetch returns\n");
    }
  } else {
    const auto del_start = Clock::now();
    // These are views of the strings owned by seen, which must keep its elements until the search
    // is over.
    const std::unordered_set<std::string_view> seen_keys(seen.begin(), seen.end());
    // The callback reads the key at index 1 of each row, so it depends on the column order of
    // SelectScopeKeys.
    auto cands = sync::MissingRows(ctx, ex, table.SelectScopeKeys(), {}, seen_keys,
                                   [](const database::Row& row) { return row.Get<std::string>(1); });
    if (!cands.ok()) return fail(std::move(cands).error().Wrap("soft-deleting missing records"));
    if (seen.empty() && !cands->empty()) {
      // A register that answers with nothing at all is far likelier broken than emptied.
      log.Warn("WARNING: the walk returned no records while {} rows are active; nothing is "
               "soft-deleted\n",
               cands->size());
    } else {
      // The carriage return and the escape sequence clear the current terminal line; with no line
      // feed at the end, the closing message overwrites this one.
      common::log::Write(fmt::format("\r\33[KDetecting deleted records ({} keys)...", seen.size()));
      if (!cands->empty()) {
        log("Found {} records to soft-delete\n", cands->size());
        auto deleted = run.writer.SoftDelete(ctx, *cands, database::Param(sync_id_));
        if (!deleted.ok()) {
          return fail(std::move(deleted).error().Wrap("soft-deleting missing records"));
        }
        stats.deleted = *deleted;
      }
      common::log::Write(fmt::format("\r\33[KDeleted records: {} (took {})\n", stats.deleted,
                                     common::FormatDurationMs(Clock::now() - del_start)));
    }
  }

  stats.processing_time = Clock::now() - start;
  log("Sync completed: {} inserted, {} updated, {} unchanged, {} deleted, {} errors in {} "
      "({:.0f} rec/sec)\n",
      stats.inserted, stats.updated, stats.unchanged, stats.deleted, stats.errors,
      common::FormatDurationMs(stats.processing_time),
      PerSecond(stats.total_records, stats.processing_time));
  return stats;
}

template <typename Kind>
Result<Stats> Importer<Kind>::ImportRecords(const Context& ctx, std::vector<Record> records,
                                            Stats* partial) {
  // A batch size of 0 would keep the loop below from ever advancing.
  if (opts_.batch_size < 1) {
    return Errorf(ErrorKind::kValidation, "batch size must be at least 1, got {}",
                  opts_.batch_size);
  }
  // Returns before a session is set up, so an empty list costs no connection.
  if (records.empty()) return Stats{};
  const auto start = Clock::now();
  common::log::Logger log(opts_.verbose, std::string(Kind::kTag));
  log("Importing {} records\n", records.size());
  const bool writing = !opts_.dry_run;
  const bool fast = opts_.fast_mode && writing;
  Run run(pool_, sync_id_, fast);
  run.log = log;
  run.writing = writing;
  if (fast) {
    log("Enabling fast mode\n");
    DV_TRY_WRAP(run.session.Pin(ctx, Kind::Table().Desc().fast.settings), "enabling fast mode");
  }
  Stats stats;
  // Keeps the first failure until after the loop, so that the pinned session is released before
  // the error is returned.
  Status st;
  // With 2500 records and a batch size of 1000 the slices are 0 to 1000, 1000 to 2000 and 2000 to
  // 2500.
  for (std::size_t from = 0; from < records.size() && st.ok(); from += opts_.batch_size) {
    const std::size_t to = std::min(records.size(), from + opts_.batch_size);
    // The strings are moved out of records, which is this function's own copy, so its elements
    // must not be read again after their slice is made.
    std::vector<Record> slice(std::make_move_iterator(records.begin() + from),
                              std::make_move_iterator(records.begin() + to));
    // The walk's records arrive trimmed; these are trimmed alike, so that a record's hash is
    // the same whichever way it came.
    for (auto& r : slice) r.TrimStrings();
    auto counts = ProcessBatch(ctx, run, slice, 0);
    if (!counts.ok()) {
      st = std::move(counts).error().Wrap("processing batch");
      break;
    }
    stats.total_records += static_cast<std::int64_t>(slice.size());
    AddCounts(stats, *counts);
  }
  if (run.session.Pinned()) {
    log("Restoring fast mode settings\n");
    run.session.Release();
  }
  if (!st.ok()) {
    // The counts cover the slices completed before the failing one.
    if (partial) *partial = stats;
    return st.error();
  }
  stats.processing_time = Clock::now() - start;
  log("Import completed: {} inserted, {} updated, {} unchanged, {} errors in {}\n", stats.inserted,
      stats.updated, stats.unchanged, stats.errors, common::FormatDurationMs(stats.processing_time));
  return stats;
}

// The member definitions are in this source file and not in the header, so each kind used
// elsewhere needs its own instantiation here; without one the program fails to link.
template class Importer<ForetagKind>;
template class Importer<ArbetsstalleKind>;

}  // namespace dv::importer::scbimp
