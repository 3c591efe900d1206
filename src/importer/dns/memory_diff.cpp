// In-memory diff: the natural-key hash, row id and content-hash prefix of every live row of
// the zone in one compact table, the file read once against it. New records go by COPY as they
// are met, in transactions of 500,000; changed ones through in-place updates with change rows
// in batches of 100,000; live rows the file no longer holds are soft-deleted once the file is
// read to its closing SOA.
#include <algorithm>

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
  existing.Reserve(static_cast<std::size_t>(job.live_before));
  // Hashes that more than one live row holds: the rows that repeat a natural key are among
  // theirs, so the load finds them and the zone needs no second pass for them.
  std::vector<std::int64_t> shared;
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
          shared.push_back(nk);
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

  auto handler = [&](const ::dv::dns::czds::ParsedRecord& p) -> Status {
    end.See(p);
    // The record itself is built only when it is written or set aside: an unchanged one
    // (nearly all of a re-read zone) needs its hashes alone.
    const RecordIdentity id = IdentityOf(job.zone_id, job.zone, p);
    auto build = [&] { return NewDNSRecord(job.zone_id, job.zone, p, end.FirstSerial()); };
    ++read;
    if (id.has_domain) domains.Insert(id.domain_hash);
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
    progress();
    return {};
  };
  auto parse = ::dv::dns::czds::ParseZoneFileWithOptions(job.ctx, job.path, job.zone, handler,
                                                         false);
  Status st = parse.status;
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
    auto extra = RepeatedRows(job.ctx, job.db, job.zone_id, shared);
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
  return FinishDiff(job, gone, complete, serial, std::move(stats), live_domains);
}

}  // namespace dv::importer::dns
