/*
 * Runs the zone download client against a local HTTPS service that records the requests it gets.
 * The fixture publishes one gzipped zone with a modification time and builds clients pointed at
 * the service's login and link addresses. The tests then compare what the client returns and
 * leaves on disk with what the service saw: how often it logged in, whether an archive was fetched
 * again, and which hosts received the token.
 */
#include "dns/czds/client.h"

#include <sys/stat.h>
#include <utime.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "common/text.h"
#include "support/czds_service.h"
#include "support/temp_dir.h"

namespace dv::dns::czds {
namespace {

using testsupport::CzdsService;
using testsupport::CzdsZone;
using testsupport::GzipMember;

// The same instant as 1735787045 in Unix time, the number the cache test expects as the file's
// modification time.
constexpr const char* kModified = "Thu, 02 Jan 2025 03:04:05 GMT";
const std::string kZoneText = "org.\t3600\tIN\tNS\ta0.org.afilias-nst.info.\n";

class CzdsClientTest : public ::testing::Test {
 protected:
  void SetUp() override { service_.SetZone("org", {GzipMember(kZoneText), kModified}); }
  Client MakeClient(std::string password = CzdsService::kPassword) {
    ClientOptions o;
    o.auth_url = service_.AuthURL();
    o.links_url = service_.LinksURL();
    // The client needs this CA file to verify the certificate of the local service.
    o.ca_file = service_.CaFile();
    return Client(CzdsService::kUser, std::move(password), o);
  }
  std::time_t MTime(const std::string& path) {
    // Zeroed so that a failed stat yields the time 0 along with the reported failure, not a random
    // value.
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mtime;
  }
  // gtest builds a new fixture for each test, so the request log starts empty and the tests can
  // compare absolute counts.
  CzdsService service_;
  testsupport::TempDir dir_;
};

TEST_F(CzdsClientTest, LogsInOnceAndListsTheLinksInOrder) {
  // The odd paths matter: a name without the .zone suffix is kept whole, and a path ending in a
  // slash stays in the list with an empty name. It is the download that refuses such a link.
  service_.SetLinkPaths({"/czds/downloads/org.zone", "/czds/downloads/com.zone",
                         "/czds/downloads/plain", "/czds/downloads/"});
  Client c = MakeClient();
  auto links = c.ListZones(Context());
  ASSERT_TRUE(links.ok()) << links.error().Message();
  ASSERT_EQ(links->size(), 4u);
  EXPECT_EQ((*links)[0].zone_name, "org");
  EXPECT_EQ((*links)[0].url, service_.ZoneURL("org"));
  EXPECT_EQ((*links)[1].zone_name, "com");
  EXPECT_EQ((*links)[2].zone_name, "plain");
  EXPECT_EQ((*links)[3].zone_name, "");
  ASSERT_TRUE(c.ListZones(Context()).ok());
  // The token is reused: one login for both lists.
  const auto logins = service_.Requests("POST", "/api/authenticate");
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].Header("Content-Type"), "application/json");
  // rfind with start position 0 is a prefix test; the rest of the header is left open.
  EXPECT_EQ(logins[0].Header("User-Agent").rfind("Morlindax Valkendor - ", 0), 0u);
  EXPECT_EQ(service_.LoginBodies(),
            std::vector<std::string>{R"({"username":"czds-user","password":"czds-secret-pw"})"});
  for (const auto& r : service_.Requests("GET", "/czds/downloads/links")) {
    EXPECT_EQ(r.Header("Authorization"), "Bearer tok-4711");
  }
}

TEST_F(CzdsClientTest, AWrongPasswordFailsWithTheServiceAnswer) {
  Client c = MakeClient("wrong");
  // Logs in directly, without a listing or download around it, so the message carries no other
  // prefix. The service's answer is passed on in the text, and the error kind lets callers
  // recognise a login failure without parsing it.
  auto st = c.Authenticate(Context());
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message(),
            "auth failed: 401 Unauthorized - {\"message\":\"Invalid credentials\"}");
  EXPECT_TRUE(st.error().Is(ErrorKind::kAuth));
}

TEST_F(CzdsClientTest, StatusOfAZone) {
  Client c = MakeClient();
  auto st = c.GetZoneStatus(Context(), service_.ZoneURL("org"));
  ASSERT_TRUE(st.ok()) << st.error().Message();
  EXPECT_EQ(st->zone_name, "org");
  // The size is that of the gzip archive as transferred, not of the zone text inside it.
  EXPECT_EQ(st->size, static_cast<std::int64_t>(GzipMember(kZoneText).size()));
  ASSERT_TRUE(st->last_modified);
  EXPECT_EQ(common::FormatRfc3339Utc(*st->last_modified), "2025-01-02T03:04:05Z");
  EXPECT_EQ(st->filename, "org.txt.gz");

  struct Case {
    std::string name;
    std::string want;
  };
  // The service answers these names with errors. One client is used for the three, so a failed
  // status check must not spoil the next.
  for (const Case& k : std::vector<Case>{{"missing", "zone not available or not approved"},
                                         {"forbidden", "not authorized to access this zone"},
                                         {"broken", "status check failed: 500 Internal Server Error"}}) {
    auto bad = c.GetZoneStatus(Context(), service_.ZoneURL(k.name));
    ASSERT_FALSE(bad.ok()) << k.name;
    EXPECT_EQ(bad.error().Message(), k.want);
  }
}

TEST_F(CzdsClientTest, CachedArchiveIsReusedWhileTheServiceTimeIsTheSame) {
  Client c = MakeClient();
  std::vector<std::pair<std::int64_t, std::int64_t>> progress;
  auto first = c.DownloadZoneWithOptions(
      Context(), service_.ZoneURL("org"), dir_.Str(),
      [&](std::int64_t got, std::int64_t total) { progress.emplace_back(got, total); }, false);
  ASSERT_TRUE(first.ok()) << first.error().Message();
  EXPECT_TRUE(first->downloaded);
  EXPECT_EQ(first->file_path, (dir_ / "org.zone.gz").string());
  // The archive is stored byte for byte as sent and is not unpacked.
  EXPECT_EQ(testsupport::ReadFile(first->file_path), GzipMember(kZoneText));
  EXPECT_EQ(first->compressed_size, static_cast<std::int64_t>(GzipMember(kZoneText).size()));
  ASSERT_FALSE(progress.empty());
  // The final progress call has to report the full size both as received and as total.
  EXPECT_EQ(progress.back().first, first->compressed_size);
  EXPECT_EQ(progress.back().second, first->compressed_size);
  // The file carries the service's time.
  EXPECT_EQ(MTime(first->file_path), 1735787045);
  EXPECT_FALSE(std::filesystem::exists(first->file_path + ".part"));

  // Taken as a baseline, so the later checks see just the downloads added: none for the second
  // call, one for the third. Requests by other methods do not count.
  const std::size_t gets = service_.Requests("GET", "/czds/downloads/org.zone").size();
  auto second =
      c.DownloadZoneWithOptions(Context(), service_.ZoneURL("org"), dir_.Str(), nullptr, false);
  ASSERT_TRUE(second.ok()) << second.error().Message();
  EXPECT_FALSE(second->downloaded);
  EXPECT_EQ(service_.Requests("GET", "/czds/downloads/org.zone").size(), gets);

  // One second older than the service's copy: downloaded again.
  const utimbuf older{1735787044, 1735787044};
  ASSERT_EQ(::utime(first->file_path.c_str(), &older), 0);
  auto third =
      c.DownloadZoneWithOptions(Context(), service_.ZoneURL("org"), dir_.Str(), nullptr, false);
  ASSERT_TRUE(third.ok()) << third.error().Message();
  EXPECT_TRUE(third->downloaded);
  EXPECT_EQ(service_.Requests("GET", "/czds/downloads/org.zone").size(), gets + 1);
}

TEST_F(CzdsClientTest, WithoutLastModifiedEveryCallDownloads) {
  service_.SetZone("net", {GzipMember("x"), ""});
  Client c = MakeClient();
  // The first round leaves an archive in the directory, but without a service time there is
  // nothing to compare it with, so the second round must fetch it again.
  for (int i = 0; i < 2; ++i) {
    auto r = c.DownloadZoneWithOptions(Context(), service_.ZoneURL("net"), dir_.Str(), nullptr,
                                       false);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    EXPECT_TRUE(r->downloaded);
    EXPECT_FALSE(r->last_modified);
  }
  EXPECT_EQ(service_.Requests("GET", "/czds/downloads/net.zone").size(), 2u);
  auto st = c.GetZoneStatus(Context(), service_.ZoneURL("net"));
  ASSERT_TRUE(st.ok());
  EXPECT_FALSE(st->last_modified);
}

TEST_F(CzdsClientTest, RefusedDownloadsLeaveTheCacheAsItWas) {
  Client c = MakeClient();
  struct Case {
    std::string name;
    std::string want;
  };
  for (const Case& k : std::vector<Case>{
           {"limited", "rate limited: you can only download each zone once per 24 hours"},
           {"missing", "zone not available or not approved: missing"},
           {"broken", "download failed: 500 Internal Server Error - internal trouble"}}) {
    // The old copy sits under the name a download of this zone would use, so a client that opened
    // its target before checking the answer would destroy it.
    const auto cached = dir_.Write(k.name + ".zone.gz", "old copy");
    auto r = c.DownloadZoneWithOptions(Context(), service_.ZoneURL(k.name), dir_.Str(), nullptr,
                                       false);
    ASSERT_FALSE(r.ok()) << k.name;
    EXPECT_EQ(r.error().Message(), k.want);
    EXPECT_EQ(testsupport::ReadFile(cached), "old copy");
    EXPECT_FALSE(std::filesystem::exists(cached.string() + ".part"));
  }
}

TEST_F(CzdsClientTest, TheTokenGoesOnlyToConfiguredHttpsHosts) {
  Client c = MakeClient();
  // Another host of the same server (the certificate names it), reached by a link.
  const std::string elsewhere =
      "https://localhost:" + std::to_string(service_.Server().Port()) + "/czds/downloads/org.zone";
  auto other = c.DownloadZoneWithOptions(Context(), elsewhere, dir_.Str(), nullptr, false);
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().Message(),
            "create download request: refusing to send the service token to localhost: not a "
            "configured service host");
  // The refusal comes while the request is being built, before a connection is tried, so nothing
  // has to listen on port 1.
  auto plain = c.GetZoneStatus(Context(), "http://127.0.0.1:1/czds/downloads/org.zone");
  ASSERT_FALSE(plain.ok());
  EXPECT_TRUE(plain.error().Message().starts_with(
      "create status request: refusing to send the service token over plain HTTP"));

  // A redirect to another host is followed without the token.
  auto moved = c.DownloadZoneWithOptions(Context(), service_.ZoneURL("redirect"), dir_.Str(),
                                         nullptr, false);
  ASSERT_TRUE(moved.ok()) << moved.error().Message();
  EXPECT_EQ(testsupport::ReadFile(moved->file_path), GzipMember(kZoneText));
  // Without this flag the loop would pass even if the redirect had not been followed, since no
  // request would match.
  bool saw_localhost = false;
  for (const auto& r : service_.Server().Requests()) {
    if (r.Header("Host").starts_with("localhost")) {
      saw_localhost = true;
      EXPECT_EQ(r.Header("Authorization"), "") << r.target;
    }
  }
  EXPECT_TRUE(saw_localhost);
}

TEST_F(CzdsClientTest, LinksWithoutAPlainZoneNameAreRefused) {
  Client c = MakeClient();
  // The first path has an empty last piece; the second is "." once ".zone" is cut off, which names
  // a directory. Both must be refused before a file is created.
  for (const std::string path : {"/czds/downloads/", "/czds/downloads/..zone"}) {
    auto r = c.DownloadZoneWithOptions(Context(), service_.Server().Url(path), dir_.Str(),
                                       nullptr, false);
    ASSERT_FALSE(r.ok()) << path;
    EXPECT_TRUE(r.error().Is(ErrorKind::kValidation)) << r.error().Message();
  }
  EXPECT_TRUE(testsupport::ListTree(dir_.Path()).empty());
}

// Just the suffix ".zone" is removed, so com.txt keeps its ending. Text without a slash is taken
// as the last piece, and a trailing slash gives an empty name, which callers have to handle.
TEST(ExtractZoneNameTest, LastPieceWithoutZoneSuffix) {
  EXPECT_EQ(ExtractZoneName("https://h/czds/downloads/com.zone"), "com");
  EXPECT_EQ(ExtractZoneName("https://h/czds/downloads/com.txt"), "com.txt");
  EXPECT_EQ(ExtractZoneName("com.zone"), "com");
  EXPECT_EQ(ExtractZoneName("https://h/x/"), "");
}

}  // namespace
}  // namespace dv::dns::czds
