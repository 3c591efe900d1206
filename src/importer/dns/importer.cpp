#include "importer/dns/importer.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <memory>
#include <optional>

#include "common/duration.h"
#include "database/pinned.h"
#include "importer/dns/parse_ahead.h"
#include "importer/dns/paths.h"
#include "importer/dns/store.h"

namespace dv::importer::dns {
namespace {

// Bulk-load settings of the import's connection; reset when the import gives it back.
const std::vector<database::SessionSetting>& FastSettings() {
  static const std::vector<database::SessionSetting> kSettings = {
      {"synchronous_commit", "off"},
      {"work_mem", "'256MB'"},
      {"maintenance_work_mem", "'512MB'"},
      {"statement_timeout", "0"},
      {"idle_in_transaction_session_timeout", "0"},
      {"tcp_keepalives_idle", "60"},
      {"tcp_keepalives_interval", "10"},
      {"tcp_keepalives_count", "6"},
  };
  return kSettings;
}

// Fast mode's closing statistics refresh, after the import or beside its soft deletion.
constexpr std::string_view kAnalyze = "ANALYZE dns.records";

std::string_view SourceName(ZoneSource s) {
  return s == ZoneSource::kTransfer ? "iis_axfr" : "czds";
}

// Whether the live rows are read before the mode is chosen, their number taken from the load
// instead of a count of its own: with --in-memory, when nothing is printed step by step (the
// steps' lines keep their order and timings).
bool LoadFirst(const Job& job) { return job.opt.in_memory && !job.opt.verbose; }

Result<Stats> ChooseFastPath(Job& job) {
  // The load reads every live row with a natural-key hash: those and the few without one are
  // the zone's live rows, so a zone within the limit needs no count, which would scan the
  // zone's rows a second time. A zone that turns out empty or too large for memory drops what
  // was read (and is counted).
  std::optional<Result<LiveRows>> early;
  // The in-memory diff's reading of the file begins beside the load: records are kept until
  // the live rows are there to compare them with. Any other mode drops it.
  std::unique_ptr<ParseAhead> ahead;
  Result<std::int64_t> counted = [&]() -> Result<std::int64_t> {
    // The database-side diff, when no step line shows the number, counts the live rows beside
    // its first pass: the mode needs only to know whether there are any, which the index of
    // live rows answers at once instead of a scan of them all.
    if (!job.opt.in_memory && !job.opt.verbose) {
      DV_ASSIGN(const bool any, AnyLive(job.ctx, job.db.Ex(), job.zone_id));
      return any ? kLiveCountedLater : 0;
    }
    if (!LoadFirst(job)) return CountLive(job.ctx, job.db.Ex(), job.zone_id);
    ahead = std::make_unique<ParseAhead>(job.ctx, job.path, job.zone, job.zone_id,
                                         kParseAheadBytes);
    // The zone's stored record count sizes the table up front (a failure only costs growth).
    auto stored = job.db.Ex().QueryValue<std::int64_t>(
        job.ctx, "SELECT COALESCE(total_records, 0) FROM dns.zones WHERE id = $1",
        {job.zone_id});
    early.emplace(LoadLiveRows(job, kInMemoryLimit, stored.ok() ? *stored : 0));
    if (!early->ok() || (*early)->over_limit) {
      return CountLive(job.ctx, job.db.Ex(), job.zone_id);
    }
    DV_ASSIGN(const std::int64_t rest, CountLiveWithoutHash(job.ctx, job.db.Ex(), job.zone_id));
    return static_cast<std::int64_t>((*early)->existing.size() + (*early)->shared.size()) + rest;
  }();
  DV_ASSIGN_WRAP(const std::int64_t live, std::move(counted), "counting existing records");
  job.live_before = live;
  bool in_memory = job.opt.in_memory;
  if (in_memory && live > kInMemoryLimit) {
    in_memory = false;
    job.Step("Zone too large for in-memory mode ({} records > {} limit), using DB-side\n", live,
             kInMemoryLimit);
  }
  if (!in_memory || live == 0) ahead.reset();
  if (live == 0) {
    job.Step("Initial load mode (no existing records)\n");
    return RunInitialLoad(job);
  }
  if (in_memory) {
    job.Step("In-memory incremental mode ({} existing records)\n", live);
    if (!early) return RunMemoryDiff(job);
    if (!early->ok()) return std::move(*early).error().Wrap("loading existing records");
    // Rows written between the count and the end of the load are none: the zone's lock keeps
    // other imports out, and a live count within the limit means the load read them all.
    return RunMemoryDiff(job, &early->value(), ahead.get());
  }
  job.Step("DB-side incremental mode ({} existing records)\n", live);
  return RunDatabaseDiff(job);
}

}  // namespace

std::string ZoneLockKey(std::string_view zone_name) {
  return "dorvelanth dns.records zone " + std::string(zone_name);
}

Result<std::int64_t> CountLines(const Job& job) {
  if (job.lines_ahead.valid()) {
    auto [lines, err] = job.lines_ahead.get();
    if (!err.ok()) return err.error().Wrap("counting lines");
    return lines;
  }
  const auto t0 = std::chrono::steady_clock::now();
  Status err;
  const std::int64_t lines = CountFileLines(job.path, &err);
  if (!err.ok()) return err.error().Wrap("counting lines");
  job.Step("Zone file has {} lines (counted in {})\n", lines,
           Dur(std::chrono::steady_clock::now() - t0));
  return lines;
}

double Rate(std::int64_t n, std::chrono::steady_clock::duration d) {
  const double s = std::chrono::duration<double>(d).count();
  return s > 0 ? static_cast<double>(n) / s : 0.0;
}

std::string Dur(std::chrono::steady_clock::duration d) {
  return common::FormatDurationMs(std::chrono::duration_cast<common::Duration>(d));
}

DiffWriter::DiffWriter(const Job& job, Stats& stats, std::size_t insert_batch,
                       std::size_t update_batch)
    : job_(job),
      stats_(stats),
      update_batch_(update_batch),
      inserts_(RecordStream(job.ctx, job.db, insert_batch)) {}

Status DiffWriter::Insert(const DnsRecord& r, std::uint32_t serial) {
  DV_TRY(AddRecord(inserts_, r, serial));
  // A full transaction was committed before this row went.
  stats_.inserted += inserts_.Committed() - counted_;
  counted_ = inserts_.Committed();
  return {};
}

Status DiffWriter::Update(DnsRecord r, std::int64_t id, std::uint32_t serial) {
  updates_.push_back(std::move(r));
  ids_.push_back(id);
  return updates_.size() >= update_batch_ ? FlushUpdates(serial) : Status{};
}

Status DiffWriter::Finish(std::uint32_t serial) {
  DV_TRY(FlushInserts());
  DV_TRY(FlushUpdates(serial));
  return FlushInserts();
}

Status DiffWriter::FlushInserts() {
  DV_TRY(inserts_.Commit());
  stats_.inserted += inserts_.Committed() - counted_;
  counted_ = inserts_.Committed();
  return {};
}

Status DiffWriter::FlushUpdates(std::uint32_t serial) {
  if (updates_.empty()) return {};
  DV_TRY(FlushInserts());
  DV_ASSIGN(auto missed, UpdateRecords(job_.ctx, job_.db, updates_, ids_, serial));
  stats_.updated += static_cast<std::int64_t>(updates_.size() - missed.size());
  for (std::size_t i : missed) DV_TRY(Insert(updates_[i], serial));
  updates_.clear();
  ids_.clear();
  return {};
}

// It reads the rows as they stood before the deletion's open chunk, and the deletion changes
// nothing of a row but deleted_at: the statistics differ only in deleted_at's share of NULLs,
// by at most the share of the zone's rows deleted. Up to a twentieth that moves no estimate of
// the statements on these rows from one plan to another; a larger deletion is analyzed after
// it, as before.
bool AnalyzeMayRunBesideDeletion(const Job& job, std::size_t gone) {
  if (!job.opt.fast_mode || job.opt.dry_run || gone == 0) return false;
  return static_cast<std::int64_t>(gone) * 20 <= job.live_before;
}

void AnalyzeOn(const Job& job, database::Executor& db) {
  job.analyzed = true;
  // Its result is ignored, as that of the ANALYZE at the end of the import.
  (void)db.Exec(job.ctx, kAnalyze);
}

bool CanRunBeside(const Job& job) {
  return job.pool != nullptr && job.pool->Options().Allows(2);
}

int DeletionLanes(const Job& job, std::size_t rows, int busy) {
  // Each row of a deletion costs a new row version in every index of the zone's rows, one
  // server process's work: lanes side by side share it out, a thousand rows a lane at least.
  constexpr std::size_t kMostLanes = 4;
  constexpr std::size_t kLaneRows = 1000;
  if (!CanRunBeside(job)) return 1;
  int lanes = static_cast<int>(std::clamp<std::size_t>(rows / kLaneRows, 1, kMostLanes));
  // The import's own connection is the first lane.
  const int max_open = job.pool->Options().max_open;
  if (max_open > 0) lanes = std::min(lanes, std::max(max_open - busy, 1));
  return lanes;
}

std::int64_t ContentPrefix(std::string_view hash) {
  return hash.size() < 16 ? 0 : ContentHashPrefix(hash);
}

Result<Stats> FinishDiff(const Job& job, const std::vector<std::int64_t>& gone, bool complete,
                         std::uint32_t serial, Stats stats, std::optional<std::int64_t> domains) {
  if (!complete) {
    job.Warn("Warning: zone file {} does not end with the zone's closing SOA record; nothing "
             "soft-deleted\n",
             job.path);
  }
  if (job.opt.dry_run) {
    stats.deleted = static_cast<std::int64_t>(gone.size());
  } else if (!gone.empty()) {
    const auto del_start = std::chrono::steady_clock::now();
    job.Step("Soft-deleting {} records...\n", gone.size());
    // The future waits for it on every way out of here.
    std::future<void> analyzing;
    if (AnalyzeMayRunBesideDeletion(job, gone.size()) && CanRunBeside(job)) {
      analyzing = std::async(std::launch::async, [&job] { AnalyzeOn(job, *job.pool); });
    }
    auto n = SoftDeleteInLanes(job.ctx, job.db, job.pool, gone, serial,
                               DeletionLanes(job, gone.size(), analyzing.valid() ? 1 : 0));
    if (!n.ok()) return job.Fail(std::move(n).error().Wrap("soft-deleting"), stats);
    stats.deleted = *n;
    job.Step("Deleted {} records in {}\n", *n, Dur(std::chrono::steady_clock::now() - del_start));
  }
  FinishZoneStats(job, serial, stats, true, true, domains);
  stats.processing_time = job.Elapsed();
  job.Step("Import completed: {} inserted, {} updated, {} unchanged, {} deleted in {} ({:.0f} "
           "rec/sec) | {}\n",
           stats.inserted, stats.updated, stats.unchanged, stats.deleted,
           Dur(stats.processing_time), Rate(stats.total_records, stats.processing_time),
           MemStats());
  return stats;
}

void FinishZoneStats(const Job& job, std::uint32_t serial, const Stats& stats, bool stamped,
                     bool known, std::optional<std::int64_t> domains) {
  if (job.opt.dry_run) return;
  std::optional<LiveAfter> live;
  if (known) {
    live = LiveAfter{.records = job.live_before + stats.inserted - stats.deleted,
                     .changed = stats.inserted > 0 || stats.deleted > 0,
                     .domains = domains};
  }
  Status st = UpdateZoneStats(job.ctx, job.db, job.zone_id, serial, stats, job.Elapsed(), live);
  if (st.ok()) return;
  if (stamped) {
    job.Step("Warning: failed to update zone stats: {}\n", st.error().Message());
  } else {
    job.Say("Warning: failed to update zone stats: {}\n", st.error().Message());
  }
}

Result<Stats> ImportZone(const Context& ctx, database::Pool pool, std::string_view zone_name,
                         const ZoneFile& file, const ImportOptions& options, Stats* partial) {
  const auto start = std::chrono::steady_clock::now();
  if (zone_name.empty()) return Errorf(ErrorKind::kValidation, "zone name is empty");
  if (options.verbose) {
    if (file.source == ZoneSource::kTransfer) {
      common::log::Write(fmt::format("[dns] Importing zone {} from file {} (serial {})\n",
                                     zone_name, file.path, file.serial));
    } else {
      common::log::Write(
          fmt::format("[dns] Parsing zone file {} for zone {}\n", file.path, zone_name));
    }
  }
  // One connection for the whole import: it holds the zone's lock, and in fast mode the
  // bulk-load settings, which so reach every statement of the import and are reset before the
  // connection goes back to the pool.
  const bool fast = options.fast_mode;
  database::PinnedSession db(pool);
  if (fast && options.verbose) common::log::Write("[dns] Enabling fast mode\n");
  if (Status st = db.Pin(ctx, fast ? FastSettings() : std::vector<database::SessionSetting>{});
      !st.ok()) {
    return st.error().Wrap(fast ? "enabling fast mode" : "connecting to database");
  }
  DV_ASSIGN_WRAP(const bool locked,
                 db.TryLock(ctx, ZoneLockKey(zone_name), false),
                 "locking zone");
  if (!locked) {
    return Errorf(ErrorKind::kUnavailable, "zone {} is being imported by another run",
                  zone_name);
  }

  Job job{.ctx = ctx,
          .db = db,
          .zone = std::string(zone_name),
          .path = file.path,
          .opt = options,
          .start = start,
          .partial = partial};
  auto zone_id = options.dry_run ? FindZone(ctx, db, zone_name)
                                 : EnsureZone(ctx, db, zone_name, SourceName(file.source));
  if (!zone_id.ok()) return std::move(zone_id).error().Wrap("ensure zone");
  job.zone_id = *zone_id;

  job.pool = &pool;
  const bool batch_path = file.source == ZoneSource::kService && !fast;
  if (!batch_path && !options.verbose) {
    // Without step lines the count is read only for its failure: taken on a thread of its
    // own, beside the count and load of the zone's rows, it costs no time of its own.
    job.lines_ahead = std::async(std::launch::async, [path = file.path] {
      Status err;
      const std::int64_t lines = CountFileLines(path, &err);
      return std::pair<std::int64_t, Status>(lines, std::move(err));
    });
  }
  Result<Stats> out = batch_path ? RunBatchPath(job) : ChooseFastPath(job);
  if (fast) {
    if (options.verbose) common::log::Write("[dns] Restoring fast mode settings\n");
    if (!options.dry_run && !job.analyzed) (void)db.Ex().Exec(ctx, kAnalyze);
  }
  // The zone's lock goes with the session: giving the connection back discards it.
  return out;
}

}  // namespace dv::importer::dns
