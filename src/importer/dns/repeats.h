// Records met again under a natural-key hash that the file already gave. Nearly always the
// same record (the closing SOA of a transfer, a zone file's own repeat), which is stored once;
// but a 64-bit hash may be shared by two different records, and such a record must not be
// lost. The repeats are kept aside and, once the file's other records are written, compared by
// natural key with the zone's live rows: a stored key is a true repeat, any other is written.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/error.h"
#include "importer/dns/record.h"

namespace dv::importer::dns {

struct Job;

class Repeats {
 public:
  // Keeps r unless a record of the same natural key was kept already (counted at once).
  void Add(DnsRecord r);
  std::size_t size() const { return records_.size(); }

  struct Outcome {
    std::int64_t duplicates = 0;  // repeats of a stored record
    std::int64_t written = 0;     // other records under a shared hash, now written
  };
  // Compares the kept records with the live rows and writes those not stored (by COPY). In a
  // dry run every repeat counts as a duplicate.
  Result<Outcome> Resolve(const Job& job, std::uint32_t serial);

 private:
  std::vector<DnsRecord> records_;
  std::unordered_set<std::string> keys_;
  std::int64_t same_ = 0;  // repeats of a record already kept here
};

}  // namespace dv::importer::dns
