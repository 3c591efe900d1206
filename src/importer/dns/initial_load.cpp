// Initial load: a zone without live rows is read once and written by COPY in transactions of
// 100,000 records, each natural key once; no change rows, nothing compared or deleted. Each
// record goes to the server as soon as it is read, so that the server stores the rows while
// the file is read, rather than the two taking turns batch by batch.
#include "dns/czds/zonefile.h"
#include "importer/dns/hash_table.h"
#include "importer/dns/paths.h"
#include "importer/dns/repeats.h"
#include "importer/dns/store.h"

namespace dv::importer::dns {
namespace {
constexpr std::size_t kBatch = 100000;
}  // namespace

Result<Stats> RunInitialLoad(const Job& job) {
  Stats stats;
  DV_ASSIGN(const std::int64_t lines, CountLines(job));

  const auto load_start = std::chrono::steady_clock::now();
  HashSet64 seen(static_cast<std::size_t>(lines));
  Repeats repeats;
  CopyStream copy = RecordStream(job.ctx, job.db, kBatch);
  // The domains of every record read: the rows stored are the file's, each natural key once
  // (a repeat has its first one's owner name, or is written itself).
  HashSet64 domains;
  std::int64_t distinct = 0;  // records to store: written, or counted in a dry run
  std::int64_t read = 0;
  std::int64_t last_pct = -1;
  ZoneEnd end(job.zone);

  auto handler = [&](const ::dv::dns::czds::ParsedRecord& p) -> Status {
    end.See(p);
    DnsRecord r = NewDNSRecord(job.zone_id, job.zone, p, end.FirstSerial());
    ++read;
    if (!r.domain_name.empty()) domains.Insert(DomainHash(r.domain_name));
    if (!seen.Insert(r.nk_hash)) {
      repeats.Add(std::move(r));
      return {};
    }
    ++distinct;
    if (!job.opt.dry_run) {
      DV_TRY_WRAP(AddRecord(copy, r, end.FirstSerial()), "bulk insert");
      stats.inserted = copy.Committed();
    } else if (distinct % static_cast<std::int64_t>(kBatch) == 0) {
      stats.inserted = distinct;
    }
    if (job.opt.verbose && lines > 0) {
      const std::int64_t pct = read * 100 / lines;
      if (pct != last_pct) {
        last_pct = pct;
        job.Progress(fmt::format("[{}] {:3}% Initial load: {}k/{}k ({:.0f} rec/s) [inserted: {}]",
                                 Bar(pct), pct, read / 1000, lines / 1000,
                                 Rate(read, std::chrono::steady_clock::now() - load_start),
                                 stats.inserted));
      }
    }
    return {};
  };
  auto parse = ::dv::dns::czds::ParseZoneFileWithOptions(job.ctx, job.path, job.zone, handler,
                                                         false);
  Status st = parse.status;
  if (st.ok()) {
    Status f = copy.Commit();
    if (!f.ok()) st = f.error().Wrap("bulk insert");
  }
  if (!job.opt.dry_run) {
    stats.inserted = copy.Committed();
  } else if (st.ok()) {
    stats.inserted = distinct;
  }
  job.Progress("");
  stats.total_records = read;
  if (!st.ok()) return job.Fail(st.error().Wrap("initial load"), stats);

  const std::uint32_t serial = parse.result.soa_serial;
  // Records met again under a natural-key hash already loaded: the same record (compared by
  // natural key with the stored row) is dropped; another record under the same 64-bit hash is
  // written too.
  auto late = repeats.Resolve(job, serial);
  if (!late.ok()) return job.Fail(std::move(late).error().Wrap("initial load"), stats);
  stats.inserted += late->written;
  const std::int64_t duplicates = late->duplicates;
  job.Step("Initial load complete: {} records inserted in {}{}\n", stats.inserted,
           Dur(std::chrono::steady_clock::now() - load_start),
           duplicates > 0 ? fmt::format(" ({} duplicates skipped)", duplicates) : "");
  FinishZoneStats(job, serial, stats, true, true, static_cast<std::int64_t>(domains.size()));
  stats.processing_time = job.Elapsed();
  job.Step("Import completed: {} inserted in {} ({:.0f} rec/sec)\n", stats.inserted,
           Dur(stats.processing_time), Rate(stats.total_records, stats.processing_time));
  return stats;
}

}  // namespace dv::importer::dns
