/*
 * Turns a parsed zone-file record into either a full row (NewDNSRecord) or only the hashes that a
 * diff compares (IdentityOf). Both paths must hash the same fields in the same order, or a record
 * read from the file would not match its stored row. The natural-key hash covers zone id, name,
 * type and data; the content hash covers name, type, class and data. Both leave the TTL out.
 */
#include "importer/dns/record.h"

#include <xxhash.h>

#include <algorithm>

#include "importer/hash.h"

namespace dv::importer::dns {

// The key as text, for telling apart records whose 64-bit hashes collide. It reads rdata_hash, so
// that field must be filled in first; the 3 reserved bytes are the colons.
std::string DnsRecord::NaturalKey() const {
  std::string key;
  key.reserve(zone_name.size() + name.size() + rr_type.size() + rdata_hash.size() + 3);
  key.append(zone_name).append(":").append(name).append(":").append(rr_type).append(":");
  key.append(rdata_hash);
  return key;
}

DnsRecord NewDNSRecord(std::int64_t zone_id, std::string_view zone_name,
                       const ::dv::dns::czds::ParsedRecord& parsed, std::uint32_t serial) {
  DnsRecord r;
  r.zone_id = zone_id;
  r.zone_name.assign(zone_name);
  r.name = parsed.name;
  r.ttl = parsed.ttl;
  r.rr_class = parsed.rr_class;
  r.rr_type = parsed.rr_type;
  r.rdata = parsed.rdata;
  r.rdata_addr = parsed.address;
  r.rdata_target = parsed.target;
  // A priority of 0 leaves the field at its default, as a serial of 0 does below.
  if (parsed.priority != 0) r.rdata_prio = parsed.priority;
  r.rdata_txt = parsed.txt;
  r.domain_name.assign(ExtractDomain(r.name, r.zone_name));
  r.fqdn_labels = CountLabels(r.name);
  if (serial != 0) r.serial = serial;
  r.content_hash = ComputeContentHash(r.name, r.rr_type, r.rr_class, r.rdata);
  r.rdata_hash = ComputeRdataHash(r.rdata);
  // Takes the data's hash from the field, so it has to follow the line that sets rdata_hash.
  r.nk_hash = ComputeNKHash(r.zone_id, r.name, r.rr_type, r.rdata_hash);
  return r;
}

RecordIdentity IdentityOf(std::int64_t zone_id, std::string_view zone_name,
                          const ::dv::dns::czds::ParsedRecord& parsed) {
  RecordIdentity id;
  unsigned char digest[32];
  // The content hash's text starts with the hexadecimal digits of its first 8 bytes.
  HashConcatDigest({parsed.name, "|", parsed.rr_type, "|", parsed.rr_class, "|", parsed.rdata},
                   digest);
  std::uint64_t prefix = 0;
  // Most significant byte first, so the number equals what ContentHashPrefix reads from the first
  // 16 digits of the text.
  for (int i = 0; i < 8; ++i) prefix = (prefix << 8) | digest[i];
  id.content_prefix = static_cast<std::int64_t>(prefix);
  id.nk_hash = NKHashOf(zone_id, parsed);
  const std::string_view domain = ExtractDomain(parsed.name, zone_name);
  id.has_domain = !domain.empty();
  if (id.has_domain) id.domain_hash = DomainHash(domain);
  return id;
}

std::uint64_t NKHashOf(std::int64_t zone_id, const ::dv::dns::czds::ParsedRecord& parsed) {
  unsigned char digest[32];
  HashConcatDigest({parsed.rdata}, digest);
  // ComputeNKHash takes the digest's 64 hexadecimal digits, not its 32 raw bytes. There is no
  // terminator, so the view below is given its length.
  char rdata_hash[64];
  HexDigest(digest, rdata_hash);
  return ComputeNKHash(zone_id, parsed.name, parsed.rr_type,
                       std::string_view(rdata_hash, sizeof rdata_hash));
}

std::string ComputeContentHash(std::string_view name, std::string_view rr_type,
                               std::string_view rr_class, std::string_view rdata) {
  return HashConcat({name, "|", rr_type, "|", rr_class, "|", rdata});
}

std::string ComputeRdataHash(std::string_view rdata) { return HashConcat({rdata}); }

std::uint64_t ComputeNKHash(std::int64_t zone_id, std::string_view name, std::string_view rr_type,
                            std::string_view rdata_hash) {
  // Zone id, name, ":", type, ":", data hash, one after the other; a name's text is at most
  // a kilobyte (255 bytes written with escapes), so the stack holds all but the absurd.
  char stack[2048];
  const std::size_t size = 8 + name.size() + 1 + rr_type.size() + 1 + rdata_hash.size();
  std::string heap;
  char* buffer = stack;
  if (size > sizeof stack) {
    heap.resize(size);
    buffer = heap.data();
  }
  const auto id = static_cast<std::uint64_t>(zone_id);
  // Big-endian whatever the machine, so the hash is the same everywhere: id 258 ends in the bytes
  // 1, 2.
  for (int i = 0; i < 8; ++i) buffer[i] = static_cast<char>(id >> (56 - 8 * i));
  char* p = buffer + 8;
  p = std::copy(name.begin(), name.end(), p);
  *p++ = ':';
  p = std::copy(rr_type.begin(), rr_type.end(), p);
  *p++ = ':';
  std::copy(rdata_hash.begin(), rdata_hash.end(), p);
  return XXH64(buffer, size, 0);
}

std::string_view ExtractDomain(std::string_view name, std::string_view zone) {
  if (name.ends_with('.')) name.remove_suffix(1);
  if (zone.ends_with('.')) zone.remove_suffix(1);
  if (name.size() > zone.size() && name.ends_with(zone) &&
      name[name.size() - zone.size() - 1] == '.') {
    name.remove_suffix(zone.size() + 1);
  } else if (name == zone) {
    return {};
  }
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(dot + 1);
}

std::uint64_t DomainHash(std::string_view domain) {
  return XXH64(domain.data(), domain.size(), 0);
}

// Dots plus one, without the closing dot: "a.example.com." gives 3, and the root "." gives 0.
std::int32_t CountLabels(std::string_view name) {
  if (name.ends_with('.')) name.remove_suffix(1);
  if (name.empty()) return 0;
  std::int32_t n = 1;
  for (const char c : name) n += c == '.';
  return n;
}

std::int64_t ContentHashPrefix(std::string_view content_hash) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 16 && i < content_hash.size(); ++i) {
    const char c = content_hash[i];
    // Setting bit 0x20 folds upper case to lower, so "F" and "f" both give 15. A text under 16
    // digits fills the low bits only: "1f" gives 31.
    const unsigned d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    v = (v << 4) | (d & 0xF);
  }
  return static_cast<std::int64_t>(v);
}

}  // namespace dv::importer::dns
