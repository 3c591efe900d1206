#include "common/http/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "support/certs.h"
#include "support/http_server.h"
#include "support/tcp.h"
#include "support/temp_dir.h"

namespace dv::common::http {
namespace {

using namespace std::chrono_literals;
using testsupport::HttpServer;

// Records what the client hands over.
class Recorder : public ResponseHandler {
 public:
  Status OnResponse(const Response& r) override {
    ++heads;
    head = r;
    if (fail_on_head) return MakeError("refused by handler");
    return {};
  }
  Status OnBody(std::string_view chunk) override {
    if (heads != 1) return MakeError("body before head");
    ++chunks;
    body.append(chunk);
    if (fail_after > 0 && body.size() >= fail_after)
      return MakeError("sink full", ErrorKind::kValidation);
    return {};
  }
  int heads = 0;
  int chunks = 0;
  Response head;
  std::string body;
  bool fail_on_head = false;
  std::size_t fail_after = 0;
};

Request Get(const std::string& url) {
  Request r;
  r.url = url;
  return r;
}

// Streams `total` bytes slowly in chunks until the client goes away.
void SlowBody(httplib::Response& res, std::size_t total) {
  res.set_content_provider(total, "application/octet-stream",
                           [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                             std::this_thread::sleep_for(20ms);
                             const std::string chunk(100, static_cast<char>('a' + offset % 26));
                             return sink.write(chunk.data(), chunk.size());
                           });
}

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = srv_.Server();
    s.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("X-Register", "bolagsverket");
      res.set_content("hello world", "text/plain");
    });
    s.Get("/chunked", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider(
          "text/plain", [](std::size_t offset, httplib::DataSink& sink) {
            if (offset >= 30000) {
              sink.done();
              return true;
            }
            const std::string chunk(10000, static_cast<char>('0' + offset / 10000));
            return sink.write(chunk.data(), chunk.size());
          });
    });
    s.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("not here", "text/plain");
    });
    s.Get("/empty404", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    s.Get("/old", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/hello");
      res.set_header("X-Register", "stale");
      res.set_content("moved to /hello", "text/plain");  // not part of the final body
    });
    s.Get("/to-ftp", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("ftp://127.0.0.1/x");
    });
    s.Get("/to-file", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("file:///etc/hostname");
    });
    s.Get("/echo", [this](const httplib::Request& req, httplib::Response& res) {
      ports_.insert(req.remote_port);
      std::string out;
      for (const char* h : {"Authorization", "User-Agent", "X-One", "X-Two", "Accept-Encoding"}) {
        out += std::string(h) + "=" + (req.has_header(h) ? req.get_header_value(h) : "-") + "\n";
      }
      res.set_content(out, "text/plain");
    });
    s.Post("/post", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.method + ":" + req.body, "text/plain");
    });
    s.Get("/slow", [](const httplib::Request&, httplib::Response& res) { SlowBody(res, 100000); });
    s.Get("/cut", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(1000, "application/octet-stream",
                               [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset >= 400) return false;  // drops the connection
                                 const std::string chunk(400, 'z');
                                 return sink.write(chunk.data(), chunk.size());
                               });
    });
    srv_.Start();
  }

  HttpServer srv_;
  std::set<int> ports_;
};

TEST_F(HttpClientTest, StreamsTheBodyAfterTheHead) {
  Client c;
  Recorder rec;
  auto r = c.Do(Context(), Get(srv_.Url("/hello")), rec);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->content_length, 11);
  EXPECT_EQ(r->header.Get("x-register"), "bolagsverket");
  EXPECT_EQ(r->header.Get("Content-Type"), "text/plain");
  EXPECT_FALSE(r->header.Has("X-Absent"));
  EXPECT_EQ(rec.heads, 1);
  EXPECT_EQ(rec.head.status, 200);
  EXPECT_EQ(rec.body, "hello world");
}

TEST_F(HttpClientTest, BodyWithoutLength) {
  Client c;
  Recorder rec;
  auto r = c.Do(Context(), Get(srv_.Url("/chunked")), rec);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->content_length, -1);
  EXPECT_EQ(rec.body, std::string(10000, '0') + std::string(10000, '1') + std::string(10000, '2'));
}

TEST_F(HttpClientTest, ErrorStatusesAreResponses) {
  Client c;
  for (const char* path : {"/missing", "/empty404"}) {
    Recorder rec;
    auto r = c.Do(Context(), Get(srv_.Url(path)), rec);
    ASSERT_TRUE(r.ok()) << path;
    EXPECT_EQ(r->status, 404);
    EXPECT_EQ(rec.heads, 1) << path;  // delivered also without a body
    EXPECT_EQ(rec.head.status, 404);
  }
}

TEST_F(HttpClientTest, HandlerErrorEndsTheTransferUnchanged) {
  Client c;
  Recorder head_refuser;
  head_refuser.fail_on_head = true;
  auto r = c.Do(Context(), Get(srv_.Url("/slow")), head_refuser);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "refused by handler");
  EXPECT_TRUE(head_refuser.body.empty());

  Recorder full;
  full.fail_after = 1;
  const auto start = std::chrono::steady_clock::now();
  auto r2 = c.Do(Context(), Get(srv_.Url("/slow")), full);
  ASSERT_FALSE(r2.ok());
  EXPECT_EQ(r2.error().Message(), "sink full");
  EXPECT_TRUE(r2.error().Is(ErrorKind::kValidation));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);  // not the whole 20 s body
}

TEST_F(HttpClientTest, FollowsRedirectsOverHttpOnly) {
  Client c;
  Recorder rec;
  auto r = c.Do(Context(), Get(srv_.Url("/old")), rec);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->url, srv_.Url("/hello"));
  EXPECT_EQ(rec.body, "hello world");
  EXPECT_EQ(r->header.Get("X-Register"), "bolagsverket");  // the final response's fields

  for (const char* path : {"/to-ftp", "/to-file"}) {
    Recorder other;
    auto bad = c.Do(Context(), Get(srv_.Url(path)), other);
    ASSERT_FALSE(bad.ok()) << path;
    EXPECT_TRUE(bad.error().Message().starts_with("GET \"" + srv_.Url(path) + "\": "))
        << bad.error().Message();
  }

  ClientOptions no_follow;
  no_follow.follow_redirects = false;
  Client c2(no_follow);
  Recorder rec2;
  auto r2 = c2.Do(Context(), Get(srv_.Url("/old")), rec2);
  ASSERT_TRUE(r2.ok());
  EXPECT_EQ(r2->status, 302);
}

TEST_F(HttpClientTest, RefusesOtherSchemesBeforeSending) {
  Client c;
  struct Case {
    std::string url;
    std::string want_prefix;
  };
  const Case cases[] = {
      {"ftp://127.0.0.1/x", "GET \"ftp://127.0.0.1/x\": unsupported protocol scheme \"ftp\""},
      {"file:///etc/passwd", "GET \"file:///etc/passwd\": unsupported protocol scheme \"file\""},
      {"not a url", "GET \"not a url\": parse \"not a url\": "},
      {"", "GET \"\": parse \"\": "},
  };
  for (const auto& cs : cases) {
    Recorder rec;
    auto r = c.Do(Context(), Get(cs.url), rec);
    ASSERT_FALSE(r.ok()) << cs.url;
    EXPECT_TRUE(r.error().Message().starts_with(cs.want_prefix)) << r.error().Message();
    EXPECT_EQ(rec.heads, 0);
  }
  EXPECT_TRUE(ValidateURL("HTTPS://example.org/a").ok());
  EXPECT_TRUE(ValidateURL(srv_.Url("/x")).ok());
}

TEST_F(HttpClientTest, HeadersAuthAndUserAgent) {
  Client plain;
  Request req = Get(srv_.Url("/echo"));
  auto r = plain.Fetch(Context(), req);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  // Nothing of the program's own: no User-Agent, no compression asked for.
  EXPECT_EQ(r->body, "Authorization=-\nUser-Agent=-\nX-One=-\nX-Two=-\nAccept-Encoding=-\n");

  ClientOptions opts;
  opts.user_agent = "Morlindax Valkendor - ops@example.org";
  Client named(opts);
  req.headers = {{"X-One", "1"}, {"X-Two", "two words"}};
  req.auth = BasicAuth{"user", "p:ss"};
  auto r2 = named.Fetch(Context(), req);
  ASSERT_TRUE(r2.ok()) << r2.error().Message();
  EXPECT_EQ(r2->body,
            "Authorization=Basic dXNlcjpwOnNz\n"
            "User-Agent=Morlindax Valkendor - ops@example.org\n"
            "X-One=1\nX-Two=two words\nAccept-Encoding=-\n");
}

TEST_F(HttpClientTest, PostBody) {
  Client c;
  Request req = Get(srv_.Url("/post"));
  req.method = "POST";
  req.body = "{\"a\":1}";
  auto r = c.Fetch(Context(), req);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->body, "POST:{\"a\":1}");
}

TEST_F(HttpClientTest, FetchLimitsTheBody) {
  Client c;
  auto r = c.Fetch(Context(), Get(srv_.Url("/chunked")), 100);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "response body exceeds 100 bytes");
}

TEST_F(HttpClientTest, ReusesConnections) {
  Client c;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(c.Fetch(Context(), Get(srv_.Url("/echo"))).ok());
  EXPECT_EQ(ports_.size(), 1u);
}

TEST_F(HttpClientTest, BodyCutShortFails) {
  Client c;
  Recorder rec;
  auto r = c.Do(Context(), Get(srv_.Url("/cut")), rec);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Message().starts_with("GET \"" + srv_.Url("/cut") + "\": "))
      << r.error().Message();
  EXPECT_EQ(rec.heads, 1);
  EXPECT_EQ(rec.body.size(), 400u);
}

TEST_F(HttpClientTest, CancellationWakesTheTransferAtOnce) {
  Client c;
  auto [ctx, cancel] = Context().WithCancel();
  std::thread stopper([cancel = cancel] {
    std::this_thread::sleep_for(200ms);
    cancel();
  });
  Recorder rec;
  const auto start = std::chrono::steady_clock::now();
  auto r = c.Do(ctx, Get(srv_.Url("/slow")), rec);
  const auto took = std::chrono::steady_clock::now() - start;
  stopper.join();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Is(ErrorKind::kCanceled));
  EXPECT_EQ(r.error().Message(), "GET \"" + srv_.Url("/slow") + "\": context canceled");
  EXPECT_LT(took, 900ms);

  // An already cancelled context sends nothing.
  srv_.ClearLog();
  Recorder rec2;
  auto r2 = c.Do(ctx, Get(srv_.Url("/hello")), rec2);
  ASSERT_FALSE(r2.ok());
  EXPECT_TRUE(r2.error().Is(ErrorKind::kCanceled));
  EXPECT_EQ(srv_.RequestCount(), 0u);
}

TEST_F(HttpClientTest, TimeLimits) {
  {
    Client c;
    Recorder rec;
    auto r = c.Do(Context().WithTimeout(300ms), Get(srv_.Url("/slow")), rec);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().Is(ErrorKind::kDeadlineExceeded));
    EXPECT_EQ(r.error().Message(), "GET \"" + srv_.Url("/slow") + "\": context deadline exceeded");
  }
  {
    ClientOptions o;
    o.timeout = 300ms;
    Client c(o);
    Recorder rec;
    const auto start = std::chrono::steady_clock::now();
    auto r = c.Do(Context(), Get(srv_.Url("/slow")), rec);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().Is(ErrorKind::kDeadlineExceeded)) << r.error().Message();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_FALSE(rec.body.empty());  // the limit covers reading the body too
  }
}

TEST(HttpClient, ConnectionRefused) {
  // Bind and release a port so that nothing listens there.
  int port = 0;
  {
    HttpServer s;
    s.Start();
    port = s.Port();
  }
  Client c;
  Recorder rec;
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  auto r = c.Do(Context(), Get(url), rec);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Message().starts_with("GET \"" + url + "\": ")) << r.error().Message();
  EXPECT_EQ(rec.heads, 0);
}

TEST(HttpClient, ClientCertificateAndAuthorityBundle) {
  testsupport::TempDir dir;
  const auto certs = testsupport::MakeTestPki(dir.Str());
  testsupport::HttpServerOptions so;
  so.tls = true;
  so.cert_file = certs.server_cert;
  so.key_file = certs.server_key;
  so.client_ca_file = certs.ca_cert;
  HttpServer srv(so);
  srv.Server().Get("/api", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{\"ok\":true}", "application/json");
  });
  srv.Start();

  ClientOptions full;
  full.ca_file = certs.ca_cert;
  full.cert_file = certs.client_cert;
  full.key_file = certs.client_key;
  auto ok = Client(full).Fetch(Context(), Get(srv.Url("/api")));
  ASSERT_TRUE(ok.ok()) << ok.error().Message();
  EXPECT_EQ(ok->body, "{\"ok\":true}");

  // Without the client certificate the server refuses the handshake.
  ClientOptions no_cert;
  no_cert.ca_file = certs.ca_cert;
  EXPECT_FALSE(Client(no_cert).Fetch(Context(), Get(srv.Url("/api"))).ok());

  // Without the extra authority the server's certificate is not trusted.
  ClientOptions no_ca;
  no_ca.cert_file = certs.client_cert;
  no_ca.key_file = certs.client_key;
  auto untrusted = Client(no_ca).Fetch(Context(), Get(srv.Url("/api")));
  ASSERT_FALSE(untrusted.ok());
  EXPECT_TRUE(untrusted.error().Message().starts_with("GET \"" + srv.Url("/api") + "\": "));
  // No later attempt can cure a certificate that fails verification.
  EXPECT_TRUE(untrusted.error().Is(ErrorKind::kNonRetryable));
  EXPECT_FALSE(untrusted.error().Is(ErrorKind::kUnavailable));

  // A bundle of another authority is the only one trusted: the server's is not.
  ClientOptions other_ca = full;
  other_ca.ca_file = certs.other_ca_cert;
  auto refused = Client(other_ca).Fetch(Context(), Get(srv.Url("/api")));
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().Is(ErrorKind::kNonRetryable));
}

TEST(HttpClient, ProxyOfTheEnvironmentUnlessTurnedOff) {
  HttpServer srv;
  srv.Server().Get("/x", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("direct", "text/plain");
  });
  srv.Start();
  const std::string proxy = "http://127.0.0.1:" + std::to_string(testsupport::ClosedPort());
  ::setenv("http_proxy", proxy.c_str(), 1);
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  auto via_proxy = Client().Fetch(Context(), Get(srv.Url("/x")));
  ClientOptions direct;
  direct.no_proxy = true;
  auto straight = Client(direct).Fetch(Context(), Get(srv.Url("/x")));
  ::unsetenv("http_proxy");
  EXPECT_FALSE(via_proxy.ok());
  ASSERT_TRUE(straight.ok()) << straight.error().Message();
  EXPECT_EQ(straight->body, "direct");
}

// What an endpoint saw of the credentials.
void EchoAuth(HttpServer& srv, const std::string& path) {
  srv.Server().Get(path, [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.has_header("Authorization") ? req.get_header_value("Authorization") : "-",
                    "text/plain");
  });
}

TEST(HttpClient, CredentialsStayWithTheFirstHostPortAndScheme) {
  testsupport::TempDir dir;
  const auto certs = testsupport::MakeTestPki(dir.Str());
  HttpServer plain;  // 127.0.0.1
  EchoAuth(plain, "/target");
  plain.Start();
  testsupport::HttpServerOptions second;
  second.host = "127.0.0.2";
  HttpServer other(second);
  EchoAuth(other, "/target");
  other.Start();
  testsupport::HttpServerOptions tls;
  tls.tls = true;
  tls.cert_file = certs.server_cert;
  tls.key_file = certs.server_key;
  HttpServer secure(tls);
  EchoAuth(secure, "/target");
  secure.Server().Get("/to-http", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(plain.Url("/target"));
  });
  secure.Server().Get("/to-self", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/target");
  });
  secure.Server().Get("/to-other-host", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(other.Url("/target"));
  });
  secure.Start();

  ClientOptions opts;
  opts.ca_file = certs.ca_cert;
  opts.min_tls12 = true;
  Client c(opts);
  struct Case {
    std::string url;
    std::string want;
  };
  const Case cases[] = {
      {secure.Url("/to-self"), "Basic YW5uYTpz"},
      {secure.Url("/to-http"), "-"},
      {secure.Url("/to-other-host"), "-"},
  };
  for (const auto& cs : cases) {
    Request req = Get(cs.url);
    req.auth = BasicAuth{"anna", "s"};
    auto r = c.Fetch(Context(), req);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    EXPECT_EQ(r->body, cs.want) << cs.url;
  }
}

TEST(HttpClient, TransportFailuresSayAnotherAttemptMayHelp) {
  const int port = testsupport::ClosedPort();
  Client c;
  Recorder rec;
  auto refused =
      c.Do(Context(), Get("http://user:secret@127.0.0.1:" + std::to_string(port) + "/"), rec);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().Is(ErrorKind::kUnavailable));
  // The user information never reaches a message.
  EXPECT_TRUE(refused.error().Message().starts_with(
      "GET \"http://***:***@127.0.0.1:" + std::to_string(port) + "/\": "))
      << refused.error().Message();
  EXPECT_EQ(refused.error().Message().find("secret"), std::string::npos);

  HttpServer srv;
  srv.Server().Get("/cut", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(1000, "text/plain",
                             [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
  });
  srv.Server().Get("/hang", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(3s);
    res.set_content("late", "text/plain");
  });
  srv.Server().Get("/no",
                   [](const httplib::Request&, httplib::Response& res) { res.status = 503; });
  srv.Start();
  Recorder cut;
  auto r = c.Do(Context(), Get(srv.Url("/cut")), cut);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Is(ErrorKind::kUnavailable)) << r.error().Message();

  ClientOptions stall;
  stall.stall_timeout = 1s;
  Recorder hang;
  const auto start = std::chrono::steady_clock::now();
  auto h = Client(stall).Do(Context(), Get(srv.Url("/hang")), hang);
  ASSERT_FALSE(h.ok());
  EXPECT_TRUE(h.error().Is(ErrorKind::kDeadlineExceeded));
  EXPECT_TRUE(h.error().Is(ErrorKind::kUnavailable));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2900ms);

  // A status is an answer, not a transport failure.
  Recorder no;
  auto s = c.Do(Context(), Get(srv.Url("/no")), no);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->status, 503);
  EXPECT_EQ(s->reason, "Service Unavailable");

  Recorder scheme;
  auto bad = c.Do(Context(), Get("ftp://127.0.0.1/x"), scheme);
  ASSERT_FALSE(bad.ok());
  EXPECT_FALSE(bad.error().Is(ErrorKind::kUnavailable));
}

TEST(HttpURL, SplitLoopbackAndRedact) {
  auto p = SplitURL("HTTPS://User:pw@API.Example.ORG/x?y#z");
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->scheme, "https");
  EXPECT_EQ(p->host, "api.example.org");
  EXPECT_EQ(p->port, 443);
  EXPECT_TRUE(p->has_user_info);
  auto q = SplitURL("http://[::1]:8080/");
  ASSERT_TRUE(q.ok());
  EXPECT_EQ(q->host, "::1");
  EXPECT_EQ(q->port, 8080);
  EXPECT_FALSE(q->has_user_info);
  EXPECT_FALSE(SplitURL("file:///etc/passwd").ok());

  for (const char* yes : {"localhost", "LOCALHOST", "127.0.0.1", "127.255.0.9", "::1"}) {
    EXPECT_TRUE(IsLoopbackHost(yes)) << yes;
  }
  for (const char* no : {"127.0.0", "127.0.0.256", "127.0.0.1.example", "128.0.0.1", "10.0.0.1",
                         "localhost.example", "", "127..0.1"}) {
    EXPECT_FALSE(IsLoopbackHost(no)) << no;
  }

  EXPECT_EQ(RedactURL("https://u:p@h/x"), "https://***:***@h/x");
  EXPECT_EQ(RedactURL("https://u@h:1/x?a=b@c"), "https://***:***@h:1/x?a=***");
  // Query values may be keys and tokens: every one is masked, the names stay.
  EXPECT_EQ(RedactURL("https://h/x?a=b@c&key=K&empty=&bare#frag?x=1"),
            "https://h/x?a=***&key=***&empty=&***#frag?x=1");
  EXPECT_EQ(RedactURL("https://h?token=T"), "https://h?token=***");
  EXPECT_EQ(RedactURL("https://h/x#a?b=c"), "https://h/x#a?b=c");
  EXPECT_EQ(RedactURL("https://a@b@h"), "https://***:***@h");
  EXPECT_EQ(RedactURL("not a url"), "not a url");
  auto st = ValidateURL("gopher://me:secret@h/");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message(),
            "unsupported protocol scheme \"gopher\" in \"gopher://***:***@h/\"");
}

}  // namespace
}  // namespace dv::common::http
