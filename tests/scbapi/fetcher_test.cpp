/*
 * Checks how the fetchers walk a register through number prefixes: count a prefix, fetch it if it
 * fits the limit, otherwise go on to its ten longer prefixes. Tests fill the register, start it,
 * run a walk and compare the exact sequence of requests with the batches found in the queue. The
 * walk closes its queue when it returns, also after a failure, so the helpers can collect batches
 * afterwards on the same thread. Further tests cover resuming, cancellation, log lines and looking
 * up single companies.
 */
#include "scbapi/fetcher.h"

#include <gtest/gtest.h>

#include <thread>

#include "scb_client.h"

namespace dv::scbapi {
namespace {

using namespace std::chrono_literals;
using testing::LineLog;
using testing::MustClient;
using testing::TestConfig;
using testsupport::ScbRegister;
using Calls = std::vector<std::pair<std::string, std::string>>;

// Moves out batches until Receive comes back empty. It is used after a walk has returned and
// closed the queue, so the loop has an end.
template <typename Batch>
std::vector<Batch> Drain(common::BoundedQueue<Batch>& q) {
  std::vector<Batch> out;
  while (auto b = q.Receive()) out.push_back(std::move(*b));
  return out;
}

// Starting is a separate step and not part of SetUp, because each test first puts its own
// companies or workplaces in the register.
class FetcherTest : public ::testing::Test {
 protected:
  void StartAll() {
    // The register must run before TestConfig is called, since the client needs its address.
    reg_.Start();
    client_.emplace(MustClient(TestConfig(reg_)));
  }
  // Walks with a queue large enough to take every batch, as a consumer would have.
  Result<WalkSummary> Walk(const WalkOptions& opts, std::vector<ForetagBatch>& batches) {
    // The walk runs on the test's own thread and nobody reads meanwhile, so a full queue would
    // block it for good.
    ForetagFetcher f(*client_);
    common::BoundedQueue<ForetagBatch> q(1000);
    auto r = f.FetchByPrefixAdaptive(Context(), q, opts);
    // Exactly one close is required on success and on failure alike; a consumer would otherwise
    // wait forever.
    EXPECT_EQ(q.CloseCount(), 1);
    // Replaces what the vector held, also when the walk failed, so batches handed on before an
    // error can be checked.
    batches = Drain(q);
    return r;
  }
  // Reduces the recorded calls to operation and prefix, in order of arrival, so a whole walk can
  // be compared at once.
  Calls CallsMade() const {
    Calls out;
    for (const auto& c : reg_.Calls()) out.emplace_back(c.operation, c.value);
    return out;
  }

  ScbRegister reg_;
  LineLog log_;
  // Optional because a client can be made only after the register has started.
  std::optional<Client> client_;
};

// Zero for limit or max_len selects the fetcher's default and does not mean "nothing"; the default
// limit shows below as 2000 records.
WalkOptions Starting(std::vector<std::string> prefixes, int limit = 0, int max_len = 0) {
  WalkOptions o;
  o.start_prefixes = std::move(prefixes);
  o.limit = limit;
  o.max_prefix_length = max_len;
  return o;
}

// A count of 0 ends the matter: no fetch, no batch, and no on_prefix_done call either.
TEST_F(FetcherTest, EmptyPrefixCostsOneCount) {
  StartAll();
  std::vector<ForetagBatch> batches;
  int callbacks = 0;
  WalkOptions o = Starting({"16"});
  o.on_prefix_done = [&](std::int64_t, const std::string&) { ++callbacks; };
  auto r = Walk(o, batches);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_TRUE(batches.empty());
  EXPECT_EQ(callbacks, 0);
  EXPECT_EQ(CallsMade(), (Calls{{"RaknaForetag", "16"}}));
  EXPECT_EQ(r->records, 0);
  EXPECT_EQ(r->batches, 0);
}

TEST_F(FetcherTest, DefaultStartPrefixesOfBothFamilies) {
  StartAll();
  std::vector<ForetagBatch> batches;
  ASSERT_TRUE(Walk(WalkOptions{}, batches).ok());
  EXPECT_EQ(CallsMade(),
            (Calls{{"RaknaForetag", "16"}, {"RaknaForetag", "19"}, {"RaknaForetag", "20"}}));

  reg_.ClearCalls();
  ArbetsstalleFetcher f(*client_);
  common::BoundedQueue<ArbetsstalleBatch> q(10);
  ASSERT_TRUE(f.FetchByPrefixAdaptive(Context(), q, WalkOptions{}).ok());
  // Workplaces start from single digits. With an empty register each start prefix costs one count.
  EXPECT_EQ(reg_.Values(), (std::vector<std::string>{"2", "5", "7", "8", "9"}));
  EXPECT_TRUE(Drain(q).empty());
}

// The limit itself still fits: 2000 records are fetched in one go, and only a larger count leads
// to a split. Prefix 19 holds one company, and 20 is empty and yields no batch.
TEST_F(FetcherTest, ALimitsWorthOfUnitsIsOneFetch) {
  reg_.AddCompanies("16", 2000);
  reg_.AddCompany(testsupport::SampleCompany("190000000001"));
  StartAll();
  std::vector<ForetagBatch> batches;
  std::vector<std::pair<std::int64_t, std::string>> done;
  WalkOptions o;
  o.on_prefix_done = [&](std::int64_t n, const std::string& p) { done.emplace_back(n, p); };
  auto r = Walk(o, batches);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(CallsMade(), (Calls{{"RaknaForetag", "16"},
                                {"HamtaForetag", "16"},
                                {"RaknaForetag", "19"},
                                {"HamtaForetag", "19"},
                                {"RaknaForetag", "20"}}));
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0].records.size(), 2000u);
  EXPECT_EQ(batches[0].prefix, "16");
  EXPECT_EQ(batches[0].batch_num, 1);
  EXPECT_FALSE(batches[0].has_more);
  EXPECT_FALSE(batches[0].truncated);
  EXPECT_EQ(batches[1].prefix, "19");
  EXPECT_EQ(batches[1].batch_num, 2);
  // The callback gets the number of records and the prefix. The empty prefix 20 is not reported.
  EXPECT_EQ(done, (std::vector<std::pair<std::int64_t, std::string>>{{2000, "16"}, {1, "19"}}));
  EXPECT_EQ(r->records, 2001);
  EXPECT_EQ(r->batches, 2);
  EXPECT_TRUE(r->truncated_prefixes.empty());
}

// The walk goes depth first: each child is counted and, if it has records, fetched before the next
// child is looked at.
TEST_F(FetcherTest, APrefixOverTheLimitIsSplitIntoItsTenChildren) {
  reg_.AddCompanies("1650", 3);
  reg_.AddCompanies("1651", 3);
  auto padded = testsupport::SampleCompany("165900000001");
  padded["Företagsnamn"] = "  Bolag med blanker AB\t";
  reg_.AddCompany(padded);
  StartAll();
  std::vector<ForetagBatch> batches;
  // 3 + 3 + 1 = 7 records exceed the limit of 5, so 165 itself is not fetched.
  auto r = Walk(Starting({"165"}, 5), batches);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  Calls want{{"RaknaForetag", "165"},
             {"RaknaForetag", "1650"},
             {"HamtaForetag", "1650"},
             {"RaknaForetag", "1651"},
             {"HamtaForetag", "1651"}};
  // Children 1652 to 1658 are empty and cost a count each, without a fetch.
  for (char d = '2'; d <= '8'; ++d) want.emplace_back("RaknaForetag", std::string("165") + d);
  want.emplace_back("RaknaForetag", "1659");
  want.emplace_back("HamtaForetag", "1659");
  EXPECT_EQ(CallsMade(), want);
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_EQ(batches[0].prefix, "1650");
  EXPECT_EQ(batches[1].prefix, "1651");
  EXPECT_EQ(batches[2].prefix, "1659");
  EXPECT_EQ(batches[2].batch_num, 3);
  // Fetched records are trimmed.
  EXPECT_EQ(batches[2].records.at(0).foretagsnamn, "Bolag med blanker AB");
  EXPECT_EQ(r->records, 7);
}

// A prefix that may not grow longer cannot be split, so what one fetch returns is handed on and
// the loss is made visible in the batch, the summary and the log.
TEST_F(FetcherTest, APrefixAtMaximumLengthOverTheLimitIsHandedOnMarkedTruncated) {
  reg_.AddCompanies("160", 2001);
  StartAll();
  std::vector<ForetagBatch> batches;
  int callbacks = 0;
  // 16 counts 2001 and is split. 160 counts 2001 too but has reached length 3, so 2000 of its
  // records are fetched and one is left out.
  WalkOptions o = Starting({"16"}, 0, 3);
  o.on_prefix_done = [&](std::int64_t, const std::string&) { ++callbacks; };
  auto r = Walk(o, batches);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].prefix, "160");
  EXPECT_EQ(batches[0].records.size(), 2000u);
  EXPECT_TRUE(batches[0].truncated);
  EXPECT_EQ(r->truncated_prefixes, (std::vector<std::string>{"160"}));
  // An incomplete prefix is not reported as done, so a caller that records finished prefixes will
  // not skip it later.
  EXPECT_EQ(callbacks, 0);
  // Warned about although the walk is not verbose.
  EXPECT_EQ(log_.Texts(), (std::vector<std::string>{
                              "[Foretag] WARNING: Prefix 160 has 2001 records but at max length, "
                              "fetching first 2000"}));

  // A limit above what one fetch returns is held to it: the prefix is split, nothing is lost.
  reg_.ClearCalls();
  log_.Clear();
  // 5000 is lowered to 2000, and 2001 is still above that. With no length limit of 3 this time,
  // 160 can be split.
  r = Walk(Starting({"160"}, 5000), batches);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->records, 2001);
  EXPECT_TRUE(r->truncated_prefixes.empty());
  std::size_t seen = 0;
  for (const auto& b : batches) {
    seen += b.records.size();
    EXPECT_FALSE(b.truncated);
  }
  EXPECT_EQ(seen, 2001u);
}

TEST_F(FetcherTest, CompletedPrefixesAreSkippedWithoutARequest) {
  reg_.AddCompanies("1650", 3);
  reg_.AddCompanies("1651", 3);
  StartAll();
  const std::set<std::string> done{"1650", "19"};
  WalkOptions o = Starting({"165", "19"}, 5);
  // The options hold a pointer, so the set must outlive the walk.
  o.completed = &done;
  std::vector<ForetagBatch> batches;
  ASSERT_TRUE(Walk(o, batches).ok());
  const auto c = CallsMade();
  EXPECT_EQ(c.at(0), (std::pair<std::string, std::string>{"RaknaForetag", "165"}));
  // 165 counts 6 against a limit of 5 and is split. Its first child 1650 is skipped before
  // counting, which makes 1651 the second request.
  EXPECT_EQ(c.at(1), (std::pair<std::string, std::string>{"RaknaForetag", "1651"}));
  for (const auto& [op, v] : c) {
    EXPECT_NE(v, "1650");
    EXPECT_NE(v, "19");
  }
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].prefix, "1651");
  // Skipped prefixes use up no batch number.
  EXPECT_EQ(batches[0].batch_num, 1);
}

TEST_F(FetcherTest, TheFirstFailureEndsTheWalkAndNamesTheDeepestPrefix) {
  reg_.AddCompanies("1650", 3);
  reg_.AddCompanies("1651", 3);
  reg_.AddCompanies("1652", 3);
  // Tied to one operation and prefix, so the reply waits until the walk reaches 1652.
  reg_.ScriptFor("RaknaForetag", "1652", {404, "finns inte"});
  StartAll();
  std::vector<ForetagBatch> batches;
  auto r = Walk(Starting({"165", "19"}, 5), batches);
  ASSERT_FALSE(r.ok());
  // The error names 1652, where it happened, and not the start prefix 165. Wrapping adds text but
  // keeps the kind, as the next check shows.
  EXPECT_EQ(r.error().Message(),
            "counting prefix 1652: counting companies: SCB API error (HTTP 404) POST " +
                reg_.BaseURL() + "/api/Je/RaknaForetag: finns inte");
  EXPECT_TRUE(r.error().Is(ErrorKind::kAPI));
  ASSERT_EQ(batches.size(), 2u);  // handed on before the failure
  const auto c = CallsMade();
  // The last request is the failed one: neither the remaining children nor the start prefix 19 are
  // asked for.
  EXPECT_EQ(c.back(), (std::pair<std::string, std::string>{"RaknaForetag", "1652"}));

  // A failing fetch names its prefix.
  reg_.ClearCalls();
  // The count of 1650 works; the fetch returns a number where a string is required. Decoding fails
  // as a whole, so no partial batch is handed on.
  reg_.ScriptFor("HamtaForetag", "1650", {200, "[{\"PeOrgNr\": 1}]"});
  r = Walk(Starting({"1650"}), batches);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(),
            "fetching prefix 1650: parsing JSON response: value of \"PeOrgNr\" is a number, not "
            "a string");
  EXPECT_TRUE(batches.empty());
}

TEST_F(FetcherTest, BatchesAreNumberedAcrossStartPrefixesAndAnewPerWalk) {
  reg_.AddCompanies("1650", 1);
  reg_.AddCompanies("1651", 1);
  StartAll();
  for (int run = 0; run < 2; ++run) {
    std::vector<ForetagBatch> batches;
    ASSERT_TRUE(Walk(Starting({"1650", "1651"}), batches).ok());
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[0].batch_num, 1);
    // The second start prefix goes on with 2, so a number identifies a batch within the whole
    // walk.
    EXPECT_EQ(batches[1].batch_num, 2);
  }
}

TEST_F(FetcherTest, CancellationWhileABatchWaitsForTheQueue) {
  reg_.AddCompanies("1650", 1);
  reg_.AddCompanies("1651", 1);
  reg_.AddCompanies("1652", 1);
  StartAll();
  ForetagFetcher f(*client_);
  // The batch of 1650 fills the queue; the one of 1651 has been fetched and waits for room until
  // the context ends.
  common::BoundedQueue<ForetagBatch> q(1);  // nobody reads: the second batch waits
  auto [ctx, cancel] = Context().WithCancel();
  std::thread t([c = cancel] {
    std::this_thread::sleep_for(300ms);
    c();
  });
  auto r = f.FetchByPrefixAdaptive(ctx, q, Starting({"1650", "1651", "1652"}));
  // Joined before the first ASSERT, which could otherwise leave the test with a running thread and
  // end the process.
  t.join();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "context canceled");
  EXPECT_EQ(q.CloseCount(), 1);
  // The waiting batch is dropped, so only the first one is found.
  EXPECT_EQ(Drain(q).size(), 1u);
  // A count and a fetch for each of two prefixes; 1652 is not reached.
  EXPECT_EQ(reg_.Values(), (std::vector<std::string>{"1650", "1650", "1651", "1651"}));

  // Ended before the walk starts: the context's error, no request.
  reg_.ClearCalls();
  common::BoundedQueue<ForetagBatch> q2(1);
  // The context from above is still canceled. The queue is closed on this path too, so a consumer
  // that is already waiting is released.
  EXPECT_EQ(f.FetchByPrefixAdaptive(ctx, q2, WalkOptions{}).error().Message(), "context canceled");
  EXPECT_TRUE(q2.Closed());
  EXPECT_EQ(reg_.CallCount(), 0u);
}

TEST_F(FetcherTest, VerboseLines) {
  reg_.AddCompanies("1650", 3);
  reg_.AddCompanies("1651", 3);
  StartAll();
  // The walk's own switch: no count lines.
  std::vector<ForetagBatch> batches;
  WalkOptions o = Starting({"165"}, 5);
  o.verbose = true;
  const std::set<std::string> done{"1651"};
  o.completed = &done;
  ASSERT_TRUE(Walk(o, batches).ok());
  std::vector<std::string> want{
      "[Foretag] Prefix 165: 6 records", "[Foretag] Subdividing prefix 165 (6 records > 5 limit)",
      "[Foretag] Prefix 1650: 3 records", "[Foretag] Fetched 3 records for prefix 1650",
      "[Foretag] Skipping completed prefix 1651"};
  // The remaining children have no records but still get a line each, since they are counted.
  for (char d = '2'; d <= '9'; ++d) {
    want.push_back(std::string("[Foretag] Prefix 165") + d + ": 0 records");
  }
  want.push_back("[Foretag] Prefix iteration complete: 3 total records in 1 batches");
  EXPECT_EQ(log_.Texts(), want);

  // The fetcher's switch adds the count line before each prefix line.
  log_.Clear();
  ArbetsstalleFetcher wf(*client_);
  // The walk options leave verbose off here. The fetcher's own switch turns on the walk's lines as
  // well as the count line.
  wf.SetVerbose(true);
  common::BoundedQueue<ArbetsstalleBatch> q(10);
  ASSERT_TRUE(wf.FetchByPrefixAdaptive(Context(), q, Starting({"55"})).ok());
  EXPECT_EQ(log_.Texts(),
            (std::vector<std::string>{
                "[Arbetsstalle] Count: 0 records", "[Arbetsstalle] Prefix 55: 0 records",
                "[Arbetsstalle] Prefix iteration complete: 0 total records in 0 batches"}));
}

// Workplaces have numbers of their own, here beginning with 3 and 4, but the prefix is compared
// with the enterprise number.
TEST_F(FetcherTest, WorkplacesAreWalkedByTheirEnterprisesNumber) {
  for (int i = 0; i < 4; ++i) {
    reg_.AddWorkplace(testsupport::SampleWorkplace("3000000" + std::to_string(i), "5560000001"));
  }
  reg_.AddWorkplace(testsupport::SampleWorkplace("40000000", "5570000001"));
  // 55 counts 5 against a limit of 4 and is split. 556 has exactly 4 and is fetched; then the
  // count of 557 is refused and ends the walk.
  reg_.ScriptFor("RaknaArbetsstallen", "557", {401});
  StartAll();
  ArbetsstalleFetcher f(*client_);
  common::BoundedQueue<ArbetsstalleBatch> q(100);
  auto r = f.FetchByPrefixAdaptive(Context(), q, Starting({"55"}, 4, 3));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(),
            "counting prefix 557: counting workplaces: SCB API auth error (HTTP 401) POST " +
                reg_.BaseURL() +
                "/api/Ae/RaknaArbetsstallen: authentication failed - check certificate "
                "configuration");
  auto batches = Drain(q);
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].prefix, "556");
  EXPECT_EQ(batches[0].records.size(), 4u);
  EXPECT_EQ(batches[0].records[0].cfar_nr, "30000000");

  auto all = f.CountAll(Context());
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(*all, 5);
  // Counting everything sends the status alone, with no prefix condition, so both enterprises are
  // included: 4 + 1 = 5.
  EXPECT_EQ(reg_.Calls().back().body, R"({"Arbetsställestatus":"1"})");
}

// Looks up companies by full number. An unknown number is an empty result and not an error, while
// a failed request is an error.
TEST_F(FetcherTest, SingleCompaniesByNumber) {
  auto c = testsupport::SampleCompany("165560000001");
  c["Företagsnamn"] = " Otrimmat AB ";
  reg_.AddCompany(c);
  reg_.AddCompany(testsupport::SampleCompany("165560000003"));
  reg_.ScriptFor("HamtaForetag", "165560000009", {404});
  StartAll();
  ForetagFetcher f(*client_);

  auto one = f.FetchByPeOrgNr(Context(), "165560000001");
  ASSERT_TRUE(one.ok()) << one.error().Message();
  ASSERT_TRUE(one->has_value());
  // The blanks stay, unlike in a walk, where records are trimmed before they are handed on.
  EXPECT_EQ((*one)->foretagsnamn, " Otrimmat AB ");  // as decoded
  EXPECT_EQ(
      reg_.Calls().back().body,
      R"j({"Företagsstatus":"Samtliga","Registreringsstatus":"Samtliga","variabler":[{"Variabel":"PeOrgNr","Varde1":"165560000001","Operator":"ArLikaMed"}],"AntalRad":1})j");
  auto none = f.FetchByPeOrgNr(Context(), "165560000002");
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());

  std::vector<ForetagResponse> found;
  // The number in the middle is unknown and is left out without a gap, so positions in the result
  // need not match those in the request.
  ASSERT_TRUE(
      f.FetchByPeOrgNrs(Context(), {"165560000001", "165560000002", "165560000003"}, found).ok());
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].pe_org_nr, "165560000001");
  EXPECT_EQ(found[1].pe_org_nr, "165560000003");

  found.clear();
  auto st = f.FetchByPeOrgNrs(Context(), {"165560000001", "165560000009", "165560000003"}, found);
  ASSERT_FALSE(st.ok());
  // The number appears twice because the list lookup wraps the error of the single lookup, which
  // already names it.
  EXPECT_EQ(st.error().Message(),
            "fetching 165560000009: fetching company 165560000009: SCB API "
            "error (HTTP 404) POST " +
                reg_.BaseURL() + "/api/Je/HamtaForetag: ");
  // The company found before the failure stays in the vector, and the third number is not added.
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].pe_org_nr, "165560000001");

  auto [ctx, cancel] = Context().WithCancel();
  // Canceled before the call, so the context's error is returned and nothing is added to the
  // result.
  cancel();
  found.clear();
  EXPECT_EQ(f.FetchByPeOrgNrs(ctx, {"165560000001"}, found).error().Message(), "context canceled");
  EXPECT_TRUE(found.empty());
}

}  // namespace
}  // namespace dv::scbapi
