// A DNS record's identity: the row that goes to dns.records for one parsed record, with the
// values derived from its owner name and the three hashes by which a stored row is found
// (natural key) and compared (content hash).
//
// These forms are stored: rows keep their hashes from run to run, so a change to any of them
// would make every record of every zone look new. They must never change.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "dns/czds/parsed_record.h"

namespace dv::importer::dns {

struct DnsRecord {
  std::int64_t zone_id = 0;  // id of the zone's row in dns.zones
  std::string zone_name;     // as the import was called with it
  std::string name;          // owner name as parsed
  std::int64_t ttl = 0;
  std::string rr_class;
  std::string rr_type;
  std::string rdata;
  std::string rdata_addr;                  // NULL in the column when empty
  std::string rdata_target;                // NULL when empty
  std::optional<std::int32_t> rdata_prio;  // absent (NULL) for a priority of 0
  std::string rdata_txt;                   // NULL when empty
  std::string domain_name;                 // ExtractDomain; NULL when empty
  std::int32_t fqdn_labels = 0;
  std::string content_hash;            // ComputeContentHash
  std::string rdata_hash;              // ComputeRdataHash
  std::optional<std::int64_t> serial;  // absent for serial 0
  std::uint64_t nk_hash = 0;           // ComputeNKHash; stored in a signed 64-bit column, same bits

  // zone_name ":" name ":" type ":" rdata_hash: the natural key that change rows store, and
  // that the database forms as zone_name || ':' || name || ':' || type || ':' || rdata_hash.
  std::string NaturalKey() const;
  // nk_hash as the signed value the nk_hash column holds.
  std::int64_t NKHashColumn() const { return static_cast<std::int64_t>(nk_hash); }
};

DnsRecord NewDNSRecord(std::int64_t zone_id, std::string_view zone_name,
                       const ::dv::dns::czds::ParsedRecord& parsed, std::uint32_t serial);

// What the diffs compare of a record, without building it: its natural-key hash, the first 64
// bits of its content hash and its domain's hash, exactly as NewDNSRecord's values give them.
// Most records of a re-read zone are unchanged, and for them nothing more is needed.
struct RecordIdentity {
  std::uint64_t nk_hash = 0;          // DnsRecord::nk_hash
  std::int64_t content_prefix = 0;    // ContentHashPrefix(DnsRecord::content_hash)
  std::uint64_t domain_hash = 0;      // DomainHash(DnsRecord::domain_name), when has_domain
  bool has_domain = false;            // the domain name is not empty
};
RecordIdentity IdentityOf(std::int64_t zone_id, std::string_view zone_name,
                          const ::dv::dns::czds::ParsedRecord& parsed);
// DnsRecord::nk_hash alone, without building the record.
std::uint64_t NKHashOf(std::int64_t zone_id, const ::dv::dns::czds::ParsedRecord& parsed);

// SHA-256 of name "|" type "|" class "|" rdata, 64 lower-case hexadecimal digits. The TTL is
// not part of it: a record whose TTL alone changed is unchanged.
std::string ComputeContentHash(std::string_view name, std::string_view rr_type,
                               std::string_view rr_class, std::string_view rdata);
// SHA-256 of the data text alone.
std::string ComputeRdataHash(std::string_view rdata);
// XXH64 (seed 0) of the zone id as 8 big-endian bytes, the name, ":", the type, ":" and the
// 64 characters of the data hash.
std::uint64_t ComputeNKHash(std::int64_t zone_id, std::string_view name, std::string_view rr_type,
                            std::string_view rdata_hash);

// The label of `name` directly left of `zone` ("example" for ns1.example.se. in se); for a
// name outside the zone its last label; empty for the zone's apex. Final dots do not matter;
// comparison is byte for byte.
std::string_view ExtractDomain(std::string_view name, std::string_view zone);
// A domain name's 64-bit hash (XXH64, seed 0), by which an import counts the distinct domains
// of a zone file without keeping their names; not stored.
std::uint64_t DomainHash(std::string_view domain);
// Number of dot-separated labels of the name without its final dot; 0 for the root.
std::int32_t CountLabels(std::string_view name);

// The first 16 hexadecimal digits of a content hash as a signed 64-bit number, as the fast
// comparisons read it ("('x' || left(content_hash, 16))::bit(64)::bigint" in the database).
std::int64_t ContentHashPrefix(std::string_view content_hash);

}  // namespace dv::importer::dns
