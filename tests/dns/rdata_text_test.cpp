/*
 * Converts record data between wire bytes and zone-file text and checks both directions. One table
 * of inputs and expected texts drives three tests: the scanner turns text into bytes, the
 * formatter writes them back, and that text is scanned again and compared byte for byte. Data
 * built from hex adds malformed records, which are written in the generic \# form, and types the
 * scanner does not know by name. The remaining tests cover the whole zone-file line: its header,
 * the choice between mnemonic and TYPEnnn, and the refusal of empty data.
 */
#include "dns/rdata_text.h"

#include <gtest/gtest.h>

#include "dns/record.h"
#include "dns/types.h"
#include "support/dns_zone.h"

namespace dv::dns {
namespace {

using testsupport::FromHex;
using testsupport::ScanZoneText;
using testsupport::WireRdata;

struct Golden {
  // Goes into the zone line as it stands, so it may be a mnemonic or TYPEnnn. TYPE1 with \# 4
  // c0000201 is read as an A record and comes back as 192.0.2.1.
  const char* type;
  // Relative names are completed with the origin example., so ns1 becomes ns1.example. Times may
  // carry units: 1h 30m 2w 1d in an SOA are stored as 3600, 1800, 1209600 and 86400 seconds.
  const char* input;  // as a zone file may write it
  // Order and spelling are fixed here, not copied from the input. Type lists and SVCB keys come
  // out in rising number order, so port=443 alpn=h2 mandatory=port,alpn becomes
  // mandatory=alpn,port alpn=h2 port=443. An AAAA address shortens its longest run of zero groups,
  // the first one on a tie, and leaves a lone zero group: 1:0:0:2:0:0:3:4 gives 1::2:0:0:3:4.
  // Digests and salts in hex are upper case, while EUI48, EUI64, NID and L64 are lower case.
  const char* want;   // the one canonical text
};

// One or more cases per type with a text form of its own: the zone text is read into wire
// form by the scanner, and the formatter writes it back.
const Golden kGolden[] = {
    {"A", "192.0.2.1", "192.0.2.1"},
    {"A", "0.0.0.0", "0.0.0.0"},
    {"NS", "NS1.Example.SE.", "NS1.Example.SE."},
    {"NS", "ns1", "ns1.example."},
    {"CNAME", "a\\.b.example.", "a\\.b.example."},
    {"CNAME", "*.example.", "*.example."},
    {"PTR", "a\\032b\\\"c\\;d\\(\\)\\@\\$\\\\e.example.",
     "a\\032b\\\"c\\;d\\(\\)\\@\\$\\\\e.example."},
    {"PTR", "\\195\\164\\009\\127_x-y/z.example.", "\\195\\164\\009\\127_x-y/z.example."},
    {"PTR", "\\065\\066.example.", "AB.example."},
    {"PTR", "a\\%b\\!c\\'\\~.example.", "a\\%b\\!c\\'\\~.example."},
    {"DNAME", ".", "."},
    {"SOA", "ns1.example. hostmaster.example. ( 2024010101 7200 3600 1209600 3600 )",
     "ns1.example. hostmaster.example. 2024010101 7200 3600 1209600 3600"},
    {"SOA", "ns. h. 4294967295 1h 30m 2w 1d", "ns. h. 4294967295 3600 1800 1209600 86400"},
    {"HINFO", "\"PC\" \"Linux 6\"", "\"PC\" \"Linux 6\""},
    {"HINFO", "PC Linux", "\"PC\" \"Linux\""},
    {"MINFO", "a.example. b.example.", "a.example. b.example."},
    {"MX", "10 Mail.example.", "10 Mail.example."},
    {"MX", "0 .", "0 ."},
    {"TXT", "\"v=spf1 -all\"", "\"v=spf1 -all\""},
    {"TXT", "a b c", "\"a\" \"b\" \"c\""},
    {"TXT", "\"say \\\"hi\\\" \\\\ there;(x)\"", "\"say \\\"hi\\\" \\\\ there;(x)\""},
    {"TXT", "\"tab\\009nl\\010del\\127\"", "\"tab\\009nl\\010del\\127\""},
    {"TXT", "\"s\\195\\164kert\"", "\"s\\195\\164kert\""},
    {"TXT", "\"\"", "\"\""},
    {"TXT", "\"\" \"x\"", "\"\" \"x\""},
    {"SPF", "\"v=spf1 mx -all\"", "\"v=spf1 mx -all\""},
    {"RP", "admin.example. txt.example.", "admin.example. txt.example."},
    {"AFSDB", "1 afs.example.", "1 afs.example."},
    {"RT", "10 relay.example.", "10 relay.example."},
    {"KX", "10 kx.example.", "10 kx.example."},
    {"LP", "10 l64-subnet.example.", "10 l64-subnet.example."},
    {"KEY", "256 3 8 AwEAAQ==", "256 3 8 AwEAAQ=="},
    {"AAAA", "2001:DB8:0:0:0:0:0:1", "2001:db8::1"},
    {"AAAA", "::ffff:192.0.2.1", "::ffff:192.0.2.1"},
    {"AAAA", "::192.0.2.1", "::c000:201"},
    {"AAAA", "2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},
    {"AAAA", "2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},
    {"AAAA", "1:0:0:2:0:0:3:4", "1::2:0:0:3:4"},
    {"AAAA", "::", "::"},
    {"AAAA", "fe80::", "fe80::"},
    {"LOC", "52 22 23 N 4 53 32 E -2m 1m 10000m 10m",
     "52 22 23.000 N 4 53 32.000 E -2.00m 1.00m 10000.00m 10.00m"},
    {"LOC", "1 2 3.5 S 4 5 6.25 W 10m", "1 2 3.500 S 4 5 6.250 W 10.00m 1.00m 10000.00m 10.00m"},
    {"LOC", "90 S 180 E 0.01m 0m 90000000m 2m",
     "90 0 0.000 S 180 0 0.000 E 0.01m 0.00m 90000000.00m 2.00m"},
    {"SRV", "0 5 5060 sip.example.", "0 5 5060 sip.example."},
    {"NAPTR", "100 10 \"S\" \"SIP+D2U\" \"!^.*$!sip:info@example.com!\" _sip._udp.example.",
     "100 10 \"S\" \"SIP+D2U\" \"!^.*$!sip:info@example.com!\" _sip._udp.example."},
    {"NAPTR", "100 10 \"\" \"\" \"\" .", "100 10 \"\" \"\" \"\" ."},
    {"CERT", "1 12345 8 AQID", "1 12345 8 AQID"},
    {"APL", "1:192.168.32.0/21 !1:192.168.38.0/28 2:2001:db8::/32 1:0.0.0.0/0",
     "1:192.168.32.0/21 !1:192.168.38.0/28 2:2001:db8::/32 1:0.0.0.0/0"},
    {"APL", "", "\\# 0"},
    {"DS", "60485 5 1 2bb183af5f22588179a53b0a98631fad1a292118",
     "60485 5 1 2BB183AF5F22588179A53B0A98631FAD1A292118"},
    {"CDS", "0 0 0 00", "0 0 0 00"},
    {"SSHFP", "2 1 123456789abcdef67890123456789abcdef67890",
     "2 1 123456789ABCDEF67890123456789ABCDEF67890"},
    {"IPSECKEY", "10 1 2 192.0.2.38 AQNRU3mG7TVTO2BkR47usntb102uFJtugbo6BSGvgqt4AQ==",
     "10 1 2 192.0.2.38 AQNRU3mG7TVTO2BkR47usntb102uFJtugbo6BSGvgqt4AQ=="},
    {"IPSECKEY", "10 0 2 . AQID", "10 0 2 . AQID"},
    {"IPSECKEY", "10 2 2 2001:db8:0:0::1 AQID", "10 2 2 2001:db8::1 AQID"},
    {"IPSECKEY", "10 3 2 gw.example.", "10 3 2 gw.example."},
    {"RRSIG", "A 8 2 3600 20240201000000 20240101000000 12345 example. dGVzdA==",
     "A 8 2 3600 20240201000000 20240101000000 12345 example. dGVzdA=="},
    {"RRSIG", "TYPE65280 13 3 86400 1706745600 0 1 Se. dGVzdA==",
     "TYPE65280 13 3 86400 20240201000000 19700101000000 1 Se. dGVzdA=="},
    {"RRSIG", "NSEC3 8 2 300 4294967295 951782400 65535 . dGVzdA==",
     "NSEC3 8 2 300 21060207062815 20000229000000 65535 . dGVzdA=="},
    {"NSEC", "host.example. A MX RRSIG NSEC TYPE1234", "host.example. A MX RRSIG NSEC TYPE1234"},
    {"NSEC", "host.example. TYPE65535 A", "host.example. A TYPE65535"},
    {"NSEC", "host.example.", "host.example."},
    {"DNSKEY",
     "257 3 8 ( AwEAAagAIKlVZrpC6Ia7gEzahOR+9W29euxhJhVVLOyQbSEW0O8gcCjF\n"
     "          FVQUTf6v58fLjwBd0YI0EzrAcQqBGCzh/RStIoO8g0NfnfL2MTJRkxoX ) ; KSK",
     "257 3 8 AwEAAagAIKlVZrpC6Ia7gEzahOR+9W29euxhJhVVLOyQbSEW0O8gcCjFFVQUTf6v58fLjwBd0YI0EzrAcQ"
     "qBGCzh/RStIoO8g0NfnfL2MTJRkxoX"},
    {"CDNSKEY", "0 3 0 AA==", "0 3 0 AA=="},
    {"DHCID", "AAIBY2/AuCccgoJbsaxcQc9TUapptP69lOjxfNuVAA2kjEA=",
     "AAIBY2/AuCccgoJbsaxcQc9TUapptP69lOjxfNuVAA2kjEA="},
    {"NSEC3", "1 1 12 aabbccdd 2t7b4g4vsa5smi47k61mv5bv1a22bojr MX DNSKEY NS SOA NSEC3PARAM RRSIG",
     "1 1 12 AABBCCDD 2T7B4G4VSA5SMI47K61MV5BV1A22BOJR NS SOA MX RRSIG DNSKEY NSEC3PARAM"},
    {"NSEC3", "1 0 0 - 2T7B4G4VSA5SMI47K61MV5BV1A22BOJR",
     "1 0 0 - 2T7B4G4VSA5SMI47K61MV5BV1A22BOJR"},
    {"NSEC3PARAM", "1 0 0 -", "1 0 0 -"},
    {"NSEC3PARAM", "1 0 10 ab", "1 0 10 AB"},
    {"TLSA", "3 1 1 0c72ac70b745ac19998811b131d662c9ac69dbdbe7cb23e5b514b56664c5d3d6",
     "3 1 1 0C72AC70B745AC19998811B131D662C9AC69DBDBE7CB23E5B514B56664C5D3D6"},
    {"SMIMEA", "3 0 1 ab12", "3 0 1 AB12"},
    {"OPENPGPKEY", "AQIDBA==", "AQIDBA=="},
    {"CSYNC", "66 3 A NS AAAA", "66 3 A NS AAAA"},
    {"CSYNC", "66 0", "66 0"},
    {"ZONEMD", "2018031900 1 1 FEBE3D4CE2EC2FFA4BA99D46CD69D6D29711E55217057BEE7EB1A7B641A47BA7",
     "2018031900 1 1 FEBE3D4CE2EC2FFA4BA99D46CD69D6D29711E55217057BEE7EB1A7B641A47BA7"},
    {"SVCB", "1 . alpn=h2,h3 port=443 ipv4hint=192.0.2.1",
     "1 . alpn=h2,h3 port=443 ipv4hint=192.0.2.1"},
    {"SVCB", "1 . port=443 alpn=h2 mandatory=port,alpn",
     "1 . mandatory=alpn,port alpn=h2 port=443"},
    {"SVCB", "2 svc.example. no-default-alpn alpn=h3 ech=AAEC ipv6hint=2001:db8::1,::1",
     "2 svc.example. alpn=h3 no-default-alpn ech=AAEC ipv6hint=2001:db8::1,::1"},
    {"SVCB", "3 . key7=\"/q{?dns}\" key65000 key65001=\"a b\\\"c\"",
     "3 . key7=\"/q{?dns}\" key65000 key65001=\"a b\\\"c\""},
    {"HTTPS", "0 svc.example.", "0 svc.example."},
    {"NID", "10 0014:4fff:ff20:ee64", "10 0014:4fff:ff20:ee64"},
    {"L32", "10 10.1.2.0", "10 10.1.2.0"},
    {"L64", "10 2001:0DB8:1140:1000", "10 2001:0db8:1140:1000"},
    {"EUI48", "00-00-5E-00-53-2a", "00-00-5e-00-53-2a"},
    {"EUI64", "00-00-5e-ef-10-00-00-2a", "00-00-5e-ef-10-00-00-2a"},
    {"URI", "10 1 \"ftp://ftp1.example.com/public\"", "10 1 \"ftp://ftp1.example.com/public\""},
    {"CAA", "0 issue \"letsencrypt.org\"", "0 issue \"letsencrypt.org\""},
    {"CAA", "128 tbs \"\"", "128 tbs \"\""},
    // Types without a text form of their own, and types without a mnemonic: generic data.
    {"TYPE65280", "\\# 4 0a000001", "\\# 4 0A000001"},
    {"TYPE65280", "\\# 0", "\\# 0"},
    {"TYPE10", "\\# 3 010203", "\\# 3 010203"},
    {"TYPE11", "\\# 5 c000020106", "\\# 5 C000020106"},
    {"TYPE66", "\\# 6 003b01000035", "\\# 6 003B01000035"},
    // Generic data of a type with a text form reads as that type.
    {"TYPE1", "\\# 4 c0000201", "192.0.2.1"},
    {"TXT", "\\# 3 026869", "\"hi\""},
};

std::uint16_t TypeCode(const Record& r) { return r.rr_type; }

// Some rows pin values the input does not spell out. RRSIG times are unsigned 32-bit seconds
// written as dates, so 4294967295 gives 21060207062815 and not a date before 1970. A LOC that ends
// after its altitude of 10m gets the default size and precisions, 1.00m 10000.00m 10.00m.
TEST(RdataText, GoldenTextOfEveryType) {
  for (const auto& g : kGolden) {
    auto records = ScanZoneText(std::string("x 300 IN ") + g.type + " " + g.input + "\n");
    // A row that does not scan is reported and skipped, so the rows after it still run.
    if (!records.ok() || records->size() != 1) {
      ADD_FAILURE() << g.type << " " << g.input << ": "
                    << (records.ok() ? "not one record" : records.error().Message());
      continue;
    }
    const Record& r = records->front();
    EXPECT_EQ(RdataText(r.rr_type, r.rdata), g.want) << g.type << " " << g.input;
  }
}

// The canonical text reads back to the same data: a zone file this program writes (after a
// zone transfer) parses to the records the transfer delivered.
TEST(RdataText, CanonicalTextReadsBackToTheSameData) {
  for (const auto& g : kGolden) {
    auto first = ScanZoneText(std::string("x 300 IN ") + g.type + " " + g.input + "\n");
    ASSERT_TRUE(first.ok() && first->size() == 1) << g.type << " " << g.input;
    const Record& r = first->front();
    const std::string text = RdataText(r.rr_type, r.rdata);
    // Generic data is read under the TYPEnnn name; other data under the type's mnemonic.
    const std::string type =
        HasTextForm(r.rr_type) ? TypeText(r.rr_type) : "TYPE" + std::to_string(r.rr_type);
    auto again = ScanZoneText("x 300 IN " + type + " " + text + "\n");
    ASSERT_TRUE(again.ok()) << g.type << " " << text << ": " << again.error().Message();
    ASSERT_EQ(again->size(), 1u);
    EXPECT_EQ(TypeCode(again->front()), r.rr_type) << text;
    EXPECT_EQ(again->front().rdata, r.rdata) << g.type << " " << text;
  }
}

// Data that does not parse as its type is written generically, never cut or guessed at.
TEST(RdataText, MalformedDataIsWrittenGenerically) {
  // Data must take the generic form even where a text could be made up, if that text would read
  // back as other bytes. One SVCB row lists key 3 before key 1, and the text form sorts its keys.
  // Another holds the single alpn id h,2, which would read as two ids because the comma separates
  // them.
  struct Case {
    std::uint16_t type;
    const char* hex;
    const char* what;
  };
  // Several rows sit just past a limit. 4061 has the label length 0x40, or 64, where 63 is the
  // most. A type window covers 256 types, so 32 bytes fill it and the length 0x21, or 33, is too
  // long. A LOC latitude counts thousandths of an arc second from 2^31 at the equator, so 00000000
  // lies 2147483648 away, while a pole is at 324000000. 0001210100 is an APL item of family 1 with
  // prefix 0x21, or 33, beyond the 32 bits of IPv4.
  const Case cases[] = {
      {1, "010203", "A of three bytes"},
      {1, "0102030405", "A with a byte left over"},
      {28, "", "empty AAAA"},
      {2, "C00C", "compression pointer"},
      {2, "0378797A", "name without its root label"},
      {2, "4061", "label length 64"},
      {16, "", "TXT without a string"},
      {16, "056162", "string longer than the data"},
      {15, "000A00FF", "MX with a byte after the name"},
      {6, "00000000", "SOA cut short"},
      {43, "EA4505", "DS without a digest"},
      {48, "01010308", "DNSKEY without a key"},
      {47, "00000001", "NSEC window of length 0"},
      {47, "0000014000000140", "NSEC windows not rising"},
      {47,
       "000021"
       "40000000000000000000000000000000"
       "00000000000000000000000000000000"
       "00",
       "NSEC window of 33 bytes"},
      {50, "01000000000000", "NSEC3 without a next hash"},
      {50, "004002010001BB", "NSEC3 hash of one byte"},
      {29, "011216138B3CF018810CBCE0009895B8", "LOC version 1"},
      {29, "00A216138B3CF018810CBCE0009895B8", "LOC precision mantissa 10"},
      {29, "0012161300000000810CBCE0009895B8", "LOC latitude beyond the pole"},
      {257, "0003612D62", "CAA tag with a hyphen"},
      {257, "0000", "CAA without a tag"},
      {42, "00030000", "APL of an unknown family"},
      {42, "0001210100", "APL prefix 33 for IPv4"},
      {42, "00010005C0A8000001", "APL address of 5 bytes"},
      {64,
       "000100"
       "00030002"
       "01BB"
       "00010003"
       "026832",
       "SVCB keys not in rising order"},
      {64,
       "000100"
       "00010004"
       "03682C32",
       "comma in an alpn id"},
      {64,
       "000100"
       "00020001"
       "00",
       "no-default-alpn with a value"},
      {45, "0A0402", "IPSECKEY gateway type 4"},
      {45, "0A000000", "IPSECKEY key without an algorithm"},
      {13, "0150", "HINFO without the second string"},
      {256, "000A0001", "URI without a target"},
  };
  for (const auto& c : cases) {
    const std::string data = FromHex(c.hex);
    std::string want;
    // The expected text comes from the function that the next test pins to literal strings, so a
    // fault in the generic form itself shows up there.
    AppendGenericRdata(want, data);
    EXPECT_EQ(RdataText(c.type, data), want) << c.what;
  }
}

TEST(RdataText, GenericFormOfAnyData) {
  // The text already in the string must stay, because the function appends. In the result, 3 is
  // the byte count, and the leading zero byte is kept.
  std::string out = "x ";
  AppendGenericRdata(out, FromHex("00ff10"));
  EXPECT_EQ(out, "x \\# 3 00FF10");
  EXPECT_EQ(RdataText(65280, ""), "\\# 0");
  // Built by count because the literal "\0" would convert to an empty string, and one zero byte
  // must not look like no data.
  EXPECT_EQ(RdataText(65280, std::string(1, '\0')), "\\# 1 00");
}

// A record from a zone transfer, of any type, written as a zone-file line, reads back to the
// same record: the types the scanner does not read by name go as TYPEnnn with generic data.
TEST(ZoneFileLine, ReadsBackToTheSameRecord) {
  std::vector<Record> records;
  for (const auto& g : kGolden) {
    auto r = ScanZoneText(std::string("x 300 IN ") + g.type + " " + g.input + "\n");
    ASSERT_TRUE(r.ok() && r->size() == 1);
    records.push_back(r->front());
  }
  // The records added by hand bring headers the table lacks: an owner with capitals and TTL 0
  // here, and the largest 32-bit TTL in the next one.
  records.push_back({"Sub.Example.", 0, kClassIn, 66, FromHex("003B01000035")});  // DSYNC
  records.push_back({"a.example.", 4294967295u, kClassIn, 10, FromHex("0102")});  // NULL
  records.push_back({"b.example.", 60, kClassIn, 99, FromHex("0576")});           // SPF
  records.push_back({"c.example.", 60, kClassIn, 262, FromHex("03616263")});      // WALLET
  // A compression pointer refers to the message it came from, which a single record does not
  // carry, so the data has to travel as raw bytes.
  records.push_back({"d.example.", 60, kClassIn, 2, FromHex("C00C")});            // bad NS
  // A bare $ at the start would read as a directive and a bare space would end the owner, so both
  // must stay escaped in the line.
  records.push_back({"\\$e\\032f.example.", 60, kClassIn, 1, FromHex("01020304")});
  // Security records that name types the scanner does not know by name.
  records.push_back({"f.example.", 60, kClassIn, kTypeRrsig,
                     FromHex("0009080200000E1065000000640000003039004142")});
  records.push_back({"g.example.", 60, kClassIn, kTypeNsec,
                     FromHex("0000010162"
                             "01010002")});
  // The type window has 9 bytes with 20 in the last. That byte covers types 64 to 71, and 0x20 is
  // its third bit, so the type named is 66.
  records.push_back({"h.example.", 60, kClassIn, kTypeNsec3,
                     FromHex("0100000000"
                             "05AAAAAAAAAA"
                             "0009000000000000000020")});

  std::string text;
  for (const auto& r : records) {
    // The call adds no line end, so the caller must; without it two records would run together.
    ASSERT_TRUE(AppendZoneFileLine(text, r).ok()) << TypeText(r.rr_type);
    text.push_back('\n');
  }
  auto back = ScanZoneText(text, ".");
  ASSERT_TRUE(back.ok()) << back.error().Message() << "\n" << text;
  // Has to end the test on a mismatch, because the loop below uses one index for both lists.
  ASSERT_EQ(back->size(), records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    const Record& want = records[i];
    const Record& got = (*back)[i];
    EXPECT_EQ(got.owner, want.owner) << i;
    EXPECT_EQ(got.ttl, want.ttl) << i;
    EXPECT_EQ(got.rr_class, want.rr_class) << i;
    EXPECT_EQ(got.rr_type, want.rr_type) << i;
    EXPECT_EQ(got.rdata, want.rdata) << i << " " << TypeText(want.rr_type);
  }
}

// The names of types inside the data stay the registry's in the presentation, while a
// zone-file line carries such data generically.
TEST(ScannerReadsText, TypesNamedInTheData) {
  struct Case {
    std::uint16_t type;
    const char* hex;
    // Tells whether the scanner can take the data in the type's own text form; false leads to
    // TYPEnnn with generic data in a zone-file line.
    bool readable;
    const char* text;
  };
  // Many rows turn on type bitmaps. In window 0, 0x62 is 0110 0010 and sets types 1, 2 and 6: A NS
  // SOA. Window 1 with 0x02 sets 256 + 6 = 262, WALLET, which makes the data unreadable to the
  // scanner. Window FF with 0x80 sets 255 * 256 = 65280, which stays readable because it is
  // spelled TYPE65280, not as a mnemonic.
  const Case cases[] = {
      {kTypeRrsig, "0001080200000E1065000000640000003039000102", true,
       "A 8 2 3600 20230912060656 20230302014640 12345 . AQI="},
      {kTypeRrsig, "0009080200000E1065000000640000003039000102", false,
       "MR 8 2 3600 20230912060656 20230302014640 12345 . AQI="},
      {kTypeRrsig, "FF00080200000E1065000000640000003039000102", true,
       "TYPE65280 8 2 3600 20230912060656 20230302014640 12345 . AQI="},
      {kTypeNsec,
       "00"
       "000162",
       true, ". A NS SOA"},
      {kTypeNsec,
       "00"
       "0001620101"
       "02",
       false, ". A NS SOA WALLET"},
      {kTypeNsec,
       "00"
       "000140FF0180",
       true, ". A TYPE65280"},
      {kTypeNsec3,
       "0100000000"
       "05AAAAAAAAAA"
       "0009000000000000000020",
       false, "1 0 0 - LALALALA DSYNC"},
      {62,
       "00000042"
       "0003"
       "000124",
       true, "66 3 NS CNAME"},
      {62,
       "00000042"
       "0003"
       "000101",
       false, "66 3 MB"},
      {kTypeA, "01020304", true, "1.2.3.4"},
      {kTypeA, "010203", true, "\\# 3 010203"},
      {10, "01", false, "\\# 1 01"},
      {65280, "01", false, "\\# 1 01"},
  };
  for (const auto& c : cases) {
    const std::string data = FromHex(c.hex);
    // The two checks are independent: an RRSIG over type 9 is unreadable to the scanner, yet its
    // text still says MR. Malformed A data counts as readable, its text being the generic form
    // already.
    EXPECT_EQ(ScannerReadsText(c.type, data), c.readable) << TypeText(c.type) << " " << c.hex;
    EXPECT_EQ(RdataText(c.type, data), c.text) << c.hex;
  }
}

TEST(ZoneFileLine, TabSeparatedHeader) {
  // The name in the hex is 03 ns1, 07 example, 02 se and the root 00. Each call appends, so the
  // line is cleared before the second one.
  std::string line;
  (void)AppendZoneFileLine(
      line, {"example.se.", 86400, kClassIn, kTypeNs, FromHex("036E7331076578616D706C6502736500")});
  EXPECT_EQ(line, "example.se.\t86400\tIN\tNS\tns1.example.se.");
  line.clear();
  (void)AppendZoneFileLine(line, {"example.se.", 60, 3, 66, FromHex("01")});
  // Type 66 appears as DSYNC inside a type list but heads a zone-file line as TYPE66, since the
  // scanner does not read it by name.
  EXPECT_EQ(line, "example.se.\t60\tCH\tTYPE66\t\\# 1 01");
  EXPECT_EQ(RdataText(Record{"x.", 0, kClassIn, kTypeA, FromHex("7F000001")}), "127.0.0.1");
}

// Empty data reads back only for types without a text form of their own, and for an empty
// APL list; for any other type the line is refused rather than written unreadable.
TEST(ZoneFileLine, EmptyData) {
  std::string text;
  // For 42 and 65280 the text of empty data is \# 0, which names a length of zero and so can be
  // read back; the APL record in the middle is checked for that.
  for (const std::uint16_t type : {std::uint16_t{10}, std::uint16_t{42}, std::uint16_t{65280}}) {
    ASSERT_TRUE(AppendZoneFileLine(text, {"e.example.", 60, kClassIn, type, ""}).ok()) << type;
    text.push_back('\n');
  }
  auto back = ScanZoneText(text, ".");
  ASSERT_TRUE(back.ok()) << back.error().Message();
  ASSERT_EQ(back->size(), 3u);
  EXPECT_EQ((*back)[1].rr_type, 42);
  EXPECT_EQ((*back)[1].rdata, "");

  for (const std::uint16_t type : {kTypeA, kTypeTxt, std::uint16_t{257}}) {
    // The preset text shows that a refused record leaves the buffer as it was, with no
    // half-written header. RdataText would still give generic text for such data, so the refusal
    // belongs to the zone-file line.
    std::string line = "kept";
    const Status s = AppendZoneFileLine(line, {"e.example.", 60, kClassIn, type, ""});
    ASSERT_FALSE(s.ok()) << type;
    // The message names owner and type, so one bad record can be found among many: type 257 gives
    // e.example. CAA: empty record data.
    EXPECT_EQ(s.error().Message(), "e.example. " + TypeText(type) + ": empty record data");
    EXPECT_TRUE(s.error().Is(ErrorKind::kValidation));
    EXPECT_EQ(line, "kept");
  }
}

}  // namespace
}  // namespace dv::dns
