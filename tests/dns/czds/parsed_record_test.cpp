/*
 * Turns single DNS records into flat rows and checks their columns. Well-formed cases start as
 * zone text and pass through the scanner, while malformed data and unusual codes are built from
 * hex as a Record. Smaller checks cover the domain picked out of an owner name and the serial read
 * from raw SOA data.
 */
#include "dns/czds/parsed_record.h"

#include <gtest/gtest.h>

#include "support/dns_zone.h"

namespace dv::dns::czds {
namespace {

using testsupport::FromHex;
using testsupport::ScanZoneText;

ParsedRecord One(const std::string& line) {
  // The origin example.se. turns the owner a into a.example.se. A line that does not give exactly
  // one record fails the test and yields an empty ParsedRecord, so the caller's loop goes on.
  auto records = ScanZoneText(line + "\n", "example.se.");
  if (!records.ok() || records->size() != 1) {
    ADD_FAILURE() << line;
    return {};
  }
  return ParseRR(records->front());
}

// The columns of their own that a few types fill; every other kind leaves them empty.
TEST(ParseRR, PartsByKind) {
  struct Case {
    const char* line;
    const char* address;
    const char* target;
    std::uint16_t priority;
    const char* txt;
  };
  // TXT strings are joined with nothing between them and keep their escapes, so a b c gives abc.
  // SRV takes its first number as the priority. SPF, DNAME and KX hold similar data yet leave
  // these columns empty.
  const Case cases[] = {
      {"a 60 IN A 192.0.2.1", "192.0.2.1", "", 0, ""},
      {"a 60 IN AAAA 2001:DB8::0:1", "2001:db8::1", "", 0, ""},
      {"a 60 IN NS NS1.Example.NET.", "", "NS1.Example.NET.", 0, ""},
      {"a 60 IN CNAME b", "", "b.example.se.", 0, ""},
      {"a 60 IN PTR host.example.", "", "host.example.", 0, ""},
      {"a 60 IN MX 10 mail.example.", "", "mail.example.", 10, ""},
      {"a 60 IN MX 0 .", "", ".", 0, ""},
      {"a 60 IN SRV 0 5 5060 sip.example.", "", "sip.example.", 0, ""},
      {"a 60 IN SRV 20 5 5060 sip.example.", "", "sip.example.", 20, ""},
      {"a 60 IN TXT a b c", "", "", 0, "abc"},
      {"a 60 IN TXT \"one string\"", "", "", 0, "one string"},
      {"a 60 IN TXT \"\"", "", "", 0, ""},
      {"a 60 IN TXT \"say \\\"hi\\\"\" \"\\195\\164\"", "", "", 0, "say \\\"hi\\\"\\195\\164"},
      {"a 60 IN SPF \"v=spf1\"", "", "", 0, ""},
      {"a 60 IN DS 1 13 2 AB", "", "", 0, ""},
      {"a 60 IN DNSKEY 257 3 13 AQID", "", "", 0, ""},
      {"a 60 IN RRSIG A 13 2 60 20240101000000 20230101000000 1 example.se. AQID", "", "", 0, ""},
      {"a 60 IN NSEC b.example.se. A RRSIG NSEC", "", "", 0, ""},
      {"a 60 IN DNAME b.example.", "", "", 0, ""},
      {"a 60 IN KX 10 kx.example.", "", "", 0, ""},
  };
  for (const auto& c : cases) {
    const ParsedRecord r = One(c.line);
    EXPECT_EQ(r.name, "a.example.se.") << c.line;
    EXPECT_EQ(r.ttl, 60u);
    EXPECT_EQ(r.rr_class, "IN");
    EXPECT_EQ(r.address, c.address) << c.line;
    EXPECT_EQ(r.target, c.target) << c.line;
    EXPECT_EQ(r.priority, c.priority) << c.line;
    EXPECT_EQ(r.txt, c.txt) << c.line;
  }
  const ParsedRecord txt = One("a 60 IN TXT a b c");
  EXPECT_EQ(txt.rr_type, "TXT");
  EXPECT_EQ(txt.rdata, "\"a\" \"b\" \"c\"");
}

// A code without a mnemonic is named in the generic form, and its data is never cut.
TEST(ParseRR, UnknownTypeAndClass) {
  const ParsedRecord r = ParseRR(Record{"x.se.", 60, 3, 65280, FromHex("0A000001")});
  EXPECT_EQ(r.rr_type, "TYPE65280");
  EXPECT_EQ(r.rr_class, "CH");
  EXPECT_EQ(r.rdata, "\\# 4 0A000001");
  // The address depends on the type, not the class: type 1 fills it even under class 42.
  const ParsedRecord c = ParseRR(Record{"x.se.", 60, 42, 1, FromHex("0A000001")});
  EXPECT_EQ(c.rr_class, "CLASS42");
  EXPECT_EQ(c.rdata, "10.0.0.1");
  EXPECT_EQ(c.address, "10.0.0.1");
}

// Malformed data fills none of the parts: its text is the generic form.
TEST(ParseRR, MalformedDataFillsNoParts) {
  struct Case {
    std::uint16_t type;
    const char* hex;
  };
  // Some rows hold a readable number before the fault: 000A is an MX preference of 10 with no name
  // after it, and the priority must still stay 0. 0561 announces a string of 5 bytes and brings
  // one.
  const Case cases[] = {{1, "0A0000"},    {28, "00"},         {2, "C00C"},  {15, "000A"},
                        {15, "000AC00C"}, {33, "0001000200"}, {16, "0561"}, {16, ""}};
  for (const auto& c : cases) {
    const ParsedRecord r = ParseRR(Record{"x.se.", 60, 1, c.type, FromHex(c.hex)});
    EXPECT_TRUE(r.rdata.starts_with("\\# ")) << c.type << " " << c.hex;
    EXPECT_EQ(r.address, "") << c.hex;
    EXPECT_EQ(r.target, "") << c.hex;
    EXPECT_EQ(r.priority, 0) << c.hex;
    EXPECT_EQ(r.txt, "") << c.hex;
  }
}

// Reusing one ParsedRecord leaves nothing of the previous record behind.
TEST(ParseRR, ReuseClearsThePreviousRecord) {
  ParsedRecord r;
  // 000A is the preference 10 and 026D7800 the name mx., so target and priority both hold
  // something that the TXT record must clear.
  ParseRR(Record{"m.se.", 60, 1, 15, FromHex("000A026D7800")}, r);
  EXPECT_EQ(r.target, "mx.");
  EXPECT_EQ(r.priority, 10);
  ParseRR(Record{"t.se.", 30, 1, 16, FromHex("0178")}, r);
  EXPECT_EQ(r.name, "t.se.");
  EXPECT_EQ(r.rr_type, "TXT");
  EXPECT_EQ(r.target, "");
  EXPECT_EQ(r.priority, 0);
  EXPECT_EQ(r.txt, "x");
  EXPECT_EQ(r.rdata, "\"x\"");
  EXPECT_EQ(ExtractRdata(Record{"t.se.", 30, 1, 16, FromHex("0178")}), "\"x\"");
}

TEST(ExtractDomain, SecondToLastPiece) {
  struct Case {
    const char* name;
    const char* want;
  };
  // A final dot is dropped before splitting, so example.se. has the pieces example and se. A
  // single piece is returned as it is, and .se. gives its empty first piece.
  const Case cases[] = {
      {"mail.example.se.", "example"},
      {"example.se.", "example"},
      {"se.", "se"},
      {".", ""},
      {"", ""},
      {"a.b.c.d", "c"},
      {"se", "se"},
      {".se.", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ExtractDomain(c.name), c.want) << c.name;
}

TEST(SoaSerial, FromWellFormedDataOnly) {
  // Two root names of one byte each put the big-endian serial at offsets 2 to 5. The first 10
  // bytes still hold all of it, but the record is cut short, so that call returns false and leaves
  // the 7 in place.
  const std::string soa = FromHex(
      "00"
      "00"
      "78563412"
      "00000001"
      "00000002"
      "00000003"
      "00000004");
  std::uint32_t serial = 7;
  EXPECT_TRUE(SoaSerial(soa, serial));
  EXPECT_EQ(serial, 0x78563412u);
  serial = 7;
  EXPECT_FALSE(SoaSerial(soa.substr(0, 10), serial));
  EXPECT_EQ(serial, 7u);
}

}  // namespace
}  // namespace dv::dns::czds
