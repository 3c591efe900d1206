// Database-side diff: pass 1 copies the natural-key hash and content-hash prefix of every
// record into an unlogged work table, the database works out what to insert, update and
// delete against the zone's live rows, and pass 2 reads the file again to write the records
// behind the insert and update candidates. The program holds only batches and the candidate
// lists, whatever the size of the zone.
#include <algorithm>
#include <ctime>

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

  // Pass 1: every record's hashes into the work table.
  auto pass_start = std::chrono::steady_clock::now();
  // Each pair goes to the server as it is read, in transactions of kHashBatch pairs.
  // With each record's domain hash, so the zone's domains are counted from the work table
  // rather than from the zone's rows.
  CopyStream hashes(job.ctx, job.db, {"dns", table}, {"nk_hash", "content_hash", "domain_hash"},
                    kHashBatch);
  std::int64_t read = 0, last_pct = -1;
  ZoneEnd end(job.zone);
  auto pass1 = [&](const ::dv::dns::czds::ParsedRecord& p) -> Status {
    end.See(p);
    const RecordIdentity id = IdentityOf(job.zone_id, job.zone, p);
    DV_TRY_WRAP(
        hashes.Add({static_cast<std::int64_t>(id.nk_hash), PrefixText(id.content_prefix),
                    id.has_domain ? database::Param(static_cast<std::int64_t>(id.domain_hash))
                                  : database::Param(std::nullopt)}),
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
  if (Status c = hashes.Commit(); !c.ok()) {
    return job.Fail(c.error().Wrap("copying hashes").Wrap("first pass"), stats);
  }
  const std::uint32_t serial = parse.result.soa_serial;
  job.Step("Pass 1 complete: {} hashes collected in {}\n", read,
           Dur(std::chrono::steady_clock::now() - pass_start));

  job.Step("Creating index on hash table...\n");
  const auto index_start = std::chrono::steady_clock::now();
  DV_TRY_WRAP(job.db.Ex().Exec(job.ctx, "CREATE INDEX ON " + quoted + " (nk_hash)"),
              "indexing hash table");
  (void)job.db.Ex().Exec(job.ctx, "ANALYZE " + quoted);
  job.Step("Index created in {}\n", Dur(std::chrono::steady_clock::now() - index_start));

  job.Step("Computing set differences...\n");
  const auto diff_start = std::chrono::steady_clock::now();
  HashIndex64 to_insert;  // hash -> 1 while its record is to be written
  HashIndex64 to_update;  // hash -> row id (negated once written)
  std::vector<std::int64_t> gone;
  {
    DV_ASSIGN_WRAP(auto rows,
                   job.db.Ex().Query(job.ctx,
                                     "SELECT DISTINCT i.nk_hash FROM " + quoted +
                                         " i WHERE NOT EXISTS (SELECT 1 FROM dns.records r "
                                         "WHERE r.nk_hash = i.nk_hash AND r.zone_id = $1 AND "
                                         "r.deleted_at IS NULL)",
                                     {job.zone_id}),
                   "querying insert candidates");
    to_insert.Reserve(static_cast<std::size_t>(rows.size()));
    for (int i = 0; i < rows.size(); ++i) {
      DV_ASSIGN_WRAP(auto h, rows[i].Get<std::int64_t>(0), "querying insert candidates");
      to_insert.Insert(static_cast<std::uint64_t>(h), 1, 0);
    }
  }
  // Live rows that share a natural-key hash (nearly always none): with none, each hash names
  // one row, and the update query needs no check for an older row of the same hash.
  DV_ASSIGN_WRAP(const std::vector<std::int64_t> shared,
                 SharedHashes(job.ctx, job.db, job.zone_id), "querying update candidates");
  static const std::string kDiffers = "i.content_hash <> left(r.content_hash, 16)";
  const bool complete = end.Complete();
  if (shared.empty() && complete) {
    // Each hash names one live row: one pass over the zone's live rows finds both the rows the
    // file changed and those it no longer holds. A row the file repeats comes back once per
    // repeat; the lists keep it once.
    Status st = job.db.Ex().QueryEach(
        job.ctx,
        "SELECT r.id, r.nk_hash, i.nk_hash IS NULL FROM dns.records r LEFT JOIN " + quoted +
            " i ON i.nk_hash = r.nk_hash WHERE r.zone_id = $1 AND r.deleted_at IS NULL AND "
            "r.nk_hash IS NOT NULL AND (i.nk_hash IS NULL OR " + kDiffers + ")",
        {job.zone_id}, [&](const database::Row& row) -> Status {
          std::int64_t id = 0, h = 0;
          bool missing = false;
          DV_TRY(row.Scan(id, h, missing));
          if (missing) {
            gone.push_back(id);
          } else {
            to_update.Insert(static_cast<std::uint64_t>(h), id, 0);
          }
          return {};
        });
    if (!st.ok()) return st.error().Wrap("querying update candidates");
  } else {
    // One row per hash, the oldest live one: the others repeat it and are deleted below.
    const std::string sql =
        shared.empty()
            ? "SELECT r.id, r.nk_hash FROM dns.records r WHERE r.zone_id = $1 AND r.deleted_at "
              "IS NULL AND r.nk_hash IS NOT NULL AND EXISTS (SELECT 1 FROM " + quoted +
                  " i WHERE i.nk_hash = r.nk_hash AND " + kDiffers + ")"
            : "SELECT DISTINCT ON (r.nk_hash) r.id, r.nk_hash FROM dns.records r JOIN " + quoted +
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
    if (!st2.ok()) return job.Fail(st2.error().Wrap("second pass"), stats);
    auto late = repeats.Resolve(job, serial);
    if (!late.ok()) return job.Fail(std::move(late).error().Wrap("second pass"), stats);
    stats.inserted += late->written;
    stats.unchanged -= late->written;
    job.Step("Pass 2 complete: {} inserted, {} updated in {}\n", stats.inserted, stats.updated,
             Dur(std::chrono::steady_clock::now() - pass_start));
  }

  std::optional<std::int64_t> domains;
  if (complete && !job.opt.dry_run) {
    // Once the file is read to its end and written, the zone's live rows are its records and
    // the rows without a natural-key hash, which no diff touches. A failed count only leaves
    // it to the statistics' own statement.
    auto rest = DomainsWithoutHash(job.ctx, job.db, job.zone_id);
    if (rest.ok()) {
      std::vector<std::int64_t> extra;
      for (const auto& d : *rest) extra.push_back(static_cast<std::int64_t>(DomainHash(d)));
      auto n = job.db.Ex().QueryValue<std::int64_t>(
          job.ctx,
          "SELECT count(*) FROM (SELECT domain_hash FROM " + quoted +
              " WHERE domain_hash IS NOT NULL UNION SELECT unnest($1::int8[])) d",
          {extra});
      if (n.ok()) domains = *n;
    }
  }
  return FinishDiff(job, gone, complete, serial, std::move(stats), domains);
}

}  // namespace dv::importer::dns
