/*
 * Add drops a record whose natural key is already in keys_ and only counts it. Resolve looks up
 * the rest in one query, so the file's other records must be committed by then.
 */
#include "importer/dns/repeats.h"

#include "importer/dns/paths.h"
#include "importer/dns/store.h"

namespace dv::importer::dns {

void Repeats::Add(DnsRecord r) {
  if (!keys_.insert(r.NaturalKey()).second) {
    ++same_;
    return;
  }
  records_.push_back(std::move(r));
}

Result<Repeats::Outcome> Repeats::Resolve(const Job& job, std::uint32_t serial) {
  Outcome out;
  out.duplicates = same_;
  if (records_.empty()) return out;
  if (job.opt.dry_run) {
    out.duplicates += static_cast<std::int64_t>(records_.size());
    return out;
  }
  DV_ASSIGN_WRAP(auto found, FetchByHashes(job.ctx, job.db, job.zone_id, records_),
                 "comparing repeated records");
  std::vector<DnsRecord> fresh;
  for (auto& r : records_) {
    if (found.contains(r.NaturalKey())) {
      ++out.duplicates;
    } else {
      fresh.push_back(std::move(r));
    }
  }
  // CopyRecords takes them all in one transaction, so a failure here stores none of them.
  if (!fresh.empty()) DV_TRY_WRAP(CopyRecords(job.ctx, job.db, fresh, serial), "bulk insert");
  out.written = static_cast<std::int64_t>(fresh.size());
  records_.clear();
  return out;
}

}  // namespace dv::importer::dns
