// Reading a zone file ahead of the diff: whatever moment the diff takes the records at, it is
// handed exactly what a direct parse gives, in the same order, with the same identities and
// serials; a reading nobody takes stops; errors come in file order.
#include "importer/dns/parse_ahead.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "dns/czds/zonefile.h"
#include "support/temp_dir.h"

namespace dv::importer::dns {
namespace {

using ::dv::dns::czds::ParsedRecord;

constexpr std::int64_t kZoneId = 42;

// A record as the diff sees it, in one line.
std::string Line(const RecordIdentity& id, std::uint32_t serial, const ParsedRecord& p) {
  return fmt::format("{:x} {:x} {} | {} {} {} {} | {} | {} | {} | {} | {}", id.nk_hash,
                     id.content_prefix, serial, p.name, p.ttl, p.rr_class, p.rr_type, p.rdata,
                     p.address, p.target, p.priority, p.txt);
}

// The records as a direct parse gives them, with the identity and serial the diff compares.
std::vector<std::string> DirectParse(const std::string& path) {
  std::vector<std::string> out;
  ZoneEnd end("se");
  auto outcome = ::dv::dns::czds::ParseZoneFileWithOptions(
      Context::Background(), path, "se",
      [&](const ParsedRecord& p) {
        end.See(p);
        out.push_back(Line(IdentityOf(kZoneId, "se", p), end.FirstSerial(), p));
        return Status();
      },
      false);
  EXPECT_TRUE(outcome.status.ok()) << outcome.status.error().Message();
  return out;
}

// A zone with records of every kind the kept form packs apart (an
// address or target that repeats the data and one that does not, texts longer than one and
// two bytes of length), a record before the first SOA, and n delegations after it: enough to
// fill several of the kept form's blocks.
std::string ZoneText(int n) {
  std::string z =
      "$ORIGIN se.\n$TTL 3600\n"
      "early.se. 60 IN A 192.0.2.1\n"
      "se. 3600 IN SOA ns.se. hostmaster.se. 7 3600 600 86400 300\n"
      "d1 IN AAAA 2001:db8::1\n"
      "d1 IN MX 10 mail.d1.se.\n"
      "d1 IN CNAME other.se.\n"
      "_sip._tcp.d1 IN SRV 10 5 5060 sip.d1.se.\n"
      "d1 IN TXT \"hello\" \"wor\\\"ld\"\n"
      "d3 IN HINFO \"cpu\" \"os\"\n"
      "d4 IN TXT \"" + std::string(200, 'x') + "\" \"" + std::string(250, 'y') + "\"\n";
  std::string big;
  for (int i = 0; i < 80; ++i) big += " \"" + std::string(250, static_cast<char>('a' + i % 26)) + "\"";
  z += "d5 IN TXT" + big + "\n";  // data text of more than 16 KiB: three bytes of length
  for (int i = 0; i < n; ++i) {
    z += fmt::format("dom{}.se. 86400 IN NS ns{}.example.net.\n", i, i % 7);
    if (i % 5 == 0) z += fmt::format("ns.dom{}.se. 86400 IN A 198.51.100.{}\n", i, i % 250);
  }
  z += "se. 3600 IN SOA ns.se. hostmaster.se. 7 3600 600 86400 300\n";
  return z;
}

struct Taken {
  std::vector<std::string> lines;
  ::dv::dns::czds::ParseOutcome outcome;
};

// Takes every record, building each (a diff builds only the new and changed ones); every
// third record is asked for twice, which must give the same record.
Taken TakeAll(ParseAhead& ahead) {
  Taken t;
  t.outcome = ahead.Consume([&](const RecordIdentity& id, std::uint32_t serial, AheadRecord& r) {
    const ParsedRecord& first = r.Parsed();
    if (t.lines.size() % 3 == 0) {
      EXPECT_EQ(&r.Parsed(), &first);
    }
    t.lines.push_back(Line(id, serial, first));
    return Status();
  });
  return t;
}

// Waits until the reading keeps at least `bytes` of records (it then waits for the diff).
void AwaitHeld(const ParseAhead& ahead, std::size_t bytes) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (ahead.PeakHeldBytes() < bytes && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_GE(ahead.PeakHeldBytes(), bytes);
}

TEST(ParseAhead, HandsOverWhatADirectParseGivesWheneverTheDiffTakesIt) {
  testsupport::TempDir dir;
  const std::string path = dir.Write("se.zone", ZoneText(60000)).string();
  const std::vector<std::string> want = DirectParse(path);
  ASSERT_GT(want.size(), 72000u);

  struct Case {
    std::string name;
    std::size_t max_held;
    std::size_t await;  // held bytes to wait for before taking the records
  };
  const std::size_t mib = std::size_t{1} << 20;
  const std::vector<Case> cases = {
      {"taken at once, nothing kept", 0, 0},
      {"one block kept, the reading waiting", 1, mib},
      {"several blocks kept, the reading waiting", 3 * mib, 3 * mib},
      {"the whole file kept", 1024 * mib, 5 * mib},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ParseAhead ahead(Context::Background(), path, "se", kZoneId, c.max_held);
    if (c.await > 0) AwaitHeld(ahead, c.await);
    Taken t = TakeAll(ahead);
    ASSERT_TRUE(t.outcome.status.ok()) << t.outcome.status.error().Message();
    EXPECT_EQ(t.lines, want);
    EXPECT_EQ(t.outcome.result.record_count, static_cast<std::int64_t>(want.size()));
    EXPECT_EQ(t.outcome.result.soa_serial, 7u);
    EXPECT_TRUE(ahead.End().Complete());
    EXPECT_EQ(ahead.End().FirstSerial(), 7u);
    // The domains of all records: the apex has none; early, d1, d3, d4, d5, and dom0.. (their
    // name servers' hosts are under them).
    EXPECT_EQ(ahead.Domains().size(), 60000u + 5u);
    if (c.max_held > 0) {
      EXPECT_LE(ahead.PeakHeldBytes(), c.max_held + mib);
    }
  }
}

TEST(ParseAhead, AReadingNobodyTakesStops) {
  testsupport::TempDir dir;
  const std::string path = dir.Write("se.zone", ZoneText(100000)).string();
  for (std::size_t max_held : {std::size_t{1}, std::size_t{1} << 30}) {
    const auto start = std::chrono::steady_clock::now();
    {
      ParseAhead ahead(Context::Background(), path, "se", kZoneId, max_held);
      if (max_held == 1) AwaitHeld(ahead, 1);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  }
}

TEST(ParseAhead, ErrorsComeAfterTheRecordsBeforeThem) {
  testsupport::TempDir dir;
  std::string text = ZoneText(3000);
  const std::size_t cut = text.find("dom2000.se.");
  text.insert(cut, "broken.se. 3600 IN A not-an-address\n");
  const std::string bad = dir.Write("bad.zone", text).string();
  const std::string good = dir.Write("good.zone", ZoneText(3000)).string();
  const std::vector<std::string> all = DirectParse(good);
  const std::size_t before_bad =
      static_cast<std::size_t>(std::find_if(all.begin(), all.end(),
                                            [](const std::string& l) {
                                              return l.find("| dom2000.se. ") != std::string::npos;
                                            }) -
                               all.begin());
  ASSERT_LT(before_bad, all.size());

  for (std::size_t max_held : {std::size_t{0}, std::size_t{1} << 30}) {
    SCOPED_TRACE(max_held);
    // A syntax error: the records before it, then "line N: ...".
    {
      ParseAhead ahead(Context::Background(), bad, "se", kZoneId, max_held);
      if (max_held > 0) AwaitHeld(ahead, 1);
      Taken t = TakeAll(ahead);
      ASSERT_FALSE(t.outcome.status.ok());
      EXPECT_EQ(t.outcome.status.error().Kind(), ErrorKind::kValidation);
      EXPECT_TRUE(t.outcome.status.error().Message().starts_with("line "))
          << t.outcome.status.error().Message();
      EXPECT_EQ(t.lines, std::vector<std::string>(all.begin(), all.begin() + before_bad));
      EXPECT_FALSE(ahead.End().Complete());
    }
    // The diff's own error, on a kept record and on one read after the diff took over: the
    // reading stops there, and the error is the handler's.
    for (std::size_t fail_at : {std::size_t{5}, all.size() - 2, all.size()}) {
      ParseAhead ahead(Context::Background(), good, "se", kZoneId, max_held);
      if (max_held > 0 && fail_at == 5) AwaitHeld(ahead, 1);
      std::size_t calls = 0;
      auto outcome = ahead.Consume([&](const RecordIdentity&, std::uint32_t, AheadRecord&) {
        return ++calls == fail_at ? Errorf("writing records: disk full") : Status();
      });
      ASSERT_FALSE(outcome.status.ok());
      EXPECT_EQ(outcome.status.error().Message(), "handler error: writing records: disk full");
      EXPECT_EQ(calls, fail_at);
    }
  }
}

TEST(ParseAhead, AFileThatCannotBeReadOrACancelledRunHandsOverNothingFurther) {
  testsupport::TempDir dir;
  {
    ParseAhead ahead(Context::Background(), (dir / "missing.zone").string(), "se", kZoneId,
                     std::size_t{1} << 30);
    Taken t = TakeAll(ahead);
    ASSERT_FALSE(t.outcome.status.ok());
    EXPECT_TRUE(t.outcome.status.error().Message().starts_with("open zone file: open "))
        << t.outcome.status.error().Message();
    EXPECT_TRUE(t.lines.empty());
  }
  {
    const std::string path = dir.Write("se.zone", ZoneText(20000)).string();
    auto cancellable = Context::Background().WithCancel();
    const Context& ctx = cancellable.first;
    const CancelFunc cancel = cancellable.second;
    ParseAhead ahead(ctx, path, "se", kZoneId, 1);
    AwaitHeld(ahead, 1);
    std::size_t calls = 0;
    auto outcome = ahead.Consume([&](const RecordIdentity&, std::uint32_t, AheadRecord&) {
      if (++calls == 100) cancel();
      return Status();
    });
    ASSERT_FALSE(outcome.status.ok());
    EXPECT_EQ(outcome.status.error().Kind(), ErrorKind::kCanceled);
    EXPECT_LT(calls, 20000u);
  }
}

}  // namespace
}  // namespace dv::importer::dns
