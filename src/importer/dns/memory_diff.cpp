// In-memory diff: the natural-key hash, row id and content-hash prefix of every live row of
// the zone in one compact table, the file read once against it. New records go by COPY in
// batches of 500,000, changed ones through in-place updates with change rows in batches of
// 100,000, and live rows the file no longer holds are soft-deleted once the file is read to
// its closing SOA.
#include "dns/czds/zonefile.h"
#include "importer/dns/hash_table.h"
#include "importer/dns/paths.h"
#include "importer/dns/repeats.h"
#include "importer/dns/store.h"

namespace dv::importer::dns {
namespace {

constexpr std::size_t kInsertBatch = 500000;
constexpr std::size_t kUpdateBatch = 100000;

}  // namespace

Result<Stats> RunMemoryDiff(const Job& job) {
  Stats stats;
  job.Step("Memory at start: {}\n", MemStats());
  DV_ASSIGN(const std::int64_t lines, CountLines(job));

  job.Step("Loading existing records into memory...\n");
  const auto load_start = std::chrono::steady_clock::now();
  // Row id (negated once the file holds the record) and content-hash prefix by natural-key
  // hash; of several live rows under one hash the oldest (the others are repeats, below).
  HashIndex64 existing;
  {
    DV_ASSIGN_WRAP(const std::int64_t live, CountLive(job.ctx, job.db, job.zone_id),
                   "loading existing records");
    existing.Reserve(static_cast<std::size_t>(live));
  }
  Status loaded = job.db.Ex().QueryEach(
      job.ctx,
      "SELECT id, nk_hash, content_hash FROM dns.records WHERE zone_id = $1 AND deleted_at IS "
      "NULL AND nk_hash IS NOT NULL",
      {job.zone_id}, [&](const database::Row& row) -> Status {
        std::int64_t id = 0, nk = 0;
        DV_TRY(row.ScanColumn(0, id));
        DV_TRY(row.ScanColumn(1, nk));
        const std::int64_t prefix = ContentPrefix(row.Text(2));
        if (!existing.Insert(static_cast<std::uint64_t>(nk), id, prefix)) {
          auto e = existing.Find(static_cast<std::uint64_t>(nk));
          if (id < *e.first) {
            *e.first = id;
            *e.second = prefix;
          }
        }
        return {};
      });
  if (!loaded.ok()) return loaded.error().Wrap("loading existing records");
  job.Step("Loaded {} existing records (~{}MB) in {} | {}\n", existing.size(),
           existing.Bytes() / 1048576, Dur(std::chrono::steady_clock::now() - load_start),
           MemStats());

  const auto cmp_start = std::chrono::steady_clock::now();
  auto last_detail = cmp_start;
  HashSet64 seen;  // hashes of new records met so far
  Repeats repeats;
  std::vector<DnsRecord> inserts, updates;
  std::vector<std::int64_t> update_ids;
  std::int64_t pending_inserts = 0, pending_updates = 0;  // dry run: counted, not kept
  std::int64_t read = 0, last_pct = -1;
  ZoneEnd end(job.zone);

  auto flush_inserts = [&]() -> Status {
    if (inserts.empty()) return {};
    DV_TRY(CopyRecords(job.ctx, job.db, inserts, end.FirstSerial()));
    stats.inserted += static_cast<std::int64_t>(inserts.size());
    inserts.clear();
    return {};
  };
  auto flush_updates = [&]() -> Status {
    if (updates.empty()) return {};
    DV_ASSIGN(auto missed, UpdateRecords(job.ctx, job.db, updates, update_ids, end.FirstSerial()));
    stats.updated += static_cast<std::int64_t>(updates.size() - missed.size());
    // A row found under the record's 64-bit hash but holding another natural key: the record
    // is new after all.
    for (std::size_t i : missed) inserts.push_back(std::move(updates[i]));
    updates.clear();
    update_ids.clear();
    if (inserts.size() >= kInsertBatch) DV_TRY(flush_inserts());
    return {};
  };
  auto progress = [&] {
    if (!job.opt.verbose || lines <= 0) return;
    const std::int64_t pct = read * 100 / lines;
    if (pct == last_pct) return;
    last_pct = pct;
    const auto now = std::chrono::steady_clock::now();
    std::string text = fmt::format(
        "[{}] {:3}% Comparing: {}k/{}k ({:.0f} rec/s) [+{} ~{} ={}]", Bar(pct), pct, read / 1000,
        lines / 1000, Rate(read, now - cmp_start), stats.inserted + pending_inserts,
        stats.updated + pending_updates, stats.unchanged);
    if (pct % 5 == 0 && now - last_detail > std::chrono::seconds(5)) {
      last_detail = now;
      text += " | " + MemStats() + "\n";
    }
    job.Progress(text);
  };

  auto handler = [&](const ::dv::dns::czds::ParsedRecord& p) -> Status {
    end.See(p);
    DnsRecord r = NewDNSRecord(job.zone_id, job.zone, p, end.FirstSerial());
    ++read;
    auto e = existing.Find(r.nk_hash);
    if (e.first != nullptr) {
      if (*e.first < 0) {  // the file gave this hash before
        repeats.Add(std::move(r));
      } else {
        const std::int64_t id = *e.first;
        *e.first = -id;
        if (*e.second == ContentPrefix(r.content_hash)) {
          ++stats.unchanged;
        } else if (job.opt.dry_run) {
          ++pending_updates;
        } else {
          updates.push_back(std::move(r));
          update_ids.push_back(id);
          if (updates.size() >= kUpdateBatch) DV_TRY(flush_updates());
        }
      }
    } else if (!seen.Insert(r.nk_hash)) {
      repeats.Add(std::move(r));
    } else if (job.opt.dry_run) {
      ++pending_inserts;
    } else {
      inserts.push_back(std::move(r));
      if (inserts.size() >= kInsertBatch) DV_TRY(flush_inserts());
    }
    progress();
    return {};
  };
  auto parse = ::dv::dns::czds::ParseZoneFileWithOptions(job.ctx, job.path, job.zone, handler,
                                                         false);
  Status st = parse.status;
  if (st.ok()) st = flush_inserts();
  if (st.ok()) st = flush_updates();
  if (st.ok()) st = flush_inserts();  // records an update found under another key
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
    auto extra = RepeatedRows(job.ctx, job.db, job.zone_id);
    if (!extra.ok()) return job.Fail(std::move(extra).error().Wrap("soft-deleting"), stats);
    gone.insert(gone.end(), extra->begin(), extra->end());
  }
  job.Step("Comparison complete in {}: {} inserts, {} updates, {} unchanged, {} deletes{} | {}\n",
           Dur(std::chrono::steady_clock::now() - cmp_start), stats.inserted, stats.updated,
           stats.unchanged, gone.size(),
           late->duplicates > 0 ? fmt::format(" ({} duplicates skipped)", late->duplicates) : "",
           MemStats());
  return FinishDiff(job, gone, complete, serial, std::move(stats));
}

}  // namespace dv::importer::dns
