// The DNS import's small pieces: zone names and work-table names, the line count, SOA serials,
// how a complete zone file is recognised, and the compact hash tables against the standard
// containers.
#include "importer/dns/util.h"

#include <gtest/gtest.h>

#include <random>
#include <unordered_map>
#include <unordered_set>

#include "importer/dns/hash_table.h"
#include "support/temp_dir.h"

namespace dv::importer::dns {
namespace {

// Checks the DNS import's text, file and zone-end helpers against fixed inputs, and its hash
// tables against the standard containers. The zone-end cases turn short texts into parsed records
// and feed them one by one to a tracker, whose answer depends on their order. The hash tests give
// set and index the same keys, drawn with a fixed seed so that a failure repeats. Every test
// builds its own data, so they can run in any order.
TEST(ZoneName, ValidatesLengthAndCharacters) {
  struct Case {
    std::string name;
    std::string error;  // empty: valid
  };
  // An empty name is reported by its length, not its characters. Valid names are lower case and
  // carry no closing dot.
  const std::vector<Case> cases = {
      {"se", ""},
      {"co.uk", ""},
      {"xn--p1ai", ""},
      {"", "invalid zone name length: 0 (must be 1-253)"},
      {std::string(254, 'a'), "invalid zone name length: 254 (must be 1-253)"},
      {"-se", "invalid zone name characters: \"-se\""},
      {"se-", "invalid zone name characters: \"se-\""},
      {"SE", "invalid zone name characters: \"SE\""},
      {"se.", "invalid zone name characters: \"se.\""},
      {"s_e", "invalid zone name characters: \"s_e\""},
      {"se\"; DROP TABLE x", "invalid zone name characters: \"se\\\"; DROP TABLE x\""},
  };
  for (const auto& c : cases) {
    Status st = ValidateZoneName(c.name);
    if (c.error.empty()) {
      EXPECT_TRUE(st.ok()) << c.name << ": " << st.error().Message();
    } else {
      // ASSERT leaves the test here, so the message below is read only from a failed status.
      ASSERT_FALSE(st.ok()) << c.name;
      EXPECT_EQ(st.error().Message(), c.error);
    }
  }
  // Hyphen and dot each become one underscore, so the double hyphen gives two. A name that fails
  // validation gives an error, not a repaired name.
  EXPECT_EQ(SanitizedTableName("xn--p1ai").value(), "xn__p1ai");
  EXPECT_EQ(SanitizedTableName("co.uk").value(), "co_uk");
  EXPECT_FALSE(SanitizedTableName("a b").ok());
}

TEST(ZoneName, QuotesSchemaAndTableApart) {
  // The dot separates schema from table only when something stands before it. A quote inside a
  // part is doubled, as SQL asks: a"b becomes "a""b".
  EXPECT_EQ(QuoteSchemaTable("dns.incoming"), "\"dns\".\"incoming\"");
  EXPECT_EQ(QuoteSchemaTable(".incoming"), "\".incoming\"");
  EXPECT_EQ(QuoteSchemaTable("plain"), "\"plain\"");
  EXPECT_EQ(QuoteSchemaTable("dns.a\"b"), "\"dns\".\"a\"\"b\"");
}

TEST(CountFileLines, CountsLastLineWithoutBreakAndStopsAtOverlongLine) {
  testsupport::TempDir dir;
  Status err;
  EXPECT_EQ(CountFileLines(dir.Write("empty", "").string(), &err), 0);
  EXPECT_TRUE(err.ok());
  EXPECT_EQ(CountFileLines(dir.Write("two", "a\nb").string(), &err), 2);
  EXPECT_TRUE(err.ok());
  // The third line is 1048577 bytes, one more than 1 MiB. Counting stops there with the two lines
  // before it, and the closing "c" is not reached.
  const std::string long_file = "a\nb\n" + std::string(1048577, 'x') + "\nc\n";
  EXPECT_EQ(CountFileLines(dir.Write("long", long_file).string(), &err), 2);
  EXPECT_FALSE(err.ok());
  Status missing;
  // A missing file also counts 0, so only the status tells it from an empty one.
  EXPECT_EQ(CountFileLines((dir / "none").string(), &missing), 0);
  EXPECT_FALSE(missing.ok());
}

TEST(SoaSerial, ReadsThirdField) {
  std::uint32_t s = 0;
  EXPECT_TRUE(SoaSerialOfText("ns.se. host.se. 2024010101 3600 600 86400 300", s));
  EXPECT_EQ(s, 2024010101u);
  EXPECT_FALSE(SoaSerialOfText("ns.se. host.se.", s));
  EXPECT_FALSE(SoaSerialOfText("ns.se. host.se. x12 1", s));
  // 99999999999 does not fit 32 bits (at most 4294967295) and must fail, not wrap round.
  EXPECT_FALSE(SoaSerialOfText("ns.se. host.se. 99999999999 1", s));
}

::dv::dns::czds::ParsedRecord Rec(std::string name, std::string type, std::string rdata) {
  ::dv::dns::czds::ParsedRecord r;
  r.name = std::move(name);
  r.rr_type = std::move(type);
  r.rdata = std::move(rdata);
  return r;
}

TEST(ZoneEnd, CompleteOnlyWithClosingApexSoaOfTheSameSerial) {
  const auto soa = [](std::uint32_t serial) {
    return Rec("se.", "SOA", "ns.se. host.se. " + std::to_string(serial) + " 1 2 3 4");
  };
  const auto ns = Rec("a.se.", "NS", "ns1.a.se.");
  struct Case {
    std::string what;
    std::vector<::dv::dns::czds::ParsedRecord> records;
    bool complete;
  };
  // A closing SOA needs some record before it: soa(7) alone is incomplete, but ns followed by
  // soa(7) is complete.
  const std::vector<Case> cases = {
      {"transfer", {soa(7), ns, soa(7)}, true},
      {"cut after the first SOA", {soa(7), ns}, false},
      {"empty", {}, false},
      {"SOA alone", {soa(7)}, false},
      {"closing SOA of another serial", {soa(7), ns, soa(8)}, false},
      {"closing SOA of another owner", {soa(7), ns, Rec("a.se.", "SOA", "x. y. 7 1 2 3 4")}, false},
      {"no opening SOA", {ns, soa(7)}, true},
      {"apex in other case", {soa(7), ns, Rec("SE.", "SOA", "ns.se. host.se. 7 1 2 3 4")}, true},
  };
  for (const auto& c : cases) {
    ZoneEnd end("se");
    for (const auto& r : c.records) end.See(r);
    EXPECT_EQ(end.Complete(), c.complete) << c.what;
  }
  ZoneEnd end("se");
  end.See(ns);
  // The serial is 0 until an SOA has been seen; after that the first one stays, so 10 does not
  // replace 9.
  EXPECT_EQ(end.FirstSerial(), 0u);
  end.See(soa(9));
  end.See(soa(10));
  EXPECT_EQ(end.FirstSerial(), 9u);
}

TEST(HashTables, AgreeWithStandardContainers) {
  std::mt19937_64 rng(7);
  HashSet64 set(10);  // grows well past its first size
  HashIndex64 index(10);
  std::unordered_set<std::uint64_t> want_set;
  std::unordered_map<std::uint64_t, std::pair<std::int64_t, std::int64_t>> want_map;
  for (int i = 0; i < 60000; ++i) {
    // Small values collide often, and 0 is among them.
    const std::uint64_t h = i % 3 == 0 ? rng() % 5000 : rng();
    EXPECT_EQ(set.Insert(h), want_set.insert(h).second);
    // try_emplace keeps the first value of a repeated key, so the index must also refuse the later
    // pair and keep the earlier one.
    const bool fresh = want_map.try_emplace(h, i, -i).second;
    EXPECT_EQ(index.Insert(h, i, -i), fresh);
  }
  EXPECT_EQ(set.size(), want_set.size());
  EXPECT_EQ(index.size(), want_map.size());
  for (const auto& [h, v] : want_map) {
    auto e = index.Find(h);
    ASSERT_NE(e.first, nullptr);
    EXPECT_EQ(*e.first, v.first);
    EXPECT_EQ(*e.second, v.second);
    EXPECT_TRUE(set.Contains(h));
  }
  for (int i = 0; i < 1000; ++i) {
    // The top bit rules out the small keys, so nearly all of these lookups are misses.
    const std::uint64_t h = rng() | (1ULL << 63);
    EXPECT_EQ(set.Contains(h), want_set.contains(h));
    EXPECT_EQ(index.Find(h).first != nullptr, want_map.contains(h));
  }
  std::size_t seen = 0;
  index.ForEach([&](std::uint64_t h, std::int64_t first, std::int64_t) {
    ++seen;
    EXPECT_EQ(want_map.at(h).first, first);
  });
  EXPECT_EQ(seen, want_map.size());
  // Eight bytes a slot, at most about twice the entries.
  EXPECT_LE(set.Bytes(), set.size() * 8 * 3);
}

TEST(HashTables, MovedTablesKeepTheirEntriesAndLeaveEmptyOnes) {
  // Large enough that both tables live on memory of their own (2 MiB and more).
  HashSet64 set(300000);
  HashIndex64 index(300000);
  // The multiplier is odd, so multiplying modulo 2^64 gives 300000 different keys. h = 0 gives key
  // 0, which is thus stored too.
  for (std::uint64_t h = 0; h < 300000; ++h) {
    set.Insert(h * 0x9e3779b97f4a7c15ULL);
    index.Insert(h * 0x9e3779b97f4a7c15ULL, static_cast<std::int64_t>(h), -1);
  }
  HashSet64 set2 = std::move(set);
  // The set is moved by construction, the index by assignment into an existing table.
  HashIndex64 index2;
  index2 = std::move(index);
  EXPECT_EQ(set2.size(), 300000u);
  EXPECT_EQ(index2.size(), 300000u);
  for (std::uint64_t h = 0; h < 300000; h += 997) {
    EXPECT_TRUE(set2.Contains(h * 0x9e3779b97f4a7c15ULL));
    auto e = index2.Find(h * 0x9e3779b97f4a7c15ULL);
    ASSERT_NE(e.first, nullptr);
    EXPECT_EQ(*e.first, static_cast<std::int64_t>(h));
  }
  // The tables moved from are empty, and work as new ones.
  EXPECT_EQ(set.size(), 0u);
  EXPECT_EQ(index.size(), 0u);
  // This key and 0 were both stored above (h = 1 and h = 0), so finding either would mean entries
  // were left behind.
  EXPECT_FALSE(set.Contains(0x9e3779b97f4a7c15ULL));
  EXPECT_FALSE(set.Contains(0));
  EXPECT_EQ(index.Find(0x9e3779b97f4a7c15ULL).first, nullptr);
  EXPECT_EQ(index.Find(0).first, nullptr);
  EXPECT_TRUE(set.Insert(5));
  EXPECT_TRUE(index.Insert(5, 1, 2));
  EXPECT_TRUE(set.Contains(5));
  EXPECT_EQ(*index.Find(5).second, 2);
}

}  // namespace
}  // namespace dv::importer::dns
