// The loopback test servers themselves: plain HTTP, HTTPS, and HTTPS that demands a client
// certificate, exercised with cpp-httplib's client.
#include "support/http_server.h"

#include <gtest/gtest.h>

#include "support/certs.h"
#include "support/temp_dir.h"

namespace dv::testsupport {
namespace {

TEST(TestHttpServer, ServesAndLogsRequests) {
  HttpServer s;
  s.Server().Get("/hello", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("hi", "text/plain");
  });
  s.Start();
  httplib::Client c("127.0.0.1", s.Port());
  auto res = c.Get("/hello?x=1", {{"User-Agent", "probe"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "hi");
  auto log = s.Requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].path, "/hello");
  EXPECT_EQ(log[0].target, "/hello?x=1");
  EXPECT_EQ(log[0].Header("user-agent"), "probe");
  EXPECT_EQ(s.Url("/a"), "http://127.0.0.1:" + std::to_string(s.Port()) + "/a");
  HttpServerOptions everywhere;
  everywhere.host = "0.0.0.0";
  EXPECT_THROW(HttpServer{everywhere}, std::invalid_argument);
}

TEST(TestHttpServer, TlsWithClientCertificates) {
  TempDir dir;
  TestPki pki = MakeTestPki(dir.Str());
  HttpServerOptions o;
  o.tls = true;
  o.cert_file = pki.server_cert;
  o.key_file = pki.server_key;
  o.client_ca_file = pki.ca_cert;
  HttpServer s(o);
  s.Server().Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("secret", "text/plain");
  });
  s.Start();

  httplib::SSLClient with_cert("127.0.0.1", s.Port(), pki.client_cert, pki.client_key);
  with_cert.set_ca_cert_path(pki.ca_cert.c_str());
  with_cert.enable_server_certificate_verification(true);
  auto ok = with_cert.Get("/");
  ASSERT_TRUE(ok) << httplib::to_string(ok.error());
  EXPECT_EQ(ok->body, "secret");

  httplib::SSLClient without("127.0.0.1", s.Port());
  without.set_ca_cert_path(pki.ca_cert.c_str());
  EXPECT_FALSE(without.Get("/"));  // handshake refused: no client certificate

  httplib::SSLClient untrusted("127.0.0.1", s.Port(), pki.client_cert, pki.client_key);
  untrusted.set_ca_cert_path(pki.other_ca_cert.c_str());
  untrusted.enable_server_certificate_verification(true);
  EXPECT_FALSE(untrusted.Get("/"));  // server certificate not trusted
}

}  // namespace
}  // namespace dv::testsupport
