/*
 * Checks SOA queries and zone transfers over real sockets, first against a knotd process serving a
 * small zone, then against a scripted server that can refuse, stall, hang up or answer with a
 * wrong message id. The client options come from one helper with short timeouts, and the servers
 * choose the ports. Transfers are judged by their result, their progress counts and what is left
 * in a temporary directory: a complete file on success, nothing on failure. The last tests cover a
 * server that cannot be reached and a query cancelled from another thread.
 */
#include "dns/axfr/client.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "dns/types.h"
#include "support/dns_fault_server.h"
#include "support/dns_zone.h"
#include "support/knot_server.h"
#include "support/tcp.h"
#include "support/temp_dir.h"

namespace dv::dns::axfr {
namespace {

using testsupport::DnsFaultServer;
using testsupport::DnsQuery;
using testsupport::DnsReply;
using testsupport::DnsResponse;

constexpr const char* kZone =
    "$ORIGIN se.\n"
    "$TTL 3600\n"
    "@ IN SOA ns1.se. hostmaster.se. 2024010101 7200 3600 1209600 300\n"
    "@ IN NS ns1.se.\n"
    "ns1 IN A 192.0.2.1\n"
    "www 600 IN A 192.0.2.2\n"
    "example IN NS ns.example.se.\n"
    "mail IN MX 10 mx.example.se.\n"
    "_sip._tcp IN SRV 10 20 5060 sip.example.se.\n"
    "txt IN TXT \"hello world\" \"two\"\n";

// Expects each line to end in a newline, so "a\nb\n" gives two entries with no empty one after
// them, and empty text gives none.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t nl = text.find('\n', from);
    out.push_back(text.substr(from, nl - from));
    from = nl + 1;
  }
  return out;
}

// Half a second bounds both the SOA exchange and the reads of a transfer, so the cases with a
// silent server end soon. The cancellation test has to raise the SOA limit again.
ClientOptions Port(int port) {
  ClientOptions o;
  o.port = port;
  o.read_timeout = std::chrono::milliseconds(500);
  o.soa_exchange_timeout = std::chrono::milliseconds(500);
  return o;
}

class KnotTest : public ::testing::Test {
 protected:
  // A skip in SetUp keeps the test body from running, so MakeClient does not dereference the null
  // knot_ on machines without knotd.
  void SetUp() override {
    if (!testsupport::HaveKnotd()) GTEST_SKIP() << "knotd is not installed";
    knot_ = std::make_unique<testsupport::KnotServer>(
        std::map<std::string, std::string>{{"se", kZone}});
  }
  Client MakeClient() { return Client("127.0.0.1", Port(knot_->Port())); }
  std::unique_ptr<testsupport::KnotServer> knot_;
};

TEST_F(KnotTest, SoaOfTheZoneWithOrWithoutTheFinalDot) {
  // Both spellings have to name the same zone, since callers may pass either.
  for (const char* zone : {"se", "se."}) {
    auto soa = MakeClient().CheckSOA(Context(), zone);
    ASSERT_TRUE(soa.ok()) << soa.error().Message();
    EXPECT_EQ(soa->serial, 2024010101u);
    EXPECT_EQ(soa->mname, "ns1.se.");
    EXPECT_EQ(soa->rname, "hostmaster.se.");
    EXPECT_EQ(soa->refresh, 7200u);
    EXPECT_EQ(soa->retry, 3600u);
    EXPECT_EQ(soa->expire, 1209600u);
    EXPECT_EQ(soa->minimum, 300u);
  }
}

TEST_F(KnotTest, TransferWritesEveryRecordWithTheSoaFirstAndLast) {
  testsupport::TempDir dir;
  const std::string path = (dir / "se.zone").string();
  std::vector<std::int64_t> progress;
  auto r = MakeClient().TransferToFile("se", path, [&](std::int64_t n) { progress.push_back(n); });
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->serial, 2024010101u);
  EXPECT_EQ(r->records, 9);  // 8 records, the SOA twice
  ASSERT_FALSE(progress.empty());
  // The last count must equal the number of records written; the counts in between are pinned by
  // the scripted transfer over several messages.
  EXPECT_EQ(progress.back(), 9);
  EXPECT_FALSE(std::filesystem::exists(path + ".part"));

  const auto lines = Lines(testsupport::ReadFile(path));
  ASSERT_EQ(lines.size(), 9u);
  const std::string soa = "se.\t3600\tIN\tSOA\tns1.se. hostmaster.se. 2024010101 7200 3600 1209600 300";
  EXPECT_EQ(lines.front(), soa);
  EXPECT_EQ(lines.back(), soa);
  // A server may send the records between the two SOAs in any order, so they are sorted before the
  // comparison and the SOAs are checked by position. The list below must therefore stay in byte
  // order, where '_' comes before the letters.
  std::vector<std::string> middle(lines.begin() + 1, lines.end() - 1);
  std::sort(middle.begin(), middle.end());
  // Names the server compressed arrive whole.
  const std::vector<std::string> want = {
      "_sip._tcp.se.\t3600\tIN\tSRV\t10 20 5060 sip.example.se.",
      "example.se.\t3600\tIN\tNS\tns.example.se.",
      "mail.se.\t3600\tIN\tMX\t10 mx.example.se.",
      "ns1.se.\t3600\tIN\tA\t192.0.2.1",
      "se.\t3600\tIN\tNS\tns1.se.",
      "txt.se.\t3600\tIN\tTXT\t\"hello world\" \"two\"",
      "www.se.\t600\tIN\tA\t192.0.2.2",
  };
  EXPECT_EQ(middle, want);
  // The file reads back through the zone-file scanner.
  auto back = testsupport::ScanZoneText(testsupport::ReadFile(path), "se.");
  ASSERT_TRUE(back.ok()) << back.error().Message();
  EXPECT_EQ(back->size(), 9u);
}

TEST_F(KnotTest, AZoneTheServerDoesNotServeIsRefused) {
  // knotd was given the zone "se" alone. The response code it picks for another zone is left open,
  // so just the start of the message is compared.
  auto soa = MakeClient().CheckSOA(Context(), "nu");
  ASSERT_FALSE(soa.ok());
  EXPECT_TRUE(soa.error().Message().starts_with("SOA query returned ")) << soa.error().Message();

  testsupport::TempDir dir;
  const std::string path = (dir / "nu.zone").string();
  auto r = MakeClient().TransferToFile("nu", path, nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Message().starts_with("transfer error: transfer refused: "))
      << r.error().Message();
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(std::filesystem::exists(path + ".part"));
}

// Records of the scripted zone.
std::vector<Record> ScriptRecords(std::string_view text) {
  // EXPECT is used because gtest's ASSERT macros return without a value and do not compile here. A
  // bad script still fails the test, and the caller goes on with an empty list.
  auto recs = testsupport::ScanZoneText(text, "se.");
  EXPECT_TRUE(recs.ok());
  return recs.ok() ? *recs : std::vector<Record>{};
}

constexpr const char* kSoa = "@ 3600 IN SOA ns1.se. h.se. 7 1 2 3 4\n";

TEST(FaultServerTest, SoaAnswersThatAreNotASerial) {
  struct Case {
    const char* name;
    std::function<DnsReply(const DnsQuery&)> script;
    std::string want;
  };
  // The third argument of DnsResponse is the response code, where 5 is REFUSED. The flag in
  // DnsReply separates the last two cases: with true the connection stays open and the client runs
  // into its timeout, without it the client sees the connection close.
  const std::vector<Case> cases = {
      {"refused",
       [](const DnsQuery& q) { return DnsReply{{DnsResponse(q.id, q, 5, {})}}; },
       "SOA query returned REFUSED"},
      {"no soa",
       [](const DnsQuery& q) {
         return DnsReply{{DnsResponse(q.id, q, 0, ScriptRecords("@ 60 IN A 192.0.2.1\n"))}};
       },
       "no SOA record in response"},
      {"other id",
       [](const DnsQuery& q) {
         // Flipping one bit gives an id that differs from the one asked, whatever id the client
         // chose; a fixed number could match by chance.
         return DnsReply{{DnsResponse(q.id ^ 1, q, 0, ScriptRecords(kSoa))}};
       },
       "SOA query failed: message id mismatch"},
      {"silent",
       [](const DnsQuery&) { return DnsReply{{}, true}; },
       "SOA query failed: i/o timeout"},
      {"closed", [](const DnsQuery&) { return DnsReply{}; },
       "SOA query failed: connection closed before the answer"},
  };
  for (const auto& c : cases) {
    DnsFaultServer server(c.script);
    auto soa = Client("127.0.0.1", Port(server.Port())).CheckSOA(Context(), "se");
    ASSERT_FALSE(soa.ok()) << c.name;
    EXPECT_TRUE(soa.error().Message().starts_with(c.want))
        << c.name << ": " << soa.error().Message();
  }
}

TEST(FaultServerTest, SoaQueryAsksForTheQualifiedNameWithRecursionDesired) {
  // Declared before the server so that it outlives the script writing to it. It is filled before
  // the reply goes out and read after the client has returned.
  DnsQuery seen;
  DnsFaultServer server([&](const DnsQuery& q) {
    seen = q;
    return DnsReply{{DnsResponse(q.id, q, 0, ScriptRecords(kSoa))}};
  });
  auto soa = Client("127.0.0.1", Port(server.Port())).CheckSOA(Context(), "se");
  ASSERT_TRUE(soa.ok()) << soa.error().Message();
  EXPECT_EQ(soa->serial, 7u);
  EXPECT_EQ(seen.name, "se.");
  EXPECT_EQ(seen.type, kTypeSoa);
  EXPECT_TRUE(seen.recursion_desired);
}

TEST(FaultServerTest, IncompleteTransfersFailAndLeaveNoFile) {
  const auto soa = ScriptRecords(kSoa);
  const auto body = ScriptRecords("a 60 IN A 192.0.2.1\nb 60 IN A 192.0.2.2\n");
  // The first list is taken by value, so the shared soa and body lists stay unchanged from case to
  // case. Nesting the calls, as in with(with(soa, body), soa), builds a complete transfer.
  auto with = [](std::vector<Record> a, const std::vector<Record>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    const char* name;
    std::function<DnsReply(const DnsQuery&)> script;
    std::string want;
  };
  // The scripts hold references to soa, body and the helper above, which must live until the loop
  // has finished.
  const std::vector<Case> cases = {
      {"refused", [](const DnsQuery& q) { return DnsReply{{DnsResponse(q.id, q, 5, {})}}; },
       "transfer error: transfer refused: REFUSED"},
      {"closed before the closing soa",
       [&](const DnsQuery& q) { return DnsReply{{DnsResponse(q.id, q, 0, with(soa, body))}}; },
       "transfer error: connection closed before the closing SOA record"},
      {"other id in a later message",
       [&](const DnsQuery& q) {
         // The second message would complete the transfer, so its id is the sole reason to fail.
         // 0x100 changes the upper byte of the id, while the next case changes the lower one.
         return DnsReply{{DnsResponse(q.id, q, 0, with(soa, body)),
                          DnsResponse(q.id ^ 0x100, q, 0, soa)}};
       },
       "transfer error: message id mismatch"},
      {"other id in the first message",
       [&](const DnsQuery& q) {
         return DnsReply{{DnsResponse(q.id ^ 1, q, 0, with(with(soa, body), soa))}};
       },
       "transfer error: message id mismatch"},
      {"no opening soa",
       [&](const DnsQuery& q) { return DnsReply{{DnsResponse(q.id, q, 0, with(body, soa))}}; },
       "transfer error: transfer does not begin with an SOA record"},
      {"stall",
       [&](const DnsQuery& q) { return DnsReply{{DnsResponse(q.id, q, 0, with(soa, body))}, true}; },
       "transfer error: i/o timeout"},
  };
  for (const auto& c : cases) {
    DnsFaultServer server(c.script);
    testsupport::TempDir dir;
    const std::string path = (dir / "se.zone").string();
    auto r = Client("127.0.0.1", Port(server.Port())).TransferToFile("se", path, nullptr);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_TRUE(r.error().Message().starts_with(c.want)) << c.name << ": " << r.error().Message();
    // Listing the directory catches the final file, the .part file and a leftover under another
    // name alike. Each case gets its own directory, so nothing carries over.
    EXPECT_TRUE(testsupport::ListTree(dir.Path()).empty()) << c.name;
  }
}

TEST(FaultServerTest, TransferOverSeveralMessagesAndAZeroSerial) {
  // Zero is a valid serial and must not be taken for a missing one.
  const auto soa = ScriptRecords("@ 3600 IN SOA ns1.se. h.se. 0 1 2 3 4\n");
  const auto body = ScriptRecords("a 60 IN A 192.0.2.1\n");
  DnsQuery seen;
  DnsFaultServer server([&](const DnsQuery& q) {
    seen = q;
    // The opening SOA fills a message by itself, so the client must not mistake it for the closing
    // one. With one record per message the progress has to read 1, 2, 3.
    return DnsReply{{DnsResponse(q.id, q, 0, soa), DnsResponse(q.id, q, 0, body),
                     DnsResponse(q.id, q, 0, soa)}};
  });
  testsupport::TempDir dir;
  const std::string path = (dir / "se.zone").string();
  std::vector<std::int64_t> progress;
  auto r = Client("127.0.0.1", Port(server.Port()))
               .TransferToFile("se.", path, [&](std::int64_t n) { progress.push_back(n); });
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->serial, 0u);
  EXPECT_EQ(r->records, 3);
  EXPECT_EQ(progress, (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(seen.name, "se.");
  // 252 is the DNS query type AXFR. Unlike the SOA query, a transfer does not ask for recursion.
  EXPECT_EQ(seen.type, 252);
  EXPECT_FALSE(seen.recursion_desired);
  EXPECT_EQ(Lines(testsupport::ReadFile(path)).size(), 3u);
}

TEST(ClientTest, UnreachableServers) {
  testsupport::TempDir dir;
  const std::string path = (dir / "se.zone").string();
  // Here the connection itself fails, which gets a different prefix from a transfer that breaks
  // off later. The system's own error text follows it and is not compared.
  auto closed = Client("127.0.0.1", Port(testsupport::ClosedPort())).TransferToFile("se", path, nullptr);
  ASSERT_FALSE(closed.ok());
  EXPECT_TRUE(closed.error().Message().starts_with("AXFR initiation failed: ")) << closed.error().Message();
  // A port in the server text is not a port: the name does not resolve.
  auto with_port = Client("127.0.0.1:53", Port(53)).CheckSOA(Context(), "se");
  ASSERT_FALSE(with_port.ok());
  EXPECT_TRUE(with_port.error().Message().starts_with("SOA query failed: ")) << with_port.error().Message();
  EXPECT_TRUE(testsupport::ListTree(dir.Path()).empty());
}

TEST(ClientTest, CancelledContextEndsTheSoaQuery) {
  DnsFaultServer server([](const DnsQuery&) { return DnsReply{{}, true}; });
  ClientOptions o = Port(server.Port());
  // With the usual 500 ms a timeout could end the query and hide a cancellation that does not
  // work. At 30 seconds, finishing within 5 shows that the cancel did it.
  o.soa_exchange_timeout = std::chrono::seconds(30);
  auto [ctx, cancel] = Context().WithCancel();
  std::thread t([c = cancel] {
    // The pause gives the query time to be waiting for its answer, so the cancel has to interrupt
    // a blocked read.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    c();
  });
  const auto start = std::chrono::steady_clock::now();
  auto soa = Client("127.0.0.1", o).CheckSOA(ctx, "se");
  // Joined before the first ASSERT, because a fatal failure returns from the test, and destroying
  // a thread that is still joinable terminates the program.
  t.join();
  ASSERT_FALSE(soa.ok());
  EXPECT_TRUE(soa.error().Is(ErrorKind::kCanceled)) << soa.error().Message();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace dv::dns::axfr
