// Record by record: the records of a zone-data service file in batches, each looked up among
// the zone's live rows by natural-key hash and compared by natural key; new ones inserted and
// changed ones updated in place, each with a change row. Nothing is deleted.
#include <unordered_set>

#include "dns/czds/zonefile.h"
#include "importer/dns/paths.h"
#include "importer/dns/store.h"

namespace dv::importer::dns {
namespace {

Result<Stats> ProcessBatch(const Job& job, std::vector<DnsRecord>& batch, std::uint32_t serial) {
  Stats s;
  DV_ASSIGN_WRAP(auto found, FetchByHashes(job.ctx, job.db, job.zone_id, batch),
                 "fetching existing records");
  std::vector<DnsRecord> inserts, updates;
  std::vector<std::int64_t> ids;
  // A record repeated within the batch (the closing SOA of a transfer, for one) is taken once;
  // its repeats count as unchanged.
  std::unordered_set<std::string> in_batch;
  in_batch.reserve(batch.size());
  for (auto& r : batch) {
    std::string key = r.NaturalKey();
    if (!in_batch.insert(key).second) {
      ++s.unchanged;
      continue;
    }
    auto it = found.find(key);
    if (it == found.end()) {
      inserts.push_back(std::move(r));
    } else if (it->second.content_hash == r.content_hash) {
      ++s.unchanged;
    } else {
      ids.push_back(it->second.id);
      updates.push_back(std::move(r));
    }
  }
  if (!job.opt.dry_run && !inserts.empty()) {
    DV_TRY_WRAP(InsertRecords(job.ctx, job.db, inserts, serial), "bulk insert");
  }
  s.inserted = static_cast<std::int64_t>(inserts.size());
  if (!job.opt.dry_run && !updates.empty()) {
    DV_ASSIGN_WRAP(auto missed, UpdateRecords(job.ctx, job.db, updates, ids, serial),
                   "bulk update");
    // A row that changed hands since the lookup (none, under the zone's lock) is inserted.
    if (!missed.empty()) {
      std::vector<DnsRecord> late;
      for (std::size_t i : missed) late.push_back(std::move(updates[i]));
      DV_TRY_WRAP(InsertRecords(job.ctx, job.db, late, serial), "bulk insert");
      s.inserted += static_cast<std::int64_t>(late.size());
      s.updated -= static_cast<std::int64_t>(late.size());
    }
  }
  s.updated += static_cast<std::int64_t>(updates.size());
  return s;
}

void Add(Stats& to, const Stats& s, std::size_t n) {
  to.inserted += s.inserted;
  to.updated += s.updated;
  to.unchanged += s.unchanged;
  to.total_records += static_cast<std::int64_t>(n);
}

}  // namespace

Result<Stats> RunBatchPath(const Job& job) {
  Stats totals;
  const std::size_t batch_size = job.opt.batch_size <= 0 ? 1 : job.opt.batch_size;
  std::vector<DnsRecord> batch;
  batch.reserve(std::min<std::size_t>(batch_size, 100000));
  ZoneEnd end(job.zone);

  auto handler = [&](const ::dv::dns::czds::ParsedRecord& p) -> Status {
    end.See(p);
    batch.push_back(NewDNSRecord(job.zone_id, job.zone, p, end.FirstSerial()));
    if (batch.size() < batch_size) return {};
    DV_ASSIGN_WRAP(auto s, ProcessBatch(job, batch, end.FirstSerial()), "processing batch");
    const std::int64_t before = totals.total_records;
    Add(totals, s, batch.size());
    if (totals.total_records / 100000 != before / 100000) {
      job.Say("Progress: {} records\n", totals.total_records);
    }
    batch.clear();
    return {};
  };
  auto parse = ::dv::dns::czds::ParseZoneFileWithOptions(job.ctx, job.path, job.zone, handler,
                                                         true);
  if (!parse.status.ok()) {
    return job.Fail(parse.status.error().Wrap("parsing zone file"), totals);
  }
  const std::uint32_t serial = parse.result.soa_serial;
  if (!batch.empty()) {
    auto s = ProcessBatch(job, batch, end.FirstSerial() != 0 ? end.FirstSerial() : serial);
    if (!s.ok()) return job.Fail(std::move(s).error().Wrap("processing final batch"), totals);
    Add(totals, *s, batch.size());
  }
  job.Say("Parsed {} records ({} domains)\n", parse.result.record_count,
          parse.result.domain_count);
  FinishZoneStats(job, serial, totals, false, false);
  totals.processing_time = job.Elapsed();
  job.Say("Import completed: {} inserted, {} updated, {} unchanged, {} errors in {} ({:.0f} "
          "rec/sec)\n",
          totals.inserted, totals.updated, totals.unchanged, totals.errors,
          Dur(totals.processing_time), Rate(totals.total_records, totals.processing_time));
  return totals;
}

}  // namespace dv::importer::dns
