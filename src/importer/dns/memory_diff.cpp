// In-memory diff: the natural-key hash, row id and content-hash prefix of every live row of
// the zone in one compact table, the file read once against it. New records go by COPY as they
// are met, in transactions of 500,000; changed ones through in-place updates with change rows
// in batches of 100,000; live rows the file no longer holds are soft-deleted once the file is
// read to its closing SOA.
#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <mutex>
#include <optional>
#include <thread>

#include "dns/czds/zonefile.h"
#include "importer/dns/hash_table.h"
#include "importer/dns/paths.h"
#include "importer/dns/repeats.h"
#include "importer/dns/store.h"

namespace dv::importer::dns {
namespace {

constexpr std::size_t kInsertBatch = 500000;
constexpr std::size_t kUpdateBatch = 100000;
// Rows a load beside the file's reading gathers before it takes the table's lock to add them.
constexpr std::size_t kLoadRun = 4096;
// Records of the file held while the live rows are still loading (each waiting for its row,
// or a changed record waiting to be written): past this many, the reading waits for the load.
constexpr std::size_t kHeldLimit = 65536;

// One signed decimal number of a COPY line, up to the next tab or line end.
bool ParseNumber(std::string_view& rest, std::int64_t& out) {
  const char* end = rest.data() + rest.size();
  auto [p, ec] = std::from_chars(rest.data(), end, out);
  if (ec != std::errc() || p == rest.data()) return false;
  rest.remove_prefix(static_cast<std::size_t>(p - rest.data()));
  return true;
}

// "id TAB nk_hash TAB hash-prefix LF", as the load's COPY writes a live row.
bool ParseLiveRow(std::string_view line, std::int64_t& id, std::int64_t& nk,
                  std::string_view& hash) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (!ParseNumber(line, id) || !line.starts_with('\t')) return false;
  line.remove_prefix(1);
  if (!ParseNumber(line, nk) || !line.starts_with('\t')) return false;
  line.remove_prefix(1);
  hash = line;
  return true;
}

}  // namespace

namespace {

// The lock on the live rows' table while a load beside the file's reading fills it.
struct TableGuard {
  std::mutex mu;
  std::atomic<bool> busy{false};  // the load wants the lock or holds it
};

// Marks a load's stop at its limit, told apart from a real failure.
const Error& OverLimit() {
  static const Error kOver = MakeError("zone too large for memory");
  return kOver;
}

// Reads the zone's live rows with a natural-key hash into out by COPY on ex (a transaction
// that sees one snapshot), then counts those without one. With guard, rows go into the table
// in runs under its lock, so that another thread may look rows up meanwhile; its flag says
// that the load wants the lock or holds it, for that thread to keep off. Stops once more
// than limit rows are read (out.over_limit).
Status ReadLiveRows(const Job& job, database::Executor& ex, LiveRows& out, std::int64_t limit,
                    TableGuard* guard) {
  // A plain scan gains nothing from compiling its filter, which costs more than it saves.
  DV_TRY(ex.Exec(job.ctx, "SET LOCAL jit = off"));
  std::vector<std::array<std::int64_t, 3>> run;
  const std::size_t run_size = guard == nullptr ? 1 : kLoadRun;
  run.reserve(run_size);
  auto add_run = [&]() -> Status {
    std::unique_lock<std::mutex> lock;
    if (guard != nullptr) {
      guard->busy.store(true);
      lock = std::unique_lock<std::mutex>(guard->mu);
    }
    struct Leave {
      TableGuard* guard;
      ~Leave() {
        if (guard != nullptr) guard->busy.store(false);
      }
    } leave{guard};
    for (const auto& [id, nk, prefix] : run) {
      if (!out.existing.Insert(static_cast<std::uint64_t>(nk), id, prefix)) {
        out.shared.push_back(nk);
        // The oldest row stands for the hash, unless the file already claimed the one that
        // does (its id negated): the diff keeps the row it compared.
        auto e = out.existing.Find(static_cast<std::uint64_t>(nk));
        if (id < *e.first) {
          *e.first = id;
          *e.second = prefix;
        }
      }
      if (static_cast<std::int64_t>(out.existing.size() + out.shared.size()) > limit) {
        out.over_limit = true;
        return OverLimit();
      }
    }
    run.clear();
    return {};
  };
  // By COPY: a row per line costs far less than a row per result; the first 16 digits of the
  // content hash are all the comparison reads of it.
  Status st = ex.CopyOut(
      job.ctx,
      fmt::format("COPY (SELECT id, nk_hash, left(content_hash, 16) FROM dns.records WHERE "
                  "zone_id = {} AND deleted_at IS NULL AND nk_hash IS NOT NULL) TO STDOUT",
                  job.zone_id),
      [&](std::string_view line) -> Status {
        std::int64_t id = 0, nk = 0;
        std::string_view hash;
        if (!ParseLiveRow(line, id, nk, hash)) {
          return Errorf("unexpected row from the database: {}", line.substr(0, 80));
        }
        run.push_back({id, nk, ContentPrefix(hash)});
        return run.size() < run_size ? Status{} : add_run();
      });
  if (st.ok()) st = add_run();
  if (out.over_limit) return {};
  DV_TRY(std::move(st));
  // Live rows without a hash, which no diff reads: the partial index of live rows holds them.
  DV_ASSIGN(out.without_hash,
            ex.QueryValue<std::int64_t>(
                job.ctx,
                "SELECT count(*) FROM dns.records WHERE zone_id = $1 AND deleted_at IS NULL AND "
                "nk_hash IS NULL",
                {job.zone_id}));
  return {};
}

// A snapshot transaction: REPEATABLE READ, read only.
Result<database::Tx> SnapshotTx(const Context& ctx, database::PinnedSession& db) {
  DV_ASSIGN(auto tx, db.Begin(ctx));
  DV_TRY(tx.Exec(ctx, "SET TRANSACTION ISOLATION LEVEL REPEATABLE READ, READ ONLY"));
  return tx;
}

}  // namespace

Result<LiveRows> LoadLiveRows(const Job& job, std::int64_t limit, std::int64_t expected) {
  const auto start = std::chrono::steady_clock::now();
  LiveRows out;
  out.existing.Reserve(static_cast<std::size_t>(std::clamp<std::int64_t>(expected, 0, limit)));
  DV_ASSIGN(auto tx, SnapshotTx(job.ctx, job.db));
  DV_TRY(ReadLiveRows(job, tx, out, limit, nullptr));
  (void)tx.Commit();
  out.took = std::chrono::steady_clock::now() - start;
  return out;
}

// The zone's live rows read on the import's connection by a thread of their own while the
// file is read. The diff writes nothing until the load has ended (the records it would write
// are held), so the connection is the load's alone meanwhile.
class LiveLoad {
 public:
  LiveLoad(const Job& job, std::int64_t limit, std::int64_t expected) {
    auto [ctx, cancel] = job.ctx.WithCancel();
    ctx_ = std::move(ctx);
    cancel_ = std::move(cancel);
    // Sized before the reading starts, which meanwhile could only hold its records.
    rows_.existing.Reserve(
        static_cast<std::size_t>(std::clamp<std::int64_t>(expected, 0, limit)));
    thread_ = std::thread([this, &job, limit] {
      const auto start = std::chrono::steady_clock::now();
      Job mine{.ctx = ctx_, .db = job.db, .zone = job.zone, .zone_id = job.zone_id,
               .path = job.path, .opt = job.opt, .start = job.start};
      status_ = [&]() -> Status {
        DV_ASSIGN(auto tx, SnapshotTx(ctx_, job.db));
        DV_TRY(ReadLiveRows(mine, tx, rows_, limit, &guard_));
        (void)tx.Commit();
        return {};
      }();
      rows_.took = std::chrono::steady_clock::now() - start;
      {
        std::lock_guard lock(guard_.mu);
        done_.store(true, std::memory_order_release);
      }
    });
  }
  LiveLoad(const LiveLoad&) = delete;
  LiveLoad& operator=(const LiveLoad&) = delete;
  ~LiveLoad() {
    if (thread_.joinable()) {
      if (!done_.load(std::memory_order_acquire)) cancel_();
      thread_.join();
    }
  }

  // Whether the load has ended; from then on its rows are the diff's alone.
  bool Done() const { return done_.load(std::memory_order_acquire); }
  // Waits for the load's end; its outcome (a load stopped at its limit is no failure).
  Status Wait() {
    if (thread_.joinable()) thread_.join();
    return status_;
  }
  // Guards the rows until the load has ended.
  TableGuard& Guard() { return guard_; }
  LiveRows& Rows() { return rows_; }

 private:
  Context ctx_;
  CancelFunc cancel_;
  LiveRows rows_;
  Status status_;
  TableGuard guard_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

namespace {

// A record of the file held while the live rows load: waiting for its row (row 0), or found
// changed, waiting to be written over row `row`.
struct Held {
  ::dv::dns::czds::ParsedRecord parsed;
  RecordIdentity id;
  std::int64_t row = 0;
};

// The diff. With `loading`, the live rows are read while the file is: the records whose row
// the load has given are compared at once, the others are held, in order, until it ends; a
// zone that turns out empty or too large for memory gives nullopt (nothing written).
Result<std::optional<Stats>> Diff(const Job& job, LiveRows* preloaded, LiveLoad* loading) {
  Stats stats;
  job.Step("Memory at start: {}\n", MemStats());
  // Beside a load (no progress lines) the count is waited for only before the first write, so
  // the reading starts at once; a count that fails still stops the import with nothing written.
  std::int64_t lines = 0;
  if (loading == nullptr) {
    DV_ASSIGN(lines, CountLines(job));
  }

  job.Step("Loading existing records into memory...\n");
  LiveRows local;
  LiveRows& rows = loading != nullptr ? loading->Rows() : local;
  if (preloaded != nullptr) {
    local = std::move(*preloaded);
  } else if (loading == nullptr) {
    auto loaded = LoadLiveRows(job, kInMemoryLimit, job.live_before);
    if (!loaded.ok()) return std::move(loaded).error().Wrap("loading existing records");
    local = std::move(*loaded);
  }
  // Row id (negated once the file holds the record) and content-hash prefix by natural-key
  // hash.
  HashIndex64& existing = rows.existing;
  std::vector<std::int64_t>& shared = rows.shared;
  job.Step("Loaded {} existing records (~{}MB) in {} | {}\n", existing.size(),
           existing.Bytes() / 1048576, Dur(rows.took), MemStats());

  const auto cmp_start = std::chrono::steady_clock::now();
  auto last_detail = cmp_start;
  HashSet64 seen;  // hashes of new records met so far
  // Domains of every record read: once the file is read to its end, the zone's live rows are
  // its records, and the rows without a natural-key hash that no diff touches.
  HashSet64 domains;
  Repeats repeats;
  DiffWriter writer(job, stats, kInsertBatch, kUpdateBatch);
  std::int64_t pending_inserts = 0, pending_updates = 0;  // dry run: counted, not kept
  std::int64_t read = 0, last_pct = -1;
  ZoneEnd end(job.zone);

  auto progress = [&] {
    if (!job.opt.verbose || lines <= 0) return;
    const std::int64_t pct = read * 100 / lines;
    if (pct == last_pct) return;
    last_pct = pct;
    const auto now = std::chrono::steady_clock::now();
    std::string text = fmt::format(
        "[{}] {:3}% Comparing: {}k/{}k ({:.0f} rec/s) [+{} ~{} ={}]", Bar(pct), pct, read / 1000,
        lines / 1000, Rate(read, now - cmp_start), writer.Inserting() + pending_inserts,
        stats.updated + pending_updates, stats.unchanged);
    if (pct % 5 == 0 && now - last_detail > std::chrono::seconds(5)) {
      last_detail = now;
      text += " | " + MemStats() + "\n";
    }
    job.Progress(text);
  };

  // The comparison of one record with the live rows, once they are all in.
  auto compare = [&](const ::dv::dns::czds::ParsedRecord& p, const RecordIdentity& id) -> Status {
    // The record itself is built only when it is written or set aside: an unchanged one
    // (nearly all of a re-read zone) needs its hashes alone.
    auto build = [&] { return NewDNSRecord(job.zone_id, job.zone, p, end.FirstSerial()); };
    auto e = existing.Find(id.nk_hash);
    if (e.first != nullptr) {
      if (*e.first < 0) {  // the file gave this hash before
        repeats.Add(build());
      } else {
        const std::int64_t row = *e.first;
        *e.first = -row;
        if (*e.second == id.content_prefix) {
          ++stats.unchanged;
        } else if (job.opt.dry_run) {
          ++pending_updates;
        } else {
          DV_TRY(writer.Update(build(), row, end.FirstSerial()));
        }
      }
    } else if (!seen.Insert(id.nk_hash)) {
      repeats.Add(build());
    } else if (job.opt.dry_run) {
      ++pending_inserts;
    } else {
      DV_TRY(writer.Insert(build(), end.FirstSerial()));
    }
    return {};
  };

  std::vector<Held> held;
  HashSet64 held_hashes;  // natural-key hashes of the held records still waiting for a row
  bool settled = loading == nullptr;  // every live row is in
  bool applies = true;                // the zone is neither empty nor too large
  static const Error kNotThisMode = MakeError("zone not for the in-memory diff");
  // Waits for the load's end and compares the held records, in order.
  std::optional<Error> load_error, count_error;
  auto settle = [&]() -> Status {
    Status loaded = loading->Wait();
    settled = true;
    if (!loaded.ok()) {
      load_error.emplace(std::move(loaded).error());
      return kNotThisMode;
    }
    job.live_before = rows.over_limit ? -1 : rows.Rows();
    if (rows.over_limit || job.live_before == 0) {
      applies = false;
      return kNotThisMode;
    }
    auto counted = CountLines(job);
    if (!counted.ok()) {
      count_error.emplace(std::move(counted).error());
      return kNotThisMode;
    }
    lines = *counted;
    for (auto& h : held) {
      if (h.row == 0) {
        DV_TRY(compare(h.parsed, h.id));
      } else {
        DV_TRY(writer.Update(NewDNSRecord(job.zone_id, job.zone, h.parsed, end.FirstSerial()),
                             h.row, end.FirstSerial()));
      }
    }
    std::vector<Held>().swap(held);
    return {};
  };
  // The comparison of one record while the load is under way: against the rows it has given
  // so far, under its lock. A record whose row has not come (or that repeats the hash of a held
  // one) is held; the claim of a row (its id negated) is what a later repeat, and the load,
  // see of it.
  auto compare_early = [&](const ::dv::dns::czds::ParsedRecord& p,
                           const RecordIdentity& id) -> Status {
    // The lock only when it is free: the reading never waits on the load (nor keeps it from
    // the table); a record met while the load adds rows is held like one whose row is not in.
    std::unique_lock<std::mutex> lock;
    if (!loading->Guard().busy.load()) {
      lock = std::unique_lock<std::mutex>(loading->Guard().mu, std::try_to_lock);
    }
    if (lock.owns_lock() && !held_hashes.Contains(id.nk_hash)) {
      if (loading->Done()) {
        lock.unlock();
        DV_TRY(settle());
        return compare(p, id);
      }
      auto e = existing.Find(id.nk_hash);
      if (e.first != nullptr && *e.first < 0) {
        lock.unlock();
        repeats.Add(NewDNSRecord(job.zone_id, job.zone, p, end.FirstSerial()));
        return {};
      }
      if (e.first != nullptr) {
        const std::int64_t row = *e.first;
        *e.first = -row;
        const bool same = *e.second == id.content_prefix;
        lock.unlock();
        if (same) {
          ++stats.unchanged;
        } else if (job.opt.dry_run) {
          ++pending_updates;
        } else {
          held.push_back({p, id, row});
        }
        return {};
      }
    }
    if (lock.owns_lock()) lock.unlock();
    held_hashes.Insert(id.nk_hash);
    held.push_back({p, id, 0});
    return {};
  };

  auto handler = [&](const ::dv::dns::czds::ParsedRecord& p) -> Status {
    end.See(p);
    const RecordIdentity id = IdentityOf(job.zone_id, job.zone, p);
    ++read;
    if (id.has_domain) domains.Insert(id.domain_hash);
    if (!settled && (loading->Done() || held.size() >= kHeldLimit)) DV_TRY(settle());
    DV_TRY(settled ? compare(p, id) : compare_early(p, id));
    progress();
    return {};
  };
  auto parse = ::dv::dns::czds::ParseZoneFileWithOptions(job.ctx, job.path, job.zone, handler,
                                                         false);
  Status st = parse.status;
  if (st.ok() && !settled) st = settle();
  if (count_error) return std::move(*count_error);
  if (load_error) return std::move(*load_error).Wrap("loading existing records");
  if (!applies) return std::optional<Stats>();
  if (st.ok()) st = writer.Finish(end.FirstSerial());
  stats.inserted += pending_inserts;
  stats.updated += pending_updates;
  if (job.opt.verbose) {
    job.Progress(fmt::format("[{}] 100% Comparing: {}k/{}k [+{} ~{} ={}] | {}\n", Bar(100),
                             read / 1000, lines / 1000, stats.inserted, stats.updated,
                             stats.unchanged, MemStats()));
  }
  stats.total_records = read;
  if (!st.ok()) return job.Fail(st.error().Wrap("parsing zone file"), stats);
  const std::uint32_t serial = parse.result.soa_serial;

  auto late = repeats.Resolve(job, serial);
  if (!late.ok()) return job.Fail(std::move(late).error().Wrap("parsing zone file"), stats);
  stats.inserted += late->written;
  // A repeat is a record the zone holds: unchanged, as the other paths count it.
  stats.unchanged += late->duplicates;

  // Live rows the file no longer holds, and extra live rows repeating a record's natural key.
  std::vector<std::int64_t> gone;
  const bool complete = end.Complete();
  if (complete) {
    existing.ForEach([&](std::uint64_t, std::int64_t id, std::int64_t) {
      if (id > 0) gone.push_back(id);
    });
    std::sort(shared.begin(), shared.end());
    shared.erase(std::unique(shared.begin(), shared.end()), shared.end());
    // Of the rows under a shared hash, the one the file's record was compared with stays.
    std::vector<std::int64_t> standing;
    for (std::int64_t h : shared) {
      auto e = existing.Find(static_cast<std::uint64_t>(h));
      if (e.first != nullptr) standing.push_back(*e.first < 0 ? -*e.first : *e.first);
    }
    auto extra = RepeatedRows(job.ctx, job.db, job.zone_id, shared, standing);
    if (!extra.ok()) return job.Fail(std::move(extra).error().Wrap("soft-deleting"), stats);
    gone.insert(gone.end(), extra->begin(), extra->end());
  }
  job.Step("Comparison complete in {}: {} inserts, {} updates, {} unchanged, {} deletes{} | {}\n",
           Dur(std::chrono::steady_clock::now() - cmp_start), stats.inserted, stats.updated,
           stats.unchanged, gone.size(),
           late->duplicates > 0 ? fmt::format(" ({} duplicates skipped)", late->duplicates) : "",
           MemStats());
  std::optional<std::int64_t> live_domains;
  if (complete && !job.opt.dry_run) {
    // A failed look-up only leaves the count to the statistics' own statement.
    if (auto rest = DomainsWithoutHash(job.ctx, job.db, job.zone_id); rest.ok()) {
      for (const auto& d : *rest) domains.Insert(DomainHash(d));
      live_domains = static_cast<std::int64_t>(domains.size());
    }
  }
  DV_ASSIGN(auto done, FinishDiff(job, gone, complete, serial, std::move(stats), live_domains));
  return std::optional<Stats>(std::move(done));
}

}  // namespace

Result<Stats> RunMemoryDiff(const Job& job, LiveRows* preloaded) {
  DV_ASSIGN(auto done, Diff(job, preloaded, nullptr));
  return std::move(*done);  // without a load beside it the mode always applies
}

Result<std::optional<Stats>> RunMemoryDiffBesideLoad(const Job& job) {
  // The zone's stored record count sizes the table up front (a failure only costs growth).
  auto stored = job.db.Ex().QueryValue<std::int64_t>(
      job.ctx, "SELECT COALESCE(total_records, 0) FROM dns.zones WHERE id = $1", {job.zone_id});
  LiveLoad load(job, kInMemoryLimit, stored.ok() ? *stored : 0);
  return Diff(job, nullptr, &load);
}

}  // namespace dv::importer::dns
