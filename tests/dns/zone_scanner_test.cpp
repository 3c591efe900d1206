/*
 * Runs zone text through ZoneScanner and compares the records, or the error, with those wanted.
 * ScanAll opens a scanner over a reader that hands out the text in steps of a chosen size, calls
 * Next until it reports the end or an error, and keeps each record as one line from Describe.
 * Several tests repeat a text with different steps, since a mistake at a piece boundary shows only
 * at some sizes. The last two tests drive a scanner directly, to look at a failing reader and at
 * calls made after an error.
 */
#include "dns/zone_scanner.h"

#include <gtest/gtest.h>

#include "dns/rdata_text.h"
#include "support/dns_zone.h"

namespace dv::dns {
namespace {

using testsupport::ChunkedReader;

// Each record as one line: owner, TTL, class code, type text, data text.
std::string Describe(const Record& r) {
  // The data text is made from the stored rdata, so a comparison covers what the scanner encoded
  // and not the spelling in the zone text.
  return r.owner + " " + std::to_string(r.ttl) + " " + std::to_string(r.rr_class) + " " +
         TypeText(r.rr_type) + " " + RdataText(r.rr_type, r.rdata);
}

// Records read before an error stay beside it, so a test can check how far the scan got.
struct Scan {
  std::vector<std::string> records;
  std::string error;  // empty when the text was read to its end
};

Scan ScanAll(std::string text, std::size_t step, std::string_view origin = "example.se.") {
  Scan out;
  auto scanner = ZoneScanner::Open(origin, ChunkedReader(std::move(text), step));
  // An origin that isn't accepted makes Open itself fail, so the result then has an error and no
  // records.
  if (!scanner.ok()) {
    out.error = scanner.error().Message();
    return out;
  }
  // One Record serves all the calls. Describe copies its values into a string before the next call
  // can overwrite them.
  Record r;
  for (;;) {
    auto more = scanner->Next(r);
    if (!more.ok()) {
      out.error = more.error().Message();
      // An error in the text must be of the validation kind; otherwise it has to be a failure of
      // the reader, known by its prefix. A non-fatal check is needed here, as the fatal gtest
      // assertions compile only in functions that return void.
      EXPECT_TRUE(more.error().Is(ErrorKind::kValidation) ||
                  out.error.starts_with("reading zone text: "))
          << out.error;
      return out;
    }
    if (!*more) return out;
    out.records.push_back(Describe(r));
  }
}

// Exercises the state that lines inherit. A line that begins with blanks takes the previous owner,
// and a record without a TTL takes the latest $TTL: the AAAA line gets 3600, not the 60 of the
// line above it. After $ORIGIN, mail becomes mail.Sub.example.se. with its case kept, while
// abs.example.se. ends in a dot and stays as it is.
constexpr const char* kZone =
    "$TTL 3600\n"
    "@ IN SOA ns1 hostmaster ( 2024010101 ; serial\n"
    "     7200 3600 1209600 ; refresh, retry, expire\n"
    "     300 )\n"
    "\t\tNS ns1\n"
    "; a comment line with ( and \"\n"
    "ns1 60 A 192.0.2.1\n"
    "    AAAA 2001:db8::1 ; same owner\n"
    "$ORIGIN Sub.example.se.\n"
    "www 120 IN TXT \"a;b\" \"(c)\" ( \"d\"\n"
    "  \"e\" )\n"
    "\n"
    "abs.example.se. 5 MX 10 mail\n"
    "$TTL 42\n"
    "last A 10.0.0.1";  // no final line feed

const std::vector<std::string> kWant = {
    "example.se. 3600 1 SOA ns1.example.se. hostmaster.example.se. 2024010101 7200 3600 "
    "1209600 300",
    "example.se. 3600 1 NS ns1.example.se.",
    "ns1.example.se. 60 1 A 192.0.2.1",
    "ns1.example.se. 3600 1 AAAA 2001:db8::1",
    "www.Sub.example.se. 120 1 TXT \"a;b\" \"(c)\" \"d\" \"e\"",
    "abs.example.se. 5 1 MX 10 mail.Sub.example.se.",
    "last.Sub.example.se. 42 1 A 10.0.0.1",
};

// However the text arrives, in one read or a byte at a time, the records are the same.
TEST(ZoneScanner, SameRecordsWhateverThePieces) {
  // The first step delivers the whole text in one read; the small ones break names, numbers,
  // quotes and comments at varied points.
  for (const std::size_t step : {std::size_t{1} << 20, std::size_t{1}, std::size_t{2},
                                 std::size_t{3}, std::size_t{7}, std::size_t{64}}) {
    const Scan scan = ScanAll(kZone, step);
    EXPECT_EQ(scan.error, "") << step;
    EXPECT_EQ(scan.records, kWant) << step;
  }
}

// A zone of many megabytes passes through the one-megabyte pieces whole, records that span
// lines included.
TEST(ZoneScanner, LargeZoneThroughManyPieces) {
  std::string text;
  std::vector<std::string> want;
  for (int i = 0; i < 120000; ++i) {
    const std::string owner = "d" + std::to_string(i) + ".example.se.";
    if (i % 1000 == 0) {
      text += owner + " 300 IN TXT ( \"first\"\n    \"second " + std::to_string(i) + "\" )\n";
      want.push_back(owner + " 300 1 TXT \"first\" \"second " + std::to_string(i) + "\"");
    } else {
      text += owner + " 300 IN NS ns" + std::to_string(i % 7) + ".example.net.\n";
      want.push_back(owner + " 300 1 NS ns" + std::to_string(i % 7) + ".example.net.");
    }
  }
  // Guards the test itself: with shorter records the text might fit in a piece or two and prove
  // little.
  ASSERT_GT(text.size(), std::size_t{4} << 20);
  // One megabyte is not a multiple of 100003, so with that step the reads don't line up with the
  // pieces.
  for (const std::size_t step : {std::size_t{1} << 20, std::size_t{100003}}) {
    const Scan scan = ScanAll(text, step);
    EXPECT_EQ(scan.error, "");
    EXPECT_EQ(scan.records, want) << step;
  }
}

// A record whose text is longer than a piece (here by a long comment inside its parentheses)
// grows the piece until the record ends.
TEST(ZoneScanner, RecordLongerThanAPiece) {
  std::string text = "a 60 IN TXT ( \"x\"\n";
  // Each comment line is 4 + 60 + 1 = 65 bytes, so 30000 of them make 1950000, well over the
  // 1048576 of one piece.
  for (int i = 0; i < 30000; ++i) text += "  ; " + std::string(60, 'c') + "\n";
  text += "  \"y\" )\nb 60 IN A 192.0.2.7\n";
  ASSERT_GT(text.size(), std::size_t{1} << 20);
  const Scan scan = ScanAll(text, 1 << 20);
  EXPECT_EQ(scan.error, "");
  EXPECT_EQ(scan.records, (std::vector<std::string>{"a.example.se. 60 1 TXT \"x\" \"y\"",
                                                    "b.example.se. 60 1 A 192.0.2.7"}));
}

TEST(ZoneScanner, StopsAtTheFirstErrorWithItsLine) {
  struct Case {
    std::string text;
    std::size_t records;  // read before the error
    const char* error;
  };
  std::string late;
  for (int i = 1; i <= 5000; ++i) late += "h" + std::to_string(i) + " 60 IN A 192.0.2.1\n";
  late += "bad 60 IN A 192.0.2\nafter 60 IN A 192.0.2.2\n";
  const Case cases[] = {
      {"a 60 IN A 192.0.2.1\nb 60 IN A 1.2.3\nc 60 IN A 192.0.2.3\n", 1,
       "line 2: invalid IPv4 address"},
      {"a 60 IN A 192.0.2.1\n$INCLUDE /etc/passwd\nc 60 IN A 192.0.2.3\n", 1,
       "line 2: $INCLUDE is not allowed"},
      {"a 60 IN A 192.0.2.1\nb 60 IN BOGUS x\n", 1, "line 2: unsupported record type"},
      {"a 60 IN A 192.0.2.1\r\n", 0, "line 1: unsupported CRLF newline, remove CR bytes"},
      {"a 60 IN TXT ( \"x\"\n", 0, "line 2: unclosed last multiline block"},
      {late, 5000, "line 5001: invalid IPv4 address"},
  };
  for (const auto& c : cases) {
    for (const std::size_t step : {std::size_t{1} << 20, std::size_t{5}}) {
      const Scan scan = ScanAll(c.text, step);
      EXPECT_EQ(scan.records.size(), c.records) << c.error << " " << step;
      EXPECT_EQ(scan.error, c.error) << step;
    }
  }
}

TEST(ZoneScanner, EmptyTextHasNoRecords) {
  for (const char* text : {"", "\n\n", "; only a comment\n", "$TTL 60\n"}) {
    const Scan scan = ScanAll(text, 1 << 20);
    EXPECT_EQ(scan.error, "") << text;
    EXPECT_TRUE(scan.records.empty()) << text;
  }
}

TEST(ZoneScanner, OriginCompletesRelativeNames) {
  // The origin may lack its final dot: "se" completes w to w.se. just as "se." would.
  EXPECT_EQ(ScanAll("@ 1 IN A 192.0.2.1\nw 1 IN A 192.0.2.2\n", 64, "se").records,
            (std::vector<std::string>{"se. 1 1 A 192.0.2.1", "w.se. 1 1 A 192.0.2.2"}));
  EXPECT_EQ(ScanAll("@ 1 IN A 192.0.2.1\n", 64, ".").records,
            (std::vector<std::string>{". 1 1 A 192.0.2.1"}));
  // Each of these has an empty label before its end, which a domain name can't hold; only the root
  // at the end is empty.
  for (const char* origin : {"../zones/se.", "a..b.", "./se."}) {
    const Scan scan = ScanAll("@ 1 IN A 192.0.2.1\n", 64, origin);
    EXPECT_TRUE(scan.records.empty()) << origin;
    EXPECT_TRUE(scan.error.starts_with("invalid origin \"" + std::string(origin) + "\": "))
        << scan.error;
  }
}

TEST(ZoneScanner, ReaderFailureEndsTheScan) {
  int calls = 0;
  // The first call gives one whole record and the start of another, and later calls fail.
  ZoneReader reader = [&calls](char* buffer, std::size_t size) -> Result<std::size_t> {
    if (++calls > 1) return MakeError("disk on fire");
    const std::string_view text = "a 60 IN A 192.0.2.1\nb 60 IN A";
    const std::size_t n = std::min(size, text.size());
    text.copy(buffer, n);
    return n;
  };
  auto scanner = ZoneScanner::Open("example.", reader);
  ASSERT_TRUE(scanner.ok());
  Record r;
  auto first = scanner->Next(r);
  ASSERT_TRUE(first.ok() && *first);
  EXPECT_EQ(r.owner, "a.example.");
  // The cut-off "b 60 IN A" must come out neither as a record nor as a bad line: the failed read
  // is what gets reported.
  auto second = scanner->Next(r);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().Message(), "reading zone text: disk on fire");
}

// The scan ends at its first error: a later call neither reads on nor skips the bad line.
TEST(ZoneScanner, ErrorIsFinal) {
  const std::string text = "a 60 IN A 192.0.2.1\nb 60 IN BOGUS x\nc 60 IN A 192.0.2.3\n";
  auto scanner = ZoneScanner::Open("example.", ChunkedReader(text, 1 << 20));
  ASSERT_TRUE(scanner.ok());
  Record r;
  ASSERT_TRUE(scanner->Next(r).ok());
  for (int i = 0; i < 3; ++i) {
    auto next = scanner->Next(r);
    ASSERT_FALSE(next.ok());
    EXPECT_EQ(next.error().Message(), "line 2: unsupported record type");
  }
  // A failed call leaves the caller's record as the last good one filled it.
  EXPECT_EQ(r.owner, "a.example.");
}

}  // namespace
}  // namespace dv::dns
