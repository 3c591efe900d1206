/*
 * Runs the STAC client and its paginator against a local HTTP server whose handlers play the
 * catalogue, and checks both what the caller gets back and what went over the wire. Most tests
 * keep one order: register handlers, start the server, build a client on its address, make the
 * call, then compare the result with the recorded requests. The request count is the evidence for
 * retries and for calls that must send nothing, since a result alone doesn't show how often the
 * client asked. Next links in the canned pages point back into the same server, so a whole walk
 * stays local.
 */
#include "lantmateriet/stac/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "common/http/user_agent.h"
#include "support/capture.h"
#include "support/http_server.h"
#include "support/stac_catalogue.h"
#include "support/tcp.h"

namespace dv::lantmateriet::stac {
namespace {

using namespace std::chrono_literals;
using testsupport::HttpServer;

// Handlers are registered under this prefix and clients get it as part of their base address, so
// the client has to append its own path after it for a request to meet its handler.
constexpr const char* kBase = "/stac-vektor/v1";

// Waits short enough for tests: 20, 40, 80 ms.
RetryConfig FastRetries() { return RetryConfig{3, 20ms, 1s}; }

// The short waits apply unless a test passes its own. With the client's default, which starts at 1
// s and doubles, three retries would wait 1 + 2 + 4 = 7 s.
Client ClientFor(const HttpServer& srv, RetryConfig rc = FastRetries()) {
  return NewClient({WithBaseURL(srv.Url(kBase)), WithRetryConfig(rc)});
}

// Builds one page as JSON text. An empty next gives an empty links array, and with_features =
// false leaves the features member out altogether, which the paginator treats differently from an
// empty array; ids are then ignored. Ids and next are pasted in without escaping, so they must
// hold no quotes or backslashes.
std::string PageJson(const std::vector<std::string>& ids, const std::string& next,
                      bool with_features = true) {
  std::string features = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) features += ",";
    features += R"({"id":")" + ids[i] + R"(","properties":{"title":"T f\u00f6r N)" + ids[i] +
                R"( kommun"}})";
  }
  features += "]";
  std::string links = next.empty() ? "[]" : R"([{"rel":"next","href":")" + next + R"("}])";
  return std::string("{") + (with_features ? "\"features\":" + features + "," : "") +
         "\"links\":" + links + "}";
}

// Keeps order and duplicates, so a comparison also catches a page read twice or out of turn.
std::vector<std::string> IdsOf(const std::vector<Item>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.id);
  return out;
}

// Each case answers with one fixed status, so a status worth retrying uses up the whole budget:
// the first attempt plus 3 retries make 4 requests. The message then gets the attempt count in
// front, while a status that isn't retried gives the bare HTTP text. 204 is a failure too, so
// success can't be taken from the 2xx range as a whole.
TEST(StacClient, StatusFailuresRetryOnlyWhenTransient) {
  struct Case {
    int status;
    std::string body;
    int attempts;
    std::string want;
  };
  const Case cases[] = {
      {503, "down", 4, "request failed after 4 attempts: HTTP 503: down"},
      {429, "slow down", 4, "request failed after 4 attempts: HTTP 429: slow down"},
      // The status decides, whatever the body says.
      {500, "upstream said HTTP 404", 4,
       "request failed after 4 attempts: HTTP 500: upstream said HTTP 404"},
      {500, "upstream said HTTP 429 and HTTP 404", 4,
       "request failed after 4 attempts: HTTP 500: upstream said HTTP 429 and HTTP 404"},
      {404, "no such collection", 1, "HTTP 404: no such collection"},
      {404, "backend: HTTP 503, connection refused", 1,
       "HTTP 404: backend: HTTP 503, connection refused"},
      {401, "", 1, "HTTP 401: "},
      {204, "", 1, "HTTP 204: "},
      {304, "", 1, "HTTP 304: "},
      {418, "teapot", 1, "HTTP 418: teapot"},
  };
  for (const auto& c : cases) {
    // A new server for each case, so that request counts don't add up across cases.
    HttpServer srv;
    srv.Server().Get(std::string(kBase) + "/collections",
                     [&](const httplib::Request&, httplib::Response& res) {
                       res.status = c.status;
                       // With no body set, the expected message still ends in the colon and space,
                       // as for 401, 204 and 304.
                       if (!c.body.empty()) res.set_content(c.body, "text/plain");
                     });
    srv.Start();
    Client cl = ClientFor(srv);
    auto r = cl.GetCollections(Context());
    ASSERT_FALSE(r.ok()) << c.status;
    EXPECT_EQ(r.error().Message(), c.want);
    EXPECT_EQ(static_cast<int>(srv.RequestCount()), c.attempts) << c.status;
  }
}

// Four failures and then a success against a budget of exactly 4 retries: the last attempt allowed
// is the one that succeeds, so no error may come back. The gaps are measured where the requests
// arrive, which makes them include the time of the exchange itself.
TEST(StacClient, BackoffDoublesUpToItsCeiling) {
  HttpServer srv;
  std::vector<std::chrono::steady_clock::time_point> at;
  std::mutex mu;
  srv.Server().Get(
      std::string(kBase) + "/collections", [&](const httplib::Request&, httplib::Response& res) {
        // The handler runs on a server thread while the test's own thread waits in the client
        // call, hence the lock around the shared list.
        std::lock_guard lk(mu);
        at.push_back(std::chrono::steady_clock::now());
        // The arrival is stored first, so the size is the number of the current request: 1 to 4
        // get 502, the fifth gets 200.
        res.status = at.size() < 5 ? 502 : 200;
        res.set_content(at.size() < 5 ? "bad gateway" : R"({"collections":[]})", "text/plain");
      });
  srv.Start();
  // The capture starts before the client is built, so all of its verbose output is caught.
  testsupport::StdoutCapture out;
  Client cl = NewClient({WithBaseURL(srv.Url(kBase)), WithVerbose(true),
                         WithRetryConfig(RetryConfig{4, 40ms, 100ms})});
  auto r = cl.GetCollections(Context());
  ASSERT_TRUE(r.ok()) << r.error().Message();
  ASSERT_EQ(at.size(), 5u);
  // 40, 80, 100 (capped), 100 ms apart.
  const std::chrono::milliseconds want[] = {40ms, 80ms, 100ms, 100ms};
  // Five arrivals give four gaps. Plain doubling would make the third 160 ms, so a gap near 100 ms
  // shows the ceiling at work. A wait may not be cut short, but 400 ms of slack is allowed above
  // it for a slow machine.
  for (std::size_t i = 0; i < 4; ++i) {
    const auto gap = at[i + 1] - at[i];
    EXPECT_GE(gap, want[i]) << i;
    EXPECT_LT(gap, want[i] + 400ms) << i;
  }
  const std::string url = srv.Url(std::string(kBase) + "/collections");
  // The output is compared whole: each failed attempt prints its error, then the retry notice with
  // the same number, then the request line again. The success at the end adds no line.
  EXPECT_EQ(out.Str(),
            "STAC request: GET " + url + "\n" + "[STAC] Attempt 1 failed: HTTP 502: bad gateway\n" +
                "[STAC] Retry attempt 1/4 for " + url + "\n" + "STAC request: GET " + url + "\n" +
                "[STAC] Attempt 2 failed: HTTP 502: bad gateway\n" +
                "[STAC] Retry attempt 2/4 for " + url + "\n" + "STAC request: GET " + url + "\n" +
                "[STAC] Attempt 3 failed: HTTP 502: bad gateway\n" +
                "[STAC] Retry attempt 3/4 for " + url + "\n" + "STAC request: GET " + url + "\n" +
                "[STAC] Attempt 4 failed: HTTP 502: bad gateway\n" +
                "[STAC] Retry attempt 4/4 for " + url + "\n" + "STAC request: GET " + url + "\n");
}

// The first wait would last 30 s, so returning within 5 s is possible only if the wait itself
// reacts to the cancellation rather than the next attempt noticing it.
TEST(StacClient, CancellingDuringABackoffWaitEndsAtOnce) {
  HttpServer srv;
  srv.Server().Get(std::string(kBase) + "/collections",
                   [](const httplib::Request&, httplib::Response& res) { res.status = 503; });
  srv.Start();
  Client cl = ClientFor(srv, RetryConfig{3, 30s, 60s});
  auto [ctx, cancel] = Context().WithCancel();
  // The init capture makes a copy of cancel, because a structured binding can't be captured by
  // name in C++17. The thread first waits for the request to arrive, as cancelling earlier would
  // test a different path.
  std::thread canceller([&, cancel = cancel] {
    while (srv.RequestCount() < 1) std::this_thread::sleep_for(5ms);
    // Gives the client time to receive the 503 and enter its wait.
    std::this_thread::sleep_for(50ms);
    cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  auto r = cl.GetCollections(ctx);
  // Joined before the first assertion that can leave the test, since destroying a thread that is
  // still joinable ends the program.
  canceller.join();
  ASSERT_FALSE(r.ok());
  // A cancellation comes back bare, without the attempt count that exhausted retries put in front.
  EXPECT_EQ(r.error().Message(), "context canceled");
  EXPECT_TRUE(r.error().Is(ErrorKind::kCanceled));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(srv.RequestCount(), 1u);
}

// Every attempt fails before there is an HTTP status, so this covers retries decided by the kind
// of error. A budget of 2 retries makes 3 attempts.
TEST(StacClient, RefusedConnectionsAreRetried) {
  const std::string base = "http://127.0.0.1:" + std::to_string(testsupport::ClosedPort()) + kBase;
  Client cl = NewClient({WithBaseURL(base), WithRetryConfig(RetryConfig{2, 1ms, 1ms})});
  auto r = cl.GetCollections(Context());
  ASSERT_FALSE(r.ok());
  // rfind with position 0 can match only at the start, so a result of 0 means that the message
  // begins with this text. What follows is the cause of the failed connection, which may be worded
  // differently from one system to another.
  EXPECT_EQ(r.error().Message().rfind("request failed after 3 attempts: executing request: GET \"" +
                                          base + "/collections\": ",
                                      0),
            0u)
      << r.error().Message();
  // Decided by kind and status: a transport failure or a passing status, never a text.
  EXPECT_TRUE(IsRetryableError(r.error()));
  EXPECT_TRUE(IsRetryableError(MakeError("operation timed out", ErrorKind::kDeadlineExceeded)));
  EXPECT_TRUE(IsRetryableError(Errorf(ErrorKind::kAPI, "HTTP 502: bad gateway").WithStatus(502)));
  EXPECT_FALSE(IsRetryableError(Errorf(ErrorKind::kAPI, "HTTP 403: forbidden").WithStatus(403)));
  // The text names several passing failures, but the error is given neither a kind nor a status,
  // so it must not be retried.
  EXPECT_FALSE(IsRetryableError(MakeError("read tcp: i/o timeout, unexpected EOF, HTTP 503")));
  EXPECT_FALSE(IsRetryableError(MakeError("context canceled", ErrorKind::kCanceled)));
}

TEST(StacClient, DefaultsAndNegativeRetryCounts) {
  Client d = NewClient();
  EXPECT_EQ(d.BaseURL(), "https://api.lantmateriet.se/stac-vektor/v1");
  EXPECT_FALSE(d.Verbose());
  EXPECT_EQ(d.Retry().max_retries, 3);
  EXPECT_EQ(d.Retry().initial_backoff, 1s);
  EXPECT_EQ(d.Retry().max_backoff, 30s);
  // Options are applied in order and the last one wins, even when it is empty: an empty address
  // doesn't bring back the default.
  Client empty = NewClient({WithBaseURL("x"), WithBaseURL("")});
  EXPECT_EQ(empty.BaseURL(), "");

  HttpServer srv;
  srv.Server().Get(std::string(kBase) + "/collections",
                   [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
  srv.Start();
  // A negative budget counts as zero retries, not as zero attempts. The request still goes out
  // once, although a 500 would otherwise be retried.
  Client none = ClientFor(srv, RetryConfig{-2, 1ms, 1ms});
  auto r = none.GetCollections(Context());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "request failed after 1 attempts: HTTP 500: ");
  EXPECT_EQ(srv.RequestCount(), 1u);
}

TEST(StacClient, SendsItsUserAgentAndAcceptsJSON) {
  testsupport::StacCatalogue cat;
  cat.Add({"byggnader", "Byggnader", {}});
  cat.Start();
  Client cl = NewClient({WithBaseURL(cat.BaseUrl())});
  auto r = cl.GetCollections(Context());
  ASSERT_TRUE(r.ok()) << r.error().Message();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].id, "byggnader");
  // Headers are read from the server's record, so the checks cover what was really sent.
  auto req = cat.Server().Requests().at(0);
  EXPECT_EQ(req.Header("User-Agent"), common::http::kUserAgent);
  // This looks at the constant alone; the sent header was compared with the same constant above.
  EXPECT_EQ(std::string(common::http::kUserAgent).rfind("Morlindax Valkendor - ", 0), 0u);
  EXPECT_EQ(req.Header("Accept"), "application/json");
  EXPECT_EQ(req.Header("Authorization"), "");
}

// The limit is left out when it is zero or negative, and the token when it is empty. The id is
// encoded as a path segment and the token as a query value: "a b" becomes a%20b, and "p&q=1"
// becomes p%26q%3D1 so that it can't split into further parameters.
TEST(StacClient, ItemsAddressCarriesSortedEncodedParameters) {
  HttpServer srv;
  // The pattern accepts whatever stands between the two fixed parts, so a wrongly encoded id is
  // still answered and then shows up in the comparison of targets.
  srv.Server().Get(R"(/base/collections/(.+)/items)",
                   [](const httplib::Request&, httplib::Response& res) {
                     res.set_content(R"({"features": []})", "application/json");
                   });
  srv.Start();
  Client cl = NewClient({WithBaseURL(srv.Url("/base"))});
  ASSERT_TRUE(cl.GetItems(Context(), "kommun-lan-rike", 100, "").ok());
  ASSERT_TRUE(cl.GetItems(Context(), "a b", 0, "p&q=1").ok());
  ASSERT_TRUE(cl.GetItems(Context(), "x", -5, "").ok());
  auto reqs = srv.Requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].target, "/base/collections/kommun-lan-rike/items?limit=100");
  EXPECT_EQ(reqs[1].target, "/base/collections/a%20b/items?token=p%26q%3D1");
  EXPECT_EQ(reqs[2].target, "/base/collections/x/items");

  // These ids would change the path or break the request line. They are refused before anything is
  // sent, which the unchanged count of 3 after the loop confirms.
  for (const char* bad : {"../admin", "a/b", "", "x\ny"}) {
    auto b = cl.GetItems(Context(), bad, 100, "");
    ASSERT_FALSE(b.ok());
    EXPECT_EQ(b.error().Kind(), ErrorKind::kValidation) << b.error().Message();
  }
  EXPECT_EQ(srv.RequestCount(), 3u);

  // NewClient returns a client without reporting an error, so an unusable address comes to light
  // only at the first call.
  Client none = NewClient({WithBaseURL("")});
  auto e = none.GetItems(Context(), "x", 1, "");
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().Message().rfind("parsing URL: ", 0), 0u) << e.error().Message();
}

// The client's path has to go in before the question mark of the configured address. Appended to
// the end of the text, "/collections" would become part of the key's value.
TEST(StacClient, BaseAddressWithAQueryKeepsItAfterThePathAndOutOfMessages) {
  HttpServer srv;
  srv.Server().Get(
      std::string(kBase) + "/collections", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"collections": [{"id": "byggnader"}]})", "application/json");
      });
  srv.Server().Get(std::string(kBase) + "/collections/byggnader/items",
                   [](const httplib::Request&, httplib::Response& res) {
                     res.set_content(R"({"features": []})", "application/json");
                   });
  srv.Start();
  Client cl = NewClient({WithBaseURL(srv.Url(kBase) + "?apikey=K3y")});
  auto cols = cl.GetCollections(Context());
  ASSERT_TRUE(cols.ok()) << cols.error().Message();
  ASSERT_TRUE(cl.GetItems(Context(), "byggnader", 100, "").ok());
  auto reqs = srv.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, std::string(kBase) + "/collections?apikey=K3y");
  // The configured parameter and the client's own share one query in sorted order, so apikey comes
  // before limit.
  EXPECT_EQ(reqs[1].target,
            std::string(kBase) + "/collections/byggnader/items?apikey=K3y&limit=100");

  // Messages name the address with its query values masked.
  const std::string closed = "http://127.0.0.1:" + std::to_string(testsupport::ClosedPort());
  // Zero retries against a closed port: the call fails after one attempt with the address in its
  // message. Masking keeps parameter names and hides each value, tenant as well as apikey.
  Client gone = NewClient({WithBaseURL(closed + kBase + "?apikey=K3y&tenant=t1"),
                           WithRetryConfig(RetryConfig{0, 1ms, 1ms})});
  auto r = gone.GetCollections(Context());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message().rfind("request failed after 1 attempts: executing request: GET \"" +
                                          closed + kBase + "/collections?apikey=***&tenant=***\": ",
                                      0),
            0u)
      << r.error().Message();
  // The check above covers only the start of the message. This one searches all of it, including
  // the cause, for the key's value.
  EXPECT_EQ(r.error().Message().find("K3y"), std::string::npos);
}

// A next link is requested as it was given, without the first page's limit and even outside the
// base path. The cursor's %2F must arrive still encoded; taking the link apart and rebuilding it
// could turn it into a plain slash.
TEST(StacPaginator, FollowsNextLinksUnchanged) {
  HttpServer srv;
  srv.Server().Get(std::string(kBase) + "/collections/byggnader/items", [&](const httplib::Request&,
                                                                            httplib::Response&
                                                                                res) {
    res.set_content(PageJson({"0114", "0115"}, srv.Url("/p2?cursor=a%2Fb")), "application/json");
  });
  srv.Server().Get("/p2", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(PageJson({"0117"}, srv.Url("/p3")), "application/json");
  });
  srv.Server().Get("/p3", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(PageJson({"0120", "0123"}, ""), "application/json");
  });
  srv.Start();
  Client cl = ClientFor(srv);
  Paginator p = cl.NewPaginator("byggnader", 100);
  std::vector<Item> items;
  ASSERT_TRUE(p.All(Context(), items).ok());
  EXPECT_EQ(IdsOf(items), (std::vector<std::string>{"0114", "0115", "0117", "0120", "0123"}));
  // The third item is the only one of the second page, so this also shows that titles are decoded
  // on later pages.
  EXPECT_EQ(items[2].KommunNamn(), "N0117");
  auto reqs = srv.Requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].target, std::string(kBase) + "/collections/byggnader/items?limit=100");
  EXPECT_EQ(reqs[1].target, "/p2?cursor=a%2Fb");
  EXPECT_EQ(reqs[2].target, "/p3");
  // Once a page without a next link has been read, Next succeeds with no value and sends nothing:
  // the count stays at 3.
  EXPECT_TRUE(p.Done());
  auto after = p.Next(Context());
  ASSERT_TRUE(after.ok());
  EXPECT_FALSE(after->has_value());
  EXPECT_EQ(srv.RequestCount(), 3u);
}

// Each page gives two lines, the request and then the result. The first address prints limit=100
// as limit=***, while the second has no query and prints in full.
TEST(StacPaginator, VerboseWalkTellsEachRequestAndPage) {
  HttpServer srv;
  srv.Server().Get(std::string(kBase) + "/collections/ortnamn/items",
                   [&](const httplib::Request&, httplib::Response& res) {
                     res.set_content(PageJson({"0114", "0115"}, srv.Url("/p2")),
                                     "application/json");
                   });
  srv.Server().Get("/p2", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(PageJson({"0117"}, ""), "application/json");
  });
  srv.Start();
  Client cl = NewClient({WithBaseURL(srv.Url(kBase)), WithVerbose(true)});
  Paginator p = cl.NewPaginator("ortnamn", 100);
  std::vector<Item> items;
  testsupport::StdoutCapture out;
  ASSERT_TRUE(p.All(Context(), items).ok());
  // Query values are masked in what is printed: a configured address may carry a key.
  EXPECT_EQ(out.Str(), "STAC request: GET " +
                           srv.Url(std::string(kBase) + "/collections/ortnamn/items?limit=***") +
                           "\nSTAC page: got 2 items, hasNext=true\n" + "STAC request: GET " +
                           srv.Url("/p2") + "\nSTAC page: got 1 items, hasNext=false\n");
}

// Two walks differ only in their middle page. Walk a meets a page without a features member and
// ends there without an error, although that page names a next one. Walk b starts with an empty
// array and goes on to /b2.
TEST(StacPaginator, NullFeaturesEndTheWalkButAnEmptyPageDoesNot) {
  HttpServer srv;
  srv.Server().Get(std::string(kBase) + "/collections/a/items",
                   [&](const httplib::Request&, httplib::Response& res) {
                     res.set_content(PageJson({"1"}, srv.Url("/a2")), "application/json");
                   });
  srv.Server().Get("/a2", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(PageJson({}, srv.Url("/a3"), false), "application/json");
  });
  srv.Server().Get("/a3", [&](const httplib::Request&, httplib::Response& res) {
    // This id would appear in the result if the walk went on past /a2.
    res.set_content(PageJson({"never"}, ""), "application/json");
  });
  srv.Server().Get(std::string(kBase) + "/collections/b/items",
                   [&](const httplib::Request&, httplib::Response& res) {
                     res.set_content(PageJson({}, srv.Url("/b2")), "application/json");
                   });
  srv.Server().Get("/b2", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(PageJson({"2"}, ""), "application/json");
  });
  srv.Start();
  Client cl = ClientFor(srv);
  std::vector<Item> a;
  ASSERT_TRUE(cl.NewPaginator("a", 100).All(Context(), a).ok());
  EXPECT_EQ(IdsOf(a), std::vector<std::string>{"1"});
  std::vector<Item> b;
  ASSERT_TRUE(cl.NewPaginator("b", 100).All(Context(), b).ok());
  EXPECT_EQ(IdsOf(b), std::vector<std::string>{"2"});
  // The items alone wouldn't reveal a page that was fetched and then dropped, so the record of
  // requests is searched too.
  for (const auto& r : srv.Requests()) EXPECT_NE(r.path, "/a3");
}

// A failure doesn't move the paginator on: the next call asks for the same page again. Items read
// before it stay in the caller's vector, so 1 and 2 are there after the error and Next then gives
// 3.
TEST(StacPaginator, AFailedPageKeepsItsPlace) {
  HttpServer srv;
  std::atomic<int> second{0};
  srv.Server().Get(std::string(kBase) + "/collections/c/items",
                   [&](const httplib::Request&, httplib::Response& res) {
                     res.set_content(PageJson({"1", "2"}, srv.Url("/c2")), "application/json");
                   });
  srv.Server().Get("/c2", [&](const httplib::Request&, httplib::Response& res) {
    // The old value is compared, so only the first request for this page is refused. It has to be
    // a status that isn't retried; with a 503 the client would get past it by itself and All would
    // succeed.
    if (second++ == 0) {
      res.status = 403;
      res.set_content("nope", "text/plain");
      return;
    }
    res.set_content(PageJson({"3"}, ""), "application/json");
  });
  srv.Start();
  Client cl = ClientFor(srv);
  Paginator p = cl.NewPaginator("c", 2);
  std::vector<Item> items;
  Status st = p.All(Context(), items);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message(), "HTTP 403: nope");
  EXPECT_EQ(IdsOf(items), (std::vector<std::string>{"1", "2"}));
  auto again = p.Next(Context());
  ASSERT_TRUE(again.ok()) << again.error().Message();
  ASSERT_TRUE(again->has_value());
  // The first dereference opens the result of the call, the second the optional page inside it.
  EXPECT_EQ(IdsOf(**again), std::vector<std::string>{"3"});
  EXPECT_EQ(srv.Requests()[0].target, std::string(kBase) + "/collections/c/items?limit=2");
}

// Two guards end a walk that would never finish. A link back to a page already read ends it
// quietly, with that page's items kept once. Links that are always new end it with an error at the
// page limit.
TEST(StacPaginator, RepeatedNextLinksAndEndlessCataloguesStop) {
  HttpServer srv;
  // Page 2 names itself as its next page.
  srv.Server().Get(std::string(kBase) + "/collections/loop/items",
                   [&](const httplib::Request&, httplib::Response& res) {
                     res.set_content(PageJson({"1"}, srv.Url("/loop2")), "application/json");
                   });
  srv.Server().Get("/loop2", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(PageJson({"2"}, srv.Url("/loop2")), "application/json");
  });
  // Every page names a fresh next page.
  std::atomic<int> n{0};
  srv.Server().Get(std::string(kBase) + "/collections/endless/items", [&](const httplib::Request&,
                                                                          httplib::Response& res) {
    // The counter makes each link differ from those before, so the guard against repeated links
    // can't act. The feature arrays are empty, which means that the limit has to count pages and
    // not items.
    res.set_content(PageJson({}, srv.Url("/e?p=" + std::to_string(++n))), "application/json");
  });
  srv.Server().Get("/e", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(PageJson({}, srv.Url("/e?p=" + std::to_string(++n))), "application/json");
  });
  srv.Start();
  Client cl = ClientFor(srv);
  std::vector<Item> items;
  ASSERT_TRUE(cl.NewPaginator("loop", 100).All(Context(), items).ok());
  EXPECT_EQ(IdsOf(items), (std::vector<std::string>{"1", "2"}));

  std::vector<Item> none;
  Status st = cl.NewPaginator("endless", 100).All(Context(), none);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message(),
            "stopped after 1000 pages: the catalogue keeps naming further pages");
  // Each page served raises the counter by one, so this shows that no request follows the last
  // page allowed.
  EXPECT_EQ(n.load(), kMaxPages);
}

// The two limits act differently: a successful body that is too long is an error, while the body
// of a failed request is cut and its beginning quoted.
TEST(StacClient, BodiesAreCappedAndRemoteTextEscaped) {
  HttpServer srv;
  srv.Server().Get(std::string(kBase) + "/collections",
                   [](const httplib::Request&, httplib::Response& res) {
                     // One byte over the limit, the smallest body that must be refused.
                     res.set_content(std::string(kMaxResponseBytes + 1, ' '), "application/json");
                   });
  srv.Server().Get(std::string(kBase) + "/collections/x/items",
                   [](const httplib::Request&, httplib::Response& res) {
                     res.status = 404;
                     // The part before the z's is 10 bytes long: four letters, the escape
                     // character, three printable characters, CR and LF. That leaves
                     // kMaxErrorBodyBytes - 10 for the z's. The cut is counted on the raw bytes,
                     // as those 10 grow to 15 characters once escaped.
                     res.set_content("gone\x1b[2J\r\n" + std::string(10000, 'z'), "text/plain");
                   });
  srv.Start();
  Client cl = ClientFor(srv);
  auto big = cl.GetCollections(Context());
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().Message(), "executing request: response body exceeds 33554432 bytes");
  auto esc = cl.GetItems(Context(), "x", 1, "");
  ASSERT_FALSE(esc.ok());
  // The first kMaxErrorBodyBytes of the body, escaped.
  EXPECT_EQ(esc.error().Message(),
            "HTTP 404: gone\\x1b[2J\\r\\n" + std::string(kMaxErrorBodyBytes - 10, 'z'))
      << esc.error().Message().size();
}

// Both answers are valid JSON with status 200 but the wrong shape. The error names what was being
// parsed and then the path to the member at fault.
TEST(StacClient, BadBodiesAreParseErrors) {
  HttpServer srv;
  srv.Server().Get(std::string(kBase) + "/collections",
                   [](const httplib::Request&, httplib::Response& res) {
                     res.set_content(R"({"collections": {"id": 1}})", "application/json");
                   });
  srv.Server().Get(std::string(kBase) + "/collections/x/items", [](const httplib::Request&,
                                                                   httplib::Response& res) {
    res.set_content(R"({"features":[{"assets":{"data":{"file:size":1.5}}}]})", "application/json");
  });
  srv.Start();
  Client cl = ClientFor(srv);
  auto c = cl.GetCollections(Context());
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().Message(), "parsing collections: collections: expected an array, got object");
  auto i = cl.GetItems(Context(), "x", 100, "");
  ASSERT_FALSE(i.ok());
  EXPECT_EQ(
      i.error().Message(),
      "parsing items: features[0].assets.data.file:size: expected an integer, got number 1.5");
  // Two calls, two requests: a body that can't be decoded isn't asked for again.
  EXPECT_EQ(srv.RequestCount(), 2u);
}

}  // namespace
}  // namespace dv::lantmateriet::stac
