/*
 * Feeds zone text to the parser and checks what reaches the handler, what the result counts and
 * which error ends the run. Records go to the handler one at a time while it returns an OK status;
 * a syntax error, a handler error or a cancelled context stops the parse, and the counts so far
 * stay in the result. The zone name passed in completes relative names and is reported back
 * without its suffix. The file tests do the same from a path on disk.
 */
#include "dns/czds/zonefile.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "support/dns_zone.h"
#include "support/temp_dir.h"

namespace dv::dns::czds {
namespace {

using testsupport::ChunkedReader;
using testsupport::TempDir;

struct Parsed {
  ParseOutcome outcome;
  std::vector<ParsedRecord> records;  // as the handler saw them
};

// Keeps a copy of each record next to the outcome, so a test can compare the records delivered
// with the count reported.
Parsed Parse(std::string text, std::string_view name = "example.se", bool count_domains = false) {
  Parsed p;
  p.outcome = ParseZoneWithOptions(
      Context(), ChunkedReader(std::move(text), 1 << 20), name,
      [&p](const ParsedRecord& r) {
        p.records.push_back(r);
        return Status();
      },
      count_domains);
  return p;
}

// Shaped like a zone transfer, with an SOA record at both ends. The serials differ, 2024010101 and
// 2024010102, to show which one is kept, and the DS digest is in lower case so that the upper-case
// output shows.
constexpr const char* kTransferred =
    "se.\t86400\tIN\tSOA\tcatcher-in-the-rye.nic.se. registry-default.nic.se. 2024010101 "
    "1800 600 864000 7200\n"
    "se.\t172800\tIN\tNS\ta.ns.se.\n"
    "example.se.\t86400\tIN\tNS\tns1.example.se.\n"
    "example.se.\t3600\tIN\tDS\t12345 13 2 "
    "ab12cd34ab12cd34ab12cd34ab12cd34ab12cd34ab12cd34ab12cd34ab12cd34\n"
    "ns1.example.se.\t86400\tIN\tA\t192.0.2.53\n"
    "mail.example.se.\t300\tIN\tMX\t10 mx.example.net.\n"
    "se.\t86400\tIN\tSOA\tcatcher-in-the-rye.nic.se. registry-default.nic.se. 2024010102 "
    "1800 600 864000 7200\n";

TEST(ParseZone, ReadsEveryRecordInOrderAndTheLastSerial) {
  const Parsed p = Parse(kTransferred, "se", true);
  ASSERT_TRUE(p.outcome.status.ok()) << p.outcome.status.error().Message();
  const ParseResult& r = p.outcome.result;
  EXPECT_EQ(r.record_count, 7);
  EXPECT_EQ(r.soa_serial, 2024010102u);  // the last SOA record's
  EXPECT_EQ(r.parse_errors, 0);
  EXPECT_EQ(r.zone_name, "se");
  // The owner se. returns at the end, after the example.se. names, and is not counted twice: the
  // count is of distinct domains.
  EXPECT_EQ(r.domain_count, 2);  // se and example
  ASSERT_EQ(p.records.size(), 7u);
  EXPECT_EQ(p.records[0].rr_type, "SOA");
  EXPECT_EQ(p.records[3].name, "example.se.");
  EXPECT_EQ(p.records[3].ttl, 3600u);
  EXPECT_EQ(p.records[3].rr_class, "IN");
  EXPECT_EQ(p.records[3].rr_type, "DS");
  EXPECT_EQ(p.records[3].rdata,
            "12345 13 2 AB12CD34AB12CD34AB12CD34AB12CD34AB12CD34AB12CD34AB12CD34AB12CD34");
  EXPECT_EQ(p.records[4].address, "192.0.2.53");
  EXPECT_EQ(p.records[5].target, "mx.example.net.");
  EXPECT_EQ(p.records[5].priority, 10);
}

TEST(ParseZone, EmptyZone) {
  // Text without a record is a success with the serial left at 0, not an error.
  for (const char* text : {"", "; nothing here\n\n"}) {
    const Parsed p = Parse(text, "se", true);
    EXPECT_TRUE(p.outcome.status.ok());
    EXPECT_TRUE(p.records.empty());
    EXPECT_EQ(p.outcome.result.record_count, 0);
    EXPECT_EQ(p.outcome.result.soa_serial, 0u);
    EXPECT_EQ(p.outcome.result.domain_count, 0);
  }
}

TEST(ParseZone, CountsDomainsOnlyWhenAsked) {
  const std::string text =
      "ns1.example.se. 60 IN A 192.0.2.1\nexample.se. 60 IN NS ns1.example.se.\n"
      "mail.example.se. 60 IN A 192.0.2.2\nse. 60 IN NS a.ns.se.\n. 60 IN NS a.root.\n";
  // Three owners share example, se. gives se, and the root owner adds no domain, so five records
  // give 2.
  EXPECT_EQ(Parse(text, "se", true).outcome.result.domain_count, 2);
  EXPECT_EQ(Parse(text, "se", false).outcome.result.domain_count, 0);
  EXPECT_EQ(Parse(text, "se", false).outcome.result.record_count, 5);
}

TEST(ParseZone, ZoneNameFromTheName) {
  struct Case {
    const char* name;
    const char* want;
  };
  // A final dot, then .gz, then a single .zone are removed: com.zone.gz gives com, but
  // com.zone.zone still ends in .zone. The directory part of a path stays in the name.
  const Case cases[] = {
      {"com", "com"},
      {"com.", "com"},
      {"com.zone", "com"},
      {"com.zone.gz", "com"},
      {"/var/czds/com.zone", "/var/czds/com"},
      {".", ""},
      {"zone", "zone"},
      {".zone", ""},
      {"com.zone.zone", "com.zone"},
  };
  for (const auto& c : cases) EXPECT_EQ(ZoneNameOf(c.name), c.want) << c.name;
  EXPECT_EQ(Parse("", "com.").outcome.result.zone_name, "com");
}

// The zone's name completes relative names, with or without its final dot.
TEST(ParseZone, RelativeNamesTakeTheZoneName) {
  for (const char* name : {"se", "se."}) {
    const Parsed p = Parse("@ 60 IN NS a.ns\nwww 60 IN CNAME @\n", name);
    ASSERT_TRUE(p.outcome.status.ok()) << name;
    ASSERT_EQ(p.records.size(), 2u);
    EXPECT_EQ(p.records[0].name, "se.");
    EXPECT_EQ(p.records[0].target, "a.ns.se.");
    EXPECT_EQ(p.records[1].name, "www.se.");
    EXPECT_EQ(p.records[1].rdata, "se.");
  }
}

TEST(ParseZone, SyntaxErrorStopsTheParseAfterTheRecordsBeforeIt) {
  const Parsed p = Parse(
      "a.se. 60 IN A 192.0.2.1\nb.se. 60 IN A 192.0.2.2\nc.se. 60 IN A 300.0.0.1\n"
      "d.se. 60 IN A 192.0.2.4\n");
  ASSERT_FALSE(p.outcome.status.ok());
  EXPECT_EQ(p.outcome.status.error().Message(), "line 3: invalid IPv4 address");
  EXPECT_EQ(p.outcome.result.record_count, 2);
  EXPECT_EQ(p.outcome.result.parse_errors, 1);
  EXPECT_EQ(p.records.size(), 2u);
}

TEST(ParseZone, IncludeIsRefused) {
  const Parsed p = Parse("a.se. 60 IN A 192.0.2.1\n$INCLUDE /etc/hosts\n");
  ASSERT_FALSE(p.outcome.status.ok());
  EXPECT_EQ(p.outcome.status.error().Message(), "line 2: $INCLUDE is not allowed");
  EXPECT_EQ(p.outcome.result.parse_errors, 1);
  EXPECT_EQ(p.outcome.result.record_count, 1);
}

TEST(ParseZone, RefusedOriginFailsBeforeTheFirstRecord) {
  // The empty label in a..b makes the origin invalid, and the parse fails even though the record's
  // own names are absolute and do not need it.
  const Parsed p = Parse("a.se. 60 IN A 192.0.2.1\n", "a..b");
  ASSERT_FALSE(p.outcome.status.ok());
  EXPECT_TRUE(p.outcome.status.error().Message().starts_with("invalid origin \"a..b.\": "))
      << p.outcome.status.error().Message();
  EXPECT_EQ(p.outcome.result.record_count, 0);
  EXPECT_EQ(p.outcome.result.parse_errors, 1);
}

TEST(ParseZone, HandlerErrorStopsTheParse) {
  int calls = 0;
  const ParseOutcome o = ParseZoneWithOptions(
      Context(), ChunkedReader(kTransferred, 1 << 20), "se",
      [&calls](const ParsedRecord&) {
        ++calls;
        // The record is counted although the handler refuses it, hence a count of 1. parse_errors
        // stays 0 because the text was well formed, and the error kind survives the added prefix.
        return Status(MakeError("batch refused", ErrorKind::kConstraint));
      },
      false);
  ASSERT_FALSE(o.status.ok());
  EXPECT_EQ(o.status.error().Message(), "handler error: batch refused");
  EXPECT_TRUE(o.status.error().Is(ErrorKind::kConstraint));
  EXPECT_EQ(o.result.record_count, 1);
  EXPECT_EQ(o.result.parse_errors, 0);
  EXPECT_EQ(calls, 1);
}

TEST(ParseZone, CancelledContextStopsBeforeTheNextRecord) {
  auto [ctx, cancel_ctx] = Context().WithCancel();
  auto cancel = cancel_ctx;  // a lambda captures a variable; clang refuses a structured binding
  int calls = 0;
  const ParseOutcome o = ParseZoneWithOptions(
      ctx, ChunkedReader(kTransferred, 1 << 20), "se",
      [&calls, &cancel](const ParsedRecord&) {
        // Cancelling inside the second call does not undo that record: it is counted, and the
        // parse stops before the third.
        if (++calls == 2) cancel();
        return Status();
      },
      false);
  ASSERT_FALSE(o.status.ok());
  EXPECT_TRUE(o.status.error().Is(ErrorKind::kCanceled));
  EXPECT_EQ(o.status.error().Message(), "context canceled");
  EXPECT_EQ(o.result.record_count, 2);
  EXPECT_EQ(calls, 2);
}

TEST(ParseZone, NoHandlerStillCounts) {
  // A null handler is allowed. The reader is built with 7 here in place of 1 << 20, and the counts
  // must be the same.
  const ParseOutcome o =
      ParseZoneWithOptions(Context(), ChunkedReader(kTransferred, 7), "se", nullptr, true);
  EXPECT_TRUE(o.status.ok());
  EXPECT_EQ(o.result.record_count, 7);
  EXPECT_EQ(o.result.domain_count, 2);
}

TEST(ParseZoneFile, ReadsTheFileAsTheNamedZone) {
  TempDir dir;
  // A relative path with ".." would be no valid origin; the zone's name is the origin.
  dir.Write("zones/se.zone", "@ 60 IN NS a.ns\nwww 60 IN A 192.0.2.1\n");
  // The system resolves work/.. through the real directory, so it has to exist for the path to
  // open.
  std::filesystem::create_directories(dir / "work");
  const std::string path = (dir / "work").string() + "/../zones/se.zone";
  std::vector<std::string> names;
  const ParseOutcome o = ParseZoneFileWithOptions(
      Context(), path, "se",
      [&names](const ParsedRecord& r) {
        names.push_back(r.name);
        return Status();
      },
      true);
  ASSERT_TRUE(o.status.ok()) << o.status.error().Message();
  EXPECT_EQ(names, (std::vector<std::string>{"se.", "www.se."}));
  EXPECT_EQ(o.result.zone_name, "se");
  EXPECT_EQ(o.result.record_count, 2);
}

TEST(ParseZoneFile, MissingFile) {
  TempDir dir;
  const std::string path = (dir / "nope.zone").string();
  bool called = false;
  const ParseOutcome o = ParseZoneFileWithOptions(
      Context(), path, "se",
      [&called](const ParsedRecord&) {
        called = true;
        return Status();
      },
      false);
  ASSERT_FALSE(o.status.ok());
  EXPECT_EQ(o.status.error().Message(),
            "open zone file: open " + path + ": no such file or directory");
  EXPECT_FALSE(called);
  EXPECT_EQ(o.result.record_count, 0);
}

TEST(ParseZoneFile, DirectoryFailsToRead) {
  TempDir dir;
  // On Linux a directory can be opened for reading and fails at the first read, so the error
  // carries the reading prefix, not the open one, and counts as a parse error.
  const ParseOutcome o = ParseZoneFileWithOptions(Context(), dir.Str(), "se", nullptr, false);
  ASSERT_FALSE(o.status.ok());
  EXPECT_EQ(o.status.error().Message(),
            "reading zone text: read " + dir.Str() + ": is a directory");
  EXPECT_EQ(o.result.parse_errors, 1);
}

}  // namespace
}  // namespace dv::dns::czds
