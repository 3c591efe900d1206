// Database-side diff: pass 1 copies the natural-key hash and content-hash prefix of every
// record into an unlogged work table, the database works out what to insert, update and
// delete against the zone's live rows, and pass 2 reads the file again to write the records
// behind the insert and update candidates. The program holds only batches and the candidate
// lists, whatever the size of the zone. Where the pool can lend connections beside the
// import's own, the comparison runs in parts side by side, and the domain count and the soft
// deletion go beside the second pass; the step lines keep their order.
#include <algorithm>
#include <atomic>
#include <ctime>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include "common/queue/bounded_queue.h"
#include "database/copy.h"
#include "dns/czds/zonefile.h"
#include "importer/dns/hash_table.h"
#include "importer/dns/paths.h"
#include "importer/dns/repeats.h"
#include "importer/dns/store.h"

namespace dv::importer::dns {
namespace {

constexpr std::size_t kHashBatch = 1000000;
constexpr std::size_t kInsertBatch = 50000;
constexpr std::size_t kUpdateBatch = 10000;
constexpr std::string_view kTablePrefix = "incoming_hashes_";

// The first 16 hexadecimal digits of a content hash (lower case, as stored), from its first 64
// bits: the work table holds them as text, so the database compares them with the stored
// hashes' first 16 characters byte by byte instead of converting every stored hash to a
// number.
std::string PrefixText(std::int64_t prefix) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(16, '0');
  auto v = static_cast<std::uint64_t>(prefix);
  for (int i = 15; i >= 0; --i, v >>= 4) out[static_cast<std::size_t>(i)] = kHex[v & 0xF];
  return out;
}

// Drops the work table on every way out, also after an interrupt.
class DropTable {
 public:
  DropTable(database::PinnedSession& db, std::string quoted) : db_(db), quoted_(std::move(quoted)) {}
  DropTable(const DropTable&) = delete;
  DropTable& operator=(const DropTable&) = delete;
  ~DropTable() {
    const Context limit = Context::Background().WithTimeout(std::chrono::seconds(30));
    (void)db_.Ex().Exec(limit, "DROP TABLE IF EXISTS " + quoted_);
  }

 private:
  database::PinnedSession& db_;
  std::string quoted_;
};

// Work tables of the zone that runs killed before their end left behind: the zone's lock is
// held, so no live run owns one.
Status DropStaleTables(const Job& job, const std::string& safe) {
  const std::string prefix = std::string(kTablePrefix) + safe + "_";
  DV_ASSIGN(auto rows,
            job.db.Ex().Query(job.ctx,
                              "SELECT tablename FROM pg_tables WHERE schemaname = 'dns' AND "
                              "left(tablename, length($1)) = $1 AND "
                              "substr(tablename, length($1) + 1) ~ '^[0-9]+$'",
                              {prefix}));
  for (int i = 0; i < rows.size(); ++i) {
    const std::string name = "dns." + std::string(rows[i].Text(0));
    DV_TRY(job.db.Ex().Exec(job.ctx, "DROP TABLE IF EXISTS " + QuoteSchemaTable(name)));
  }
  return {};
}

// Pass 1's hashes go to the server from a thread of their own, in chunks the parse hands
// over, so that the parse does not wait while rows are encoded and sent; at most a few chunks
// wait their turn, whatever the size of the zone.
class HashSender {
 public:
  struct Entry {
    std::int64_t nk_hash = 0;
    std::int64_t content_prefix = 0;
    std::int64_t domain_hash = 0;
    bool has_domain = false;
  };

  explicit HashSender(CopyStream& stream) : stream_(stream), thread_([this] { Run(); }) {
    chunk_.reserve(kChunk);
  }
  HashSender(const HashSender&) = delete;
  HashSender& operator=(const HashSender&) = delete;
  // Without Finish (a failed parse): what waits is dropped unsent.
  ~HashSender() {
    failed_ = true;
    Close();
  }

  // An error once sending has failed (the parse then stops).
  Status Add(const Entry& e) {
    chunk_.push_back(e);
    return chunk_.size() >= kChunk ? Hand() : Status{};
  }
  // Sends the rest and waits until all is sent; the first failure.
  Status Finish() {
    Status st = Hand();
    Close();
    if (!st.ok()) return st;
    return failure_;  // the sender has ended
  }

 private:
  static constexpr std::size_t kChunk = 1 << 16;
  static constexpr std::size_t kQueued = 4;

  Status Hand() {
    // failure_ is set once, before failed_, and never again.
    if (failed_) return failure_;
    if (chunk_.empty()) return {};
    // The sender takes every chunk, after a failure too, so this never waits for ever.
    DV_TRY(queue_.Send(Context::Background(), std::move(chunk_)));
    chunk_ = {};
    chunk_.reserve(kChunk);
    return {};
  }
  void Close() {
    if (!queue_.Closed()) queue_.Close();
    if (thread_.joinable()) thread_.join();
  }
  void Run() {
    while (std::optional<std::vector<Entry>> chunk = queue_.Receive()) {
      if (failed_) continue;  // drained unsent
      for (const Entry& e : *chunk) {
        Status st = stream_.Add({e.nk_hash, PrefixText(e.content_prefix),
                                 e.has_domain ? database::Param(e.domain_hash)
                                              : database::Param(std::nullopt)});
        if (!st.ok()) {
          failure_ = std::move(st);
          failed_ = true;
          break;
        }
      }
    }
  }

  CopyStream& stream_;
  common::BoundedQueue<std::vector<Entry>> queue_{kQueued};
  std::vector<Entry> chunk_;  // the parse's own, until handed over
  Status failure_;
  std::atomic<bool> failed_{false};
  std::thread thread_;  // last: starts once the rest is built
};

// The parallel workers a statement run Beside may use, unless it is told otherwise.
constexpr int kBesideWorkers = 3;

// Runs fn on a transaction of its own: on a connection beside the import's, on a thread of its
// own, when the pool can lend one; else on the import's connection when the result is asked
// for. The transaction lets the comparison's large joins use up to `workers` parallel workers
// and memory enough to hash a zone without spilling, for its own statements only.
template <typename T>
std::future<Result<T>> Beside(const Job& job, std::function<Result<T>(database::Tx&)> fn,
                              int workers = kBesideWorkers) {
  auto run = [&job, fn = std::move(fn), workers](bool beside) -> Result<T> {
    DV_ASSIGN(auto tx, beside ? job.pool->Begin(job.ctx) : job.db.Begin(job.ctx));
    DV_TRY(tx.Exec(job.ctx,
                   "SELECT set_config('max_parallel_workers_per_gather', $1, true), "
                   "set_config('parallel_setup_cost', '0', true), "
                   "set_config('parallel_tuple_cost', '0', true), "
                   "set_config('work_mem', '256MB', true), set_config('jit', 'off', true)",
                   {std::to_string(workers)}));
    DV_ASSIGN(T out, fn(tx));
    DV_TRY(tx.Commit());
    return out;
  };
  if (CanRunBeside(job)) return std::async(std::launch::async, run, true);
  return std::async(std::launch::deferred, run, false);
}

// The rows the file changed or no longer holds, from one pass over the zone's live rows.
struct Changed {
  std::vector<std::int64_t> inserts;  // natural-key hashes
  std::vector<std::pair<std::int64_t, std::int64_t>> updates;  // row id, natural-key hash
  std::vector<std::int64_t> gone;
};

// The most parts the comparison is split into (each on a connection of its own), and the
// parallel workers of each. A part's own server process hashes and probes its share of the
// hashes while its worker scans beside it: a full join cannot share one hash table among
// workers, so it is parts that spread the hashing. Two parts of two processes keep four
// processors busy; four of four only queued for them (2.9 s against 1.6 s for a 2-million-row
// zone).
constexpr std::int64_t kCompareParts = 2;
constexpr int kCompareWorkers = 1;

}  // namespace

Result<Stats> RunDatabaseDiff(const Job& job) {
  Stats stats;
  job.Step("Memory at start: {}\n", MemStats());
  DV_ASSIGN(const std::int64_t lines, CountLines(job));
  DV_ASSIGN_WRAP(const std::string safe, SanitizedTableName(job.zone), "invalid zone name");
  DV_TRY_WRAP(DropStaleTables(job, safe), "creating hash table");
  const std::string table = fmt::format("{}{}_{}", kTablePrefix, safe, std::time(nullptr));
  const std::string quoted = QuoteSchemaTable("dns." + table);
  DV_TRY_WRAP(job.db.Ex().Exec(job.ctx, "CREATE UNLOGGED TABLE " + quoted +
                                            " (nk_hash BIGINT NOT NULL, content_hash TEXT NOT "
                                            "NULL, domain_hash BIGINT)"),
              "creating hash table");
  DropTable drop(job.db, quoted);

  // Whether live rows share a natural-key hash (nearly always not), counted beside pass 1: the
  // zone's rows do not change before pass 2, and the lock keeps other imports out. The same
  // scan counts the live rows when the mode was chosen without their number.
  struct LiveCount {
    std::int64_t live = 0, shares = 0;
  };
  std::future<Result<LiveCount>> sharing =
      Beside<LiveCount>(job, [&](database::Tx& tx) -> Result<LiveCount> {
        DV_ASSIGN(auto rows,
                  tx.Query(job.ctx,
                           "SELECT count(*), count(nk_hash) - count(DISTINCT nk_hash) FROM "
                           "dns.records WHERE zone_id = $1 AND deleted_at IS NULL",
                           {job.zone_id}));
        LiveCount out;
        DV_TRY(rows[0].Scan(out.live, out.shares));
        return out;
      });

  // Pass 1: every record's hashes into the work table.
  auto pass_start = std::chrono::steady_clock::now();
  // Each pair goes to the server as it is read, in transactions of kHashBatch pairs.
  // With each record's domain hash, so the zone's domains are counted from the work table
  // rather than from the zone's rows.
  CopyStream hashes(job.ctx, job.db, {"dns", table}, {"nk_hash", "content_hash", "domain_hash"},
                    kHashBatch);
  std::optional<HashSender> sender(std::in_place, hashes);
  std::int64_t read = 0, last_pct = -1;
  ZoneEnd end(job.zone);
  auto pass1 = [&](const ::dv::dns::czds::ParsedRecord& p) -> Status {
    end.See(p);
    const RecordIdentity id = IdentityOf(job.zone_id, job.zone, p);
    DV_TRY_WRAP(sender->Add({.nk_hash = static_cast<std::int64_t>(id.nk_hash),
                             .content_prefix = id.content_prefix,
                             .domain_hash = static_cast<std::int64_t>(id.domain_hash),
                             .has_domain = id.has_domain}),
                "copying hashes");
    ++read;
    if (job.opt.verbose && lines > 0 && read * 100 / lines != last_pct) {
      last_pct = read * 100 / lines;
      job.Progress(fmt::format("[{}] {:3}% Pass 1 - Hashing: {}k/{}k records ({:.0f} rec/s)",
                               Bar(last_pct), last_pct, read / 1000, lines / 1000,
                               Rate(read, std::chrono::steady_clock::now() - pass_start)));
    }
    return {};
  };
  auto parse = ::dv::dns::czds::ParseZoneFileWithOptions(job.ctx, job.path, job.zone, pass1,
                                                         false);
  stats.total_records = read;
  job.Progress("");
  if (!parse.status.ok()) return job.Fail(parse.status.error().Wrap("first pass"), stats);
  Status sent = sender->Finish();
  sender.reset();
  if (!sent.ok()) return job.Fail(sent.error().Wrap("copying hashes").Wrap("first pass"), stats);
  if (Status c = hashes.Commit(); !c.ok()) {
    return job.Fail(c.error().Wrap("copying hashes").Wrap("first pass"), stats);
  }
  const std::uint32_t serial = parse.result.soa_serial;
  job.Step("Pass 1 complete: {} hashes collected in {}\n", read,
           Dur(std::chrono::steady_clock::now() - pass_start));

  // The planner's figures for the work table, before the comparison's joins are planned.
  (void)job.db.Ex().Exec(job.ctx, "ANALYZE " + quoted);
  // Live rows that share a natural-key hash (nearly always none): with none, each hash names
  // one row, and one pass over the zone's live rows finds both the rows the file changed and
  // those it no longer holds.
  auto counted = sharing.get();
  if (!counted.ok()) return std::move(counted).error().Wrap("counting existing records");
  if (job.live_before == kLiveCountedLater) job.live_before = counted->live;
  std::vector<std::int64_t> shared;
  if (counted->shares > 0) {
    DV_ASSIGN_WRAP(shared, SharedHashes(job.ctx, job.db, job.zone_id),
                   "querying update candidates");
  }
  static const std::string kDiffers = "i.content_hash <> left(r.content_hash, 16)";
  const bool complete = end.Complete();

  // The work table's index serves the look-ups of the rare path where live rows share a hash;
  // the one join of the usual path hashes both tables and never reads it, so there it is not
  // built.
  if (!shared.empty()) {
    job.Step("Creating index on hash table...\n");
    const auto t0 = std::chrono::steady_clock::now();
    DV_TRY_WRAP(job.db.Ex().Exec(job.ctx, "CREATE INDEX ON " + quoted + " (nk_hash)"),
                "indexing hash table");
    job.Step("Index created in {}\n", Dur(std::chrono::steady_clock::now() - t0));
  }
  // With each hash naming one live row, one join of the zone's live rows with the work table
  // gives all three lists: hashes only the file holds, rows whose content differs and rows
  // the file no longer holds. It runs in parts, each on the hashes of one remainder of its
  // low bits and on a connection of its own, so that every part hashes only its share. A
  // record the file repeats comes back once per repeat; the lists keep it once.
  std::vector<std::future<Result<Changed>>> comparing;
  std::future<Result<std::vector<std::int64_t>>> inserting;
  if (shared.empty()) {
    const int max_open = job.pool != nullptr ? job.pool->Options().max_open : 1;
    const std::int64_t parts =
        !CanRunBeside(job) ? 1 : max_open <= 0 ? kCompareParts
                                               : std::min<std::int64_t>(kCompareParts, max_open - 1);
    for (std::int64_t part = 0; part < parts; ++part) {
      comparing.push_back(Beside<Changed>(job, [&, part, parts](database::Tx& tx) -> Result<Changed> {
        Changed out;
        DV_TRY(tx.QueryEach(
            job.ctx,
            "SELECT r.id, coalesce(r.nk_hash, i.nk_hash), i.nk_hash IS NULL FROM (SELECT id, "
            "nk_hash, left(content_hash, 16) AS prefix FROM dns.records WHERE zone_id = $1 AND "
            "deleted_at IS NULL AND nk_hash IS NOT NULL AND nk_hash % $2::int8 IN ($3::int8, "
            "-$3::int8)) r FULL JOIN (SELECT nk_hash, content_hash FROM " + quoted +
                " WHERE nk_hash % $2::int8 IN ($3::int8, -$3::int8)) i ON i.nk_hash = r.nk_hash "
                "WHERE r.id IS NULL OR i.nk_hash IS NULL OR i.content_hash <> r.prefix",
            {job.zone_id, parts, part}, [&](const database::Row& row) -> Status {
              std::optional<std::int64_t> id;
              std::int64_t h = 0;
              bool missing = false;
              DV_TRY(row.Scan(id, h, missing));
              if (!id) {
                out.inserts.push_back(h);
              } else if (missing) {
                out.gone.push_back(*id);
              } else {
                out.updates.emplace_back(*id, h);
              }
              return {};
            }));
        return out;
      }, parts == 1 ? kBesideWorkers : kCompareWorkers));
    }
  } else {
    inserting = Beside<std::vector<std::int64_t>>(
        job, [&](database::Tx& tx) -> Result<std::vector<std::int64_t>> {
          DV_ASSIGN(auto rows,
                    tx.Query(job.ctx,
                             "SELECT DISTINCT i.nk_hash FROM " + quoted +
                                 " i WHERE NOT EXISTS (SELECT 1 FROM dns.records r WHERE "
                                 "r.nk_hash = i.nk_hash AND r.zone_id = $1 AND r.deleted_at IS "
                                 "NULL)",
                             {job.zone_id}));
          std::vector<std::int64_t> out;
          out.reserve(static_cast<std::size_t>(rows.size()));
          for (int i = 0; i < rows.size(); ++i) {
            DV_ASSIGN(auto h, rows[i].Get<std::int64_t>(0));
            out.push_back(h);
          }
          return out;
        });
  }
  job.Step("Computing set differences...\n");
  const auto diff_start = std::chrono::steady_clock::now();
  HashIndex64 to_insert;  // hash -> 1 while its record is to be written
  HashIndex64 to_update;  // hash -> row id (negated once written)
  std::vector<std::int64_t> gone;
  if (shared.empty()) {
    std::vector<Changed> parts;
    for (auto& f : comparing) {
      auto part = f.get();
      // The one join answers for all three lists; its failure is the first list's.
      if (!part.ok()) return std::move(part).error().Wrap("querying insert candidates");
      parts.push_back(std::move(*part));
    }
    for (const auto& part : parts) {
      for (std::int64_t h : part.inserts) to_insert.Insert(static_cast<std::uint64_t>(h), 1, 0);
      for (const auto& [id, h] : part.updates) {
        to_update.Insert(static_cast<std::uint64_t>(h), id, 0);
      }
      if (complete) gone.insert(gone.end(), part.gone.begin(), part.gone.end());
    }
  } else {
    auto ins = inserting.get();
    if (!ins.ok()) return std::move(ins).error().Wrap("querying insert candidates");
    to_insert.Reserve(ins->size());
    for (std::int64_t h : *ins) to_insert.Insert(static_cast<std::uint64_t>(h), 1, 0);
    // One row per hash, the oldest live one: the others repeat it and are deleted below.
    const std::string sql =
        "SELECT DISTINCT ON (r.nk_hash) r.id, r.nk_hash FROM dns.records r JOIN " + quoted +
        " i ON i.nk_hash = r.nk_hash WHERE r.zone_id = $1 AND r.deleted_at IS NULL AND "
        "r.nk_hash IS NOT NULL AND " + kDiffers + " AND NOT EXISTS (SELECT 1 FROM "
        "dns.records o WHERE o.zone_id = r.zone_id AND o.nk_hash = r.nk_hash AND "
        "o.deleted_at IS NULL AND o.id < r.id) ORDER BY r.nk_hash, r.id";
    DV_ASSIGN_WRAP(auto rows, job.db.Ex().Query(job.ctx, sql, {job.zone_id}),
                   "querying update candidates");
    to_update.Reserve(static_cast<std::size_t>(rows.size()));
    for (int i = 0; i < rows.size(); ++i) {
      std::int64_t id = 0;
      std::optional<std::int64_t> h;
      DV_TRY_WRAP(rows[i].Scan(id, h), "querying update candidates");
      if (h) to_update.Insert(static_cast<std::uint64_t>(*h), id, 0);
    }
    if (complete) {
      DV_ASSIGN_WRAP(auto gone_rows,
                     job.db.Ex().Query(job.ctx,
                                       "SELECT r.id FROM dns.records r WHERE r.zone_id = $1 AND "
                                       "r.deleted_at IS NULL AND r.nk_hash IS NOT NULL AND NOT "
                                       "EXISTS (SELECT 1 FROM " +
                                           quoted + " i WHERE i.nk_hash = r.nk_hash)",
                                       {job.zone_id}),
                     "querying delete candidates");
      for (int i = 0; i < gone_rows.size(); ++i) {
        DV_ASSIGN_WRAP(auto id, gone_rows[i].Get<std::int64_t>(0), "querying delete candidates");
        gone.push_back(id);
      }
    }
  }
  if (complete) {
    DV_ASSIGN_WRAP(auto extra, RepeatedRows(job.ctx, job.db, job.zone_id, shared),
                   "querying delete candidates");
    gone.insert(gone.end(), extra.begin(), extra.end());
    std::sort(gone.begin(), gone.end());
    gone.erase(std::unique(gone.begin(), gone.end()), gone.end());
  }
  const auto n_ins = static_cast<std::int64_t>(to_insert.size());
  const auto n_upd = static_cast<std::int64_t>(to_update.size());
  job.Step("Set differences computed in {}: {} inserts, {} updates, {} deletes\n",
           Dur(std::chrono::steady_clock::now() - diff_start), n_ins, n_upd, gone.size());
  stats.unchanged = stats.total_records - n_ins - n_upd;

  // The distinct domains of the zone once the diff is done: the file's records and the rows
  // without a natural-key hash, which no diff touches. Counted from the work table beside
  // pass 2; a failed count only leaves it to the statistics' own statement.
  std::future<Result<std::int64_t>> counting_domains;
  if (complete && !job.opt.dry_run) {
    auto rest = DomainsWithoutHash(job.ctx, job.db, job.zone_id);
    if (rest.ok()) {
      std::vector<std::int64_t> extra;
      for (const auto& d : *rest) extra.push_back(static_cast<std::int64_t>(DomainHash(d)));
      counting_domains = Beside<std::int64_t>(job, [&, extra](database::Tx& tx) {
        return tx.QueryValue<std::int64_t>(
            job.ctx,
            "SELECT count(*) FROM (SELECT domain_hash FROM " + quoted +
                " WHERE domain_hash IS NOT NULL UNION SELECT unnest($1::int8[])) d",
            {extra});
      });
    }
  }

  // The rows to soft-delete are none of those pass 2 writes (pass 2 writes new rows, and
  // updates the oldest live row of a hash the file holds, where the deletions are rows of
  // hashes the file lacks and the younger repeats of a row), so they go beside pass 2 on a
  // connection of their own. Should pass 2 fail, the deletion stops after its committed
  // chunks, as an interrupted one does. The lines keep their order.
  struct Deletion {
    std::int64_t rows = 0;
    std::chrono::steady_clock::duration took{};
  };
  auto [delete_ctx, stop_deleting] = job.ctx.WithCancel();
  std::future<Result<Deletion>> deleting;
  if (!job.opt.dry_run && complete && !gone.empty() && n_ins + n_upd > 0 &&
      CanRunBeside(job)) {
    deleting = std::async(std::launch::async, [&job, &gone, serial,
                                               ctx = delete_ctx]() -> Result<Deletion> {
      const auto t0 = std::chrono::steady_clock::now();
      database::PinnedSession side(*job.pool);
      DV_TRY(side.Pin(ctx));
      DV_ASSIGN(const std::int64_t n, SoftDeleteByIds(ctx, side, gone, serial));
      return Deletion{n, std::chrono::steady_clock::now() - t0};
    });
  }

  if (job.opt.dry_run) {
    stats.inserted = n_ins;
    stats.updated = n_upd;
  } else if (n_ins + n_upd > 0) {
    // Pass 2: the records behind the candidates.
    pass_start = std::chrono::steady_clock::now();
    job.Step("Pass 2 - Applying {} inserts and {} updates...\n", n_ins, n_upd);
    DiffWriter writer(job, stats, kInsertBatch, kUpdateBatch);
    Repeats repeats;
    read = 0;
    last_pct = -1;
    auto pass2 = [&](const ::dv::dns::czds::ParsedRecord& p) -> Status {
      ++read;
      // Only the candidates' records are built; the others need their natural-key hash alone.
      const std::uint64_t nk = NKHashOf(job.zone_id, p);
      auto build = [&] { return NewDNSRecord(job.zone_id, job.zone, p, serial); };
      if (auto e = to_insert.Find(nk); e.first != nullptr) {
        if (*e.first == 1) {
          *e.first = 0;
          DV_TRY(writer.Insert(build(), serial));
        } else {
          repeats.Add(build());
        }
      } else if (auto u = to_update.Find(nk); u.first != nullptr) {
        if (*u.first > 0) {
          const std::int64_t id = *u.first;
          *u.first = -id;
          DV_TRY(writer.Update(build(), id, serial));
        } else {
          repeats.Add(build());
        }
      }
      if (job.opt.verbose && lines > 0 && read * 100 / lines != last_pct) {
        last_pct = read * 100 / lines;
        job.Progress(fmt::format("[{}] {:3}% Pass 2 - Applying: {}k/{}k ({:.0f} rec/s) [+{} ~{}]",
                                 Bar(last_pct), last_pct, read / 1000, lines / 1000,
                                 Rate(read, std::chrono::steady_clock::now() - pass_start),
                                 stats.inserted, stats.updated));
      }
      return {};
    };
    auto again = ::dv::dns::czds::ParseZoneFileWithOptions(job.ctx, job.path, job.zone, pass2,
                                                           false);
    Status st2 = again.status;
    if (st2.ok()) st2 = writer.Finish(serial);
    job.Progress("");
    if (st2.ok()) {
      auto late = repeats.Resolve(job, serial);
      if (late.ok()) {
        stats.inserted += late->written;
        stats.unchanged -= late->written;
      } else {
        st2 = std::move(late).error();
      }
    }
    if (!st2.ok()) {
      if (deleting.valid()) {
        stop_deleting();
        if (auto d = deleting.get(); d.ok()) stats.deleted = d->rows;
      }
      return job.Fail(st2.error().Wrap("second pass"), stats);
    }
    job.Step("Pass 2 complete: {} inserted, {} updated in {}\n", stats.inserted, stats.updated,
             Dur(std::chrono::steady_clock::now() - pass_start));
  }
  if (deleting.valid()) {
    job.Step("Soft-deleting {} records...\n", gone.size());
    // Pass 2's writes are in, and what is left of the deletion only sets deleted_at: fast
    // mode's closing ANALYZE runs on the import's connection, idle now, beside it.
    if (AnalyzeMayRunBesideDeletion(job, gone.size())) AnalyzeOn(job, job.db.Ex());
    auto d = deleting.get();
    if (!d.ok()) return job.Fail(std::move(d).error().Wrap("soft-deleting"), stats);
    stats.deleted = d->rows;
    job.Step("Deleted {} records in {}\n", d->rows, Dur(d->took));
    gone.clear();  // done: the end of the diff has none left to delete
  }

  std::optional<std::int64_t> domains;
  if (counting_domains.valid()) {
    if (auto n = counting_domains.get(); n.ok()) domains = *n;
  }
  return FinishDiff(job, gone, complete, serial, std::move(stats), domains);
}

}  // namespace dv::importer::dns
