/*
 * Checks how a parsed zone record becomes a stored one: its hashes, its natural key, its domain
 * and its optional columns. Most tests build a small parsed record, pass it to NewDNSRecord and
 * compare the result with pinned values or with hashes recomputed from raw bytes. The natural-key
 * hash says which record it is, and the content hash says whether that record changed. The last
 * test runs the whole path, from zone text through the parser to both hashes.
 */
#include "importer/dns/record.h"

#include <gtest/gtest.h>

#include "dns/czds/zonefile.h"
#include "importer/hash.h"

#include <xxhash.h>

#include <limits>
#include "support/dns_zone.h"

namespace dv::importer::dns {
namespace {

using ::dv::dns::czds::ParsedRecord;

// Leaves address, target, priority and txt as ParsedRecord sets them. Nothing is derived from
// rdata, so a test that needs one of those fields must set it itself.
ParsedRecord Parsed(std::string name, std::string type, std::string rdata,
                    std::string rr_class = "IN", std::uint32_t ttl = 3600) {
  ParsedRecord p;
  p.name = std::move(name);
  p.ttl = ttl;
  p.rr_class = std::move(rr_class);
  p.rr_type = std::move(type);
  p.rdata = std::move(rdata);
  return p;
}

// The stored forms, pinned: zone id 1, example.se. NS ns1.example.se.
TEST(DnsRecordIdentity, WorkedExample) {
  // The data hash comes first because its hex text is an input to the natural-key hash.
  const std::string rdata_hash = ComputeRdataHash("ns1.example.se.");
  EXPECT_EQ(rdata_hash, "933ffe8fdd0f880f1f5bd365808c67af973688323bbd8b101c404025cb79c261");
  const std::uint64_t nk = ComputeNKHash(1, "example.se.", "NS", rdata_hash);
  EXPECT_EQ(nk, 0x2ecf84ac319b43c1u);
  EXPECT_EQ(nk, 3373060521025291201u);

  ParsedRecord p = Parsed("example.se.", "NS", "ns1.example.se.");
  p.target = "ns1.example.se.";
  const DnsRecord r = NewDNSRecord(1, "se", p, 2024010101);
  EXPECT_EQ(r.rdata_hash, rdata_hash);
  EXPECT_EQ(r.nk_hash, 0x2ecf84ac319b43c1u);
  // This hash is below 2^63, so the signed column shows the same decimal number as the unsigned
  // hash.
  EXPECT_EQ(r.NKHashColumn(), 3373060521025291201);
  EXPECT_EQ(r.content_hash, HashConcat({"example.se.|NS|IN|ns1.example.se."}));
  // The natural key holds the zone name, not the zone id, and leaves out the class and the TTL.
  EXPECT_EQ(r.NaturalKey(),
            "se:example.se.:NS:933ffe8fdd0f880f1f5bd365808c67af973688323bbd8b101c404025cb79c261");
  EXPECT_EQ(r.rdata_target, "ns1.example.se.");
  EXPECT_EQ(r.domain_name, "example");
  EXPECT_EQ(r.fqdn_labels, 2);
  EXPECT_EQ(r.serial, 2024010101);
  EXPECT_EQ(r.zone_id, 1);
  EXPECT_EQ(r.zone_name, "se");
}

TEST(DnsRecordIdentity, ContentHashIsSha256OfBarSeparatedText) {
  // sha256("a.|A|IN|1.2.3.4"), computed independently.
  EXPECT_EQ(ComputeContentHash("a.", "A", "IN", "1.2.3.4"), HashConcat({"a.|A|IN|1.2.3.4"}));
  EXPECT_EQ(ComputeRdataHash(""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // The hash is plain SHA-256 over the data text, written as lowercase hex.
  EXPECT_EQ(ComputeRdataHash("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The bars, not zero bytes, separate the fields.
  EXPECT_NE(ComputeContentHash("a.", "A", "IN", "x"), HashFields({"a.", "A", "IN", "x"}));
}

// The natural-key hash in the column: the same 64 bits, read as a signed number.
TEST(DnsRecordIdentity, NaturalKeyHashColumnKeepsTheBits) {
  for (std::int64_t zone :
       {std::int64_t{1}, std::int64_t{2}, std::int64_t{-1}, std::int64_t{1} << 40}) {
    for (const char* name : {"a.se.", "b.se.", "c.se.", "d.se."}) {
      DnsRecord r = NewDNSRecord(zone, "se", Parsed(name, "A", "192.0.2.1"), 0);
      EXPECT_EQ(static_cast<std::uint64_t>(r.NKHashColumn()), r.nk_hash);
    }
  }
  // A hash at or above 2^63 reads negative.
  DnsRecord r;
  // As a signed number, 2^63 + 1 becomes 2^63 + 1 - 2^64 = -2^63 + 1, one above the minimum.
  r.nk_hash = 0x8000000000000001u;
  EXPECT_EQ(r.NKHashColumn(), std::numeric_limits<std::int64_t>::min() + 1);
}

// The zone id enters as 8 big-endian bytes directly before the name.
TEST(DnsRecordIdentity, NaturalKeyHashByteLayout) {
  const std::string h(64, 'f');
  // The explicit length of 8 is needed: without it the string would end at the first zero byte and
  // the prefix would be empty. The id 0x0102 has two different low bytes, so a swapped byte order
  // would give another hash.
  const std::string bytes = std::string("\x00\x00\x00\x00\x00\x00\x01\x02", 8) + "x.se.:A:" + h;
  EXPECT_EQ(ComputeNKHash(0x0102, "x.se.", "A", h), XXH64(bytes.data(), bytes.size(), 0));
  // In two's complement, -1 is eight 0xff bytes, so a negative zone id needs no special form.
  const std::string negative = std::string(8, '\xff') + "x.se.:A:" + h;
  EXPECT_EQ(ComputeNKHash(-1, "x.se.", "A", h), XXH64(negative.data(), negative.size(), 0));
}

TEST(DnsRecordIdentity, WhatChangesWhichHash) {
  // Each record below differs from this one in a single respect, so a changed hash points to its
  // cause.
  const DnsRecord base = NewDNSRecord(7, "se", Parsed("a.se.", "A", "192.0.2.1"), 1);
  const DnsRecord ttl = NewDNSRecord(7, "se", Parsed("a.se.", "A", "192.0.2.1", "IN", 60), 1);
  const DnsRecord cls = NewDNSRecord(7, "se", Parsed("a.se.", "A", "192.0.2.1", "CH"), 1);
  const DnsRecord data = NewDNSRecord(7, "se", Parsed("a.se.", "A", "192.0.2.2"), 1);
  // Both the id and the name of the zone differ here, because the hash takes the id and the
  // natural key takes the name.
  const DnsRecord zone = NewDNSRecord(8, "nu", Parsed("a.se.", "A", "192.0.2.1"), 1);
  // Only the TTL: nothing changes.
  EXPECT_EQ(ttl.content_hash, base.content_hash);
  EXPECT_EQ(ttl.NaturalKey(), base.NaturalKey());
  EXPECT_EQ(ttl.nk_hash, base.nk_hash);
  // Only the class: the same record, changed.
  EXPECT_EQ(cls.NaturalKey(), base.NaturalKey());
  EXPECT_EQ(cls.nk_hash, base.nk_hash);
  EXPECT_NE(cls.content_hash, base.content_hash);
  // Other data: another record.
  EXPECT_NE(data.NaturalKey(), base.NaturalKey());
  EXPECT_NE(data.nk_hash, base.nk_hash);
  EXPECT_NE(data.rdata_hash, base.rdata_hash);
  // Another zone: another record.
  EXPECT_NE(zone.nk_hash, base.nk_hash);
  EXPECT_NE(zone.NaturalKey(), base.NaturalKey());
  // The zone is not part of the content hash, so equal content hashes alone do not mean the same
  // stored record.
  EXPECT_EQ(zone.content_hash, base.content_hash);
}

TEST(DnsRecordIdentity, OptionalFields) {
  ParsedRecord mx = Parsed("a.se.", "MX", "0 mx.se.");
  mx.target = "mx.se.";
  // The priority comes from the parsed field and not from the data text: the text starts with 0,
  // yet no value is stored.
  EXPECT_FALSE(NewDNSRecord(1, "se", mx, 5).rdata_prio.has_value());
  mx.priority = 10;
  mx.rdata = "10 mx.se.";
  EXPECT_EQ(NewDNSRecord(1, "se", mx, 5).rdata_prio, 10);
  // A serial of 0 is stored as no value.
  EXPECT_FALSE(NewDNSRecord(1, "se", mx, 0).serial.has_value());
  // The largest 32-bit serial must stay positive, so the column needs a type wider than a signed
  // 32-bit number.
  EXPECT_EQ(NewDNSRecord(1, "se", mx, 4294967295u).serial, 4294967295);
  ParsedRecord txt = Parsed("a.se.", "TXT", "\"a\" \"b\"");
  txt.txt = "ab";
  const DnsRecord t = NewDNSRecord(1, "se", txt, 0);
  EXPECT_EQ(t.rdata_txt, "ab");
  EXPECT_EQ(t.rdata_addr, "");
  EXPECT_EQ(t.ttl, 3600);
}

// The diffs compare records by IdentityOf and NKHashOf without building them: both must give
// exactly the values of the built record, or every stored row would look changed.
TEST(DnsRecordIdentity, LeanIdentityEqualsTheBuiltRecords) {
  // The cases vary what the two paths could treat differently: the apex, a deep name, another
  // class, a zone of two labels, a name outside the zone, and a zone written with its final dot.
  const std::vector<std::pair<ParsedRecord, std::string>> cases = {
      {Parsed("example.se.", "NS", "ns1.example.se."), "se"},
      {Parsed("se.", "SOA", "a.ns.se. hostmaster.se. 2024010101 3600 600 86400 300"), "se"},
      {Parsed("ns.deep.sub.example.se.", "A", "192.0.2.1", "CH", 60), "se"},
      {Parsed("x.co.uk.", "TXT", "\"v=spf1 -all\" \"more\"", "IN"), "co.uk"},
      {Parsed("outside.example.net.", "AAAA", "2001:db8::1"), "se"},
      {Parsed("a.se.", "TYPE65534", std::string(300, 'f')), "se."},
  };
  for (const auto& [p, zone] : cases) {
    for (const std::int64_t zone_id : {std::int64_t{1}, std::int64_t{-7}, std::int64_t{1} << 40}) {
      const DnsRecord r = NewDNSRecord(zone_id, zone, p, 5);
      const RecordIdentity id = IdentityOf(zone_id, zone, p);
      EXPECT_EQ(id.nk_hash, r.nk_hash) << p.name;
      EXPECT_EQ(NKHashOf(zone_id, p), r.nk_hash) << p.name;
      EXPECT_EQ(id.content_prefix, ContentHashPrefix(r.content_hash)) << p.name;
      EXPECT_EQ(id.has_domain, !r.domain_name.empty()) << p.name;
      // Without a domain the hash is 0, and has_domain is the field that tells the two cases
      // apart.
      EXPECT_EQ(id.domain_hash, r.domain_name.empty() ? 0 : DomainHash(r.domain_name)) << p.name;
    }
  }
  // The apex has no domain.
  EXPECT_FALSE(IdentityOf(1, "se", Parsed("se.", "NS", "a.ns.se.")).has_domain);
}

// The match with the zone is by whole labels and exact bytes. For ns1.example.se. in se, the
// labels left of the zone are ns1.example, and the last of them is the result. A name that does
// not match gives its own last label, and the apex gives an empty string.
TEST(ExtractDomain, LabelLeftOfTheZone) {
  struct Case {
    const char* name;
    const char* zone;
    const char* want;
  };
  const Case cases[] = {
      {"example.se.", "se", "example"},
      {"ns1.example.se.", "se", "example"},
      {"se.", "se", ""},
      {"se.", "se.", ""},
      {"example.se.", "se.", "example"},
      {"ns.example.nu.", "se", "nu"},  // outside the zone: its last label
      {"NS.EXAMPLE.SE.", "se", "SE"},  // byte for byte
      {"xse.", "se", "xse"},           // a label that only ends like the zone
      {".", "se", ""},
      {"a.b.co.uk.", "co.uk", "b"},
      {"com.", ".", "com"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExtractDomain(c.name, c.zone), c.want) << c.name << " in " << c.zone;
  }
}

// A final dot adds no label, so a.b and example.se. both count 2, while the root and an empty name
// count 0.
TEST(CountLabels, DotSeparatedPieces) {
  EXPECT_EQ(CountLabels("example.se."), 2);
  EXPECT_EQ(CountLabels("ns1.example.se."), 3);
  EXPECT_EQ(CountLabels("se."), 1);
  EXPECT_EQ(CountLabels("ns.example.nu."), 3);
  EXPECT_EQ(CountLabels("."), 0);
  EXPECT_EQ(CountLabels(""), 0);
  EXPECT_EQ(CountLabels("a.b"), 2);
}

// Sixteen hex digits fill exactly 64 bits, and later digits are ignored. The top bit becomes the
// sign, so a first digit of 8 or more gives a negative number.
TEST(ContentHashPrefix, FirstSixteenDigitsAsSignedNumber) {
  EXPECT_EQ(ContentHashPrefix("0000000000000001ffff"), 1);
  EXPECT_EQ(ContentHashPrefix("7fffffffffffffff"), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(ContentHashPrefix("ffffffffffffffff00"), -1);
  EXPECT_EQ(ContentHashPrefix("8000000000000000"), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(ContentHashPrefix("933ffe8fdd0f880f1f5b"),
            static_cast<std::int64_t>(0x933ffe8fdd0f880fu));
}

// From zone text to stored identity: the same record read from a transferred zone file and
// from a zone file of another layout has the same hashes.
TEST(DnsRecordIdentity, SameRecordFromEitherSourceHasTheSameIdentity) {
  const std::string transferred =
      "example.se.\t3600\tIN\tDS\t12345 13 2 ABCDEF0123456789\n"
      "example.se.\t3600\tIN\tTXT\t\"v=spf1\" \"-all\"\n";
  // The hashes are taken over text, so the parser must first bring both layouts to one form:
  // relative names completed, a missing class filled in, TTL and class in either order, hex digits
  // joined and in one case, and text strings quoted alike.
  const std::string handwritten =
      "$ORIGIN se.\nexample 3600 DS 12345 13 2 abcdef01 23456789 ; digest split\n"
      "example IN 3600 TXT ( v=spf1\n  \"-all\" )\n";
  std::vector<std::string> keys[2];
  int i = 0;
  for (const std::string& text : {transferred, handwritten}) {
    const auto o = ::dv::dns::czds::ParseZoneWithOptions(
        Context(), testsupport::ChunkedReader(text, 1 << 20), "se",
        [&](const ParsedRecord& p) {
          // Zone id, zone name and serial are the same for both sources, so a difference can only
          // come from the parsed text.
          const DnsRecord r = NewDNSRecord(3, "se", p, 1);
          keys[i].push_back(r.NaturalKey() + " " + r.content_hash + " " +
                            std::to_string(r.nk_hash));
          return Status();
        },
        false);
    ASSERT_TRUE(o.status.ok()) << o.status.error().Message();
    ++i;
  }
  // The count is checked first, since two empty lists would also compare equal.
  ASSERT_EQ(keys[0].size(), 2u);
  EXPECT_EQ(keys[0], keys[1]);
}

}  // namespace
}  // namespace dv::importer::dns
