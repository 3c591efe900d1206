/*
 * Checks the manager that fetches a zipped GeoPackage for a catalogue item, unpacks it and keeps
 * it in a cache directory under a name built from collection and item id. A call first vets the
 * ids, then looks in the cache unless force is set, and only then downloads, checks the archive
 * and extracts it. Failures are split into those worth repeating, which are tried again after
 * growing waits, and final ones, which are returned at once. The tests run against local HTTP
 * servers and temporary directories and judge a call by its result, the number of requests and the
 * files left on disk.
 */
#include "lantmateriet/download/manager.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "common/http/user_agent.h"
#include "support/capture.h"
#include "support/http_server.h"
#include "support/stac_catalogue.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace dv::lantmateriet::download {
namespace {

using namespace std::chrono_literals;
using testsupport::HttpServer;
using testsupport::ListTree;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::ZipWith;
namespace fs = std::filesystem;

// Plain text is enough: the manager takes the contents as they come unless a cache check is given
// to it.
const std::string kGpkg = "pretend geopackage content";

// Builds the parts of a catalogue item these tests use. A size of 0 means that the catalogue
// states none. The title is filled in, but the expected file names are built from the id alone.
stac::Item Item(const std::string& id, const std::string& href, std::int64_t size,
                const std::string& title = "Byggnader f\xC3\xB6r Ale kommun") {
  stac::Item it;
  it.id = id;
  it.properties.title = title;
  it.assets.data.href = href;
  it.assets.data.file_size = size;
  return it;
}

// Records the progress calls in order, under a lock, so the callback may come from another thread.
// Cb captures this, so the object must outlive the download it is given to.
struct Progress {
  std::vector<std::pair<std::int64_t, std::int64_t>> calls;
  std::mutex mu;
  ProgressCallback Cb() {
    return [this](std::int64_t a, std::int64_t b) {
      std::lock_guard lk(mu);
      calls.emplace_back(a, b);
    };
  }
};

class DownloadManagerTest : public ::testing::Test {
 protected:
  // The extra options are appended after the defaults, and a later option replaces an earlier one,
  // so a test can override any of these. The short retry delay keeps tests with repeated attempts
  // quick.
  Manager MakeManager(std::vector<Option> extra = {}) {
    std::vector<Option> opts = {WithCredentials("anna", "hemligt"), WithOutputDir(dir_.Str()),
                                WithRetryDelay(10ms)};
    opts.insert(opts.end(), extra.begin(), extra.end());
    return NewManager(opts);
  }
  // Serves `body` at `path` (with a Content-Length) and counts the requests.
  void Serve(const std::string& path, std::string body) {
    // The handler holds its own copy of the body, because it runs on the server's side long after
    // Serve has returned.
    srv_.Server().Get(path, [body](const httplib::Request&, httplib::Response& res) {
      res.set_content(body, "application/zip");
    });
  }
  // The path a cached file of the byggnader collection is expected at, put together here without
  // asking the manager.
  std::string Cache(const std::string& name) const {
    return (dir_.Path() / "byggnader" / name).string();
  }

  TempDir dir_;
  HttpServer srv_;
};

TEST_F(DownloadManagerTest, DownloadsExtractsUnderTheCacheNameAndReusesIt) {
  // The wanted entry lies in a subdirectory, has a space in its name and a suffix in capitals. It
  // must be found all the same and stored under the cache name, not under its own.
  const std::string archive =
      testsupport::ZipBytes({{"readme.txt", "hello"}, {"data/Ale Byggnader.GPKG", kGpkg}});
  Serve("/a.zip", archive);
  srv_.Start();
  Manager m = MakeManager();
  const stac::Item it = Item("1440", srv_.Url("/a.zip"), static_cast<std::int64_t>(archive.size()));
  Progress p;
  auto r = m.DownloadWithProgress(Context(), "byggnader", it, p.Cb());
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->kommun_kod, "1440");
  EXPECT_EQ(r->collection, "byggnader");
  EXPECT_FALSE(r->from_cache);
  EXPECT_EQ(r->gpkg_path, Cache("byggnader_kn1440.gpkg"));
  EXPECT_EQ(r->zip_path, Cache("byggnader_kn1440.zip"));
  // The size of the extracted file, not of the archive that was transferred.
  EXPECT_EQ(r->file_size, static_cast<std::int64_t>(kGpkg.size()));
  EXPECT_EQ(ReadFile(r->gpkg_path), kGpkg);
  // The archive is gone and nothing else was left behind.
  EXPECT_EQ(ListTree(dir_.Path()),
            (std::vector<std::string>{"byggnader", "byggnader/byggnader_kn1440.gpkg"}));
  ASSERT_FALSE(p.calls.empty());
  // The last call reports the full size for both numbers. The loop after it demands that the first
  // number grows with each call, so no step is reported twice.
  EXPECT_EQ(p.calls.back(), std::make_pair(static_cast<std::int64_t>(archive.size()),
                                           static_cast<std::int64_t>(archive.size())));
  for (std::size_t i = 1; i < p.calls.size(); ++i)
    EXPECT_GT(p.calls[i].first, p.calls[i - 1].first);

  auto req = srv_.Requests().at(0);
  // MakeManager's user name and password, sent under the Basic scheme with the first request.
  EXPECT_EQ(req.Header("Authorization"), "Basic YW5uYTpoZW1saWd0");
  EXPECT_EQ(req.Header("User-Agent"), common::http::kUserAgent);

  // The second call is served from the cache: no request, one progress call.
  Progress again;
  // A size that matches neither the archive nor the cached file, to show where each reported
  // number comes from: progress repeats the catalogue's 777, while file_size is taken from the
  // file on disk.
  const stac::Item bigger = Item("1440", srv_.Url("/a.zip"), 777);
  auto c = m.DownloadWithProgress(Context(), "byggnader", bigger, again.Cb());
  ASSERT_TRUE(c.ok()) << c.error().Message();
  EXPECT_TRUE(c->from_cache);
  EXPECT_EQ(c->gpkg_path, r->gpkg_path);
  EXPECT_EQ(c->file_size, static_cast<std::int64_t>(kGpkg.size()));
  EXPECT_EQ(again.calls, (std::vector<std::pair<std::int64_t, std::int64_t>>{{777, 777}}));
  EXPECT_EQ(srv_.RequestCount(), 1u);

  // A new manager on the same directory finds it too; with force it downloads again.
  Manager fresh = MakeManager();
  auto f = fresh.DownloadWithProgress(Context(), "byggnader", it);
  ASSERT_TRUE(f.ok());
  EXPECT_TRUE(f->from_cache);
  Manager forced = MakeManager({WithForce(true)});
  auto g = forced.DownloadWithProgress(Context(), "byggnader", it);
  ASSERT_TRUE(g.ok()) << g.error().Message();
  EXPECT_FALSE(g->from_cache);
  // One request from the first call and one from the forced call; the two cached calls made none.
  EXPECT_EQ(srv_.RequestCount(), 2u);
}

// Each row is a status with the number of requests it must cause. Four attempts are the first one
// plus the default three retries; one attempt means that the status is final.
TEST_F(DownloadManagerTest, StatusesDecideBetweenFinalAndRetried) {
  struct Case {
    int status;
    int attempts;
    std::string want;
    ErrorKind kind;
  };
  const Case cases[] = {
      {401, 1, "authentication failed (401): check credentials", ErrorKind::kNonRetryable},
      {403, 1, "access denied (403)", ErrorKind::kNonRetryable},
      {404, 1, "file not found (404)", ErrorKind::kNonRetryable},
      {204, 1, "HTTP 204", ErrorKind::kNonRetryable},
      {304, 1, "HTTP 304", ErrorKind::kNonRetryable},
      {400, 1, "HTTP 400", ErrorKind::kNonRetryable},
      {429, 4, "download failed after 4 attempts: rate limited (429)", ErrorKind::kRateLimit},
      {503, 4, "download failed after 4 attempts: server error (503)", ErrorKind::kAPI},
      {500, 4, "download failed after 4 attempts: server error (500)", ErrorKind::kAPI},
  };
  for (const auto& c : cases) {
    // Each row gets a server and a directory of its own, so neither cached files nor request
    // counts carry over.
    HttpServer s;
    std::vector<std::chrono::steady_clock::time_point> at;
    std::mutex mu;
    s.Server().Get("/x.zip", [&](const httplib::Request&, httplib::Response& res) {
      {
        // The handler runs on a thread of the server, so the list of times is locked.
        std::lock_guard lk(mu);
        at.push_back(std::chrono::steady_clock::now());
      }
      res.status = c.status;
    });
    s.Start();
    TempDir d;
    Manager m = NewManager({WithOutputDir(d.Str()), WithRetryDelay(20ms)});
    auto r = m.DownloadWithProgress(Context(), "byggnader", Item("0180", s.Url("/x.zip"), 10));
    ASSERT_FALSE(r.ok()) << c.status;
    EXPECT_EQ(r.error().Message(), c.want);
    EXPECT_TRUE(r.error().Is(c.kind)) << c.status;
    // The error tells its caller the same split: a final status is marked as not retryable, while
    // one that used up its attempts is not.
    EXPECT_EQ(IsNonRetryableError(r.error()), c.attempts == 1) << c.status;
    ASSERT_EQ(static_cast<int>(at.size()), c.attempts) << c.status;
    // Waits grow linearly: 1, 2, 3 times the delay.
    for (std::size_t i = 1; i < at.size(); ++i) {
      // With a delay of 20 ms the gaps must be at least 20, 40 and 60 ms. Only the lower bound is
      // checked, as a busy machine may stretch them.
      EXPECT_GE(at[i] - at[i - 1], 20ms * static_cast<int>(i)) << c.status << " " << i;
    }
    // The collection directory has been made, but no partial file stays in it.
    EXPECT_EQ(ListTree(d.Path()), std::vector<std::string>{"byggnader"}) << c.status;
  }
}

TEST_F(DownloadManagerTest, VerboseCallsTellEveryStep) {
  const std::string archive = ZipWith("inner/kn0180.gpkg", kGpkg);
  std::atomic<int> calls{0};
  srv_.Server().Get("/v.zip", [&](const httplib::Request&, httplib::Response& res) {
    // fetch_add returns the value before the addition, so only the first request sees 0 and is
    // turned away.
    if (calls.fetch_add(1) == 0) {
      res.status = 503;
      return;
    }
    res.set_content(archive, "application/zip");
  });
  srv_.Start();
  Manager m = MakeManager({WithVerbose(true)});
  const stac::Item it = Item("0180", srv_.Url("/v.zip"), static_cast<std::int64_t>(archive.size()));
  std::string first;
  {
    // Captured in a block of its own, so that the second capture below holds only the lines of the
    // cached call.
    testsupport::StdoutCapture out;
    auto r = m.DownloadWithProgress(Context(), "byggnader", it);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    first = out.Str();
  }
  // The failed attempt and the retry each announce the download, with the retry line and its cause
  // between them. The archive's path appears although the file is deleted after extraction.
  EXPECT_EQ(first, "Downloading " + srv_.Url("/v.zip") + "...\n" +
                       "Retry 1/3 for 0180 after error: server error (503)\n" + "Downloading " +
                       srv_.Url("/v.zip") + "...\n" + "Downloaded " +
                       std::to_string(archive.size()) + " bytes to " +
                       Cache("byggnader_kn0180.zip") + "\n" + "Extracted: " +
                       Cache("byggnader_kn0180.gpkg") + "\n");

  testsupport::StdoutCapture out;
  auto c = m.DownloadWithProgress(Context(), "byggnader", it);
  ASSERT_TRUE(c.ok()) << c.error().Message();
  EXPECT_TRUE(c->from_cache);
  EXPECT_EQ(out.Str(), "Using cached: " + Cache("byggnader_kn0180.gpkg") + " (" +
                           std::to_string(kGpkg.size()) + " bytes)\n");
  // The 503 and the successful download; the cached call added none.
  EXPECT_EQ(calls.load(), 2);
}

// Age decides what is reclaimed. The partial file dated an hour back is removed, while the one
// just written may belong to a run still at work and must stay.
TEST_F(DownloadManagerTest, ADownloadReclaimsPartialArchivesOfAKilledRun) {
  const std::string archive = ZipWith("kn0180.gpkg", kGpkg);
  Serve("/a.zip", archive);
  srv_.Start();
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  // Write returns the path of the new file, whose time is then set back.
  fs::last_write_time(dir_.Write("byggnader/.dv-0123456789abcdef.part", std::string(5000, 'z')),
                      old);
  dir_.Write("byggnader/.dv-fedcba9876543210.part", "another run's download in progress");
  Manager m = MakeManager();
  auto r = m.DownloadWithProgress(Context(), "byggnader",
                                  Item("0180", srv_.Url("/a.zip"),
                                       static_cast<std::int64_t>(archive.size())));
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(ListTree(dir_.Path()),
            (std::vector<std::string>{"byggnader", "byggnader/.dv-fedcba9876543210.part",
                                      "byggnader/byggnader_kn0180.gpkg"}));
}

// The setting counts retries after the first attempt, so 0 still allows one request and a negative
// number is raised to 0.
TEST_F(DownloadManagerTest, ZeroOrNegativeRetriesMakeOneAttempt) {
  srv_.Server().Get("/x.zip",
                   [](const httplib::Request&, httplib::Response& res) { res.status = 502; });
  srv_.Start();
  testsupport::StdoutCapture out;
  Manager m = MakeManager({WithMaxRetries(0), WithVerbose(true)});
  auto r = m.DownloadWithProgress(Context(), "byggnader", Item("0180", srv_.Url("/x.zip"), 0));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "download failed after 1 attempts: server error (502)");
  EXPECT_EQ(srv_.RequestCount(), 1u);
  // No line about a retry follows the single attempt.
  EXPECT_EQ(out.Str(), "Downloading " + srv_.Url("/x.zip") + "...\n");
  Manager negative = MakeManager({WithMaxRetries(-3)});
  EXPECT_EQ(negative.MaxRetries(), 0);
  auto n =
      negative.DownloadWithProgress(Context(), "byggnader", Item("0181", srv_.Url("/x.zip"), 0));
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.error().Message(), "download failed after 1 attempts: server error (502)");
  EXPECT_EQ(srv_.RequestCount(), 2u);
}

// The expected size comes from the server's Content-Length, or else from the catalogue; with
// neither there is nothing to compare. Three bodies cover these cases: one without a length, one a
// byte shorter than the catalogue says, and one cut off in the middle.
TEST_F(DownloadManagerTest, SizeChecksWithAndWithoutContentLength) {
  const std::string archive = ZipWith("kn0180.gpkg", kGpkg);
  // A chunked body carries no length.
  auto chunked = [](std::string body) {
    // The body is copied into the handler and again into the provider, because httplib calls the
    // provider after the handler has returned.
    return [body](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/zip",
                                       [body](std::size_t off, httplib::DataSink& sink) {
                                         // off is the number of bytes sent so far; done() ends a
                                         // chunked body, which has no length to mark its end.
                                         if (off >= body.size()) {
                                           sink.done();
                                           return true;
                                         }
                                         return sink.write(body.data() + off, body.size() - off);
                                       });
    };
  };
  srv_.Server().Get("/nolength.zip", chunked(archive));
  // 999 bytes that are no archive at all. The error names the size and not the zip format, so the
  // size is compared first.
  srv_.Server().Get("/short.zip", chunked(std::string(999, 'x')));
  srv_.Server().Get("/cut.zip", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(5000, "application/zip",
                             [](std::size_t off, std::size_t, httplib::DataSink& sink) {
                               // 5000 bytes are announced and 1000 are sent; returning false then
                               // breaks off the response.
                               if (off >= 1000) return false;  // drops the connection
                               const std::string part(1000, 'z');
                               return sink.write(part.data(), part.size());
                             });
  });
  srv_.Start();

  // No length from the server and none in the catalogue: no check, no progress.
  Manager m = MakeManager();
  Progress p;
  auto ok = m.DownloadWithProgress(Context(), "byggnader",
                                   Item("0180", srv_.Url("/nolength.zip"), 0), p.Cb());
  ASSERT_TRUE(ok.ok()) << ok.error().Message();
  // Without a total there is nothing to measure progress against, so the callback is not called.
  EXPECT_TRUE(p.calls.empty());
  EXPECT_EQ(ReadFile(ok->gpkg_path), kGpkg);

  // No length from the server: the catalogue size is the expected size.
  auto shortr =
      m.DownloadWithProgress(Context(), "byggnader", Item("0181", srv_.Url("/short.zip"), 1000));
  ASSERT_FALSE(shortr.ok());
  EXPECT_EQ(shortr.error().Message(),
            "download failed after 4 attempts: incomplete download: got 999 bytes, expected 1000");

  // The body ends before its announced length: retried, nothing left on disk.
  auto cut =
      m.DownloadWithProgress(Context(), "byggnader", Item("0182", srv_.Url("/cut.zip"), 5000));
  ASSERT_FALSE(cut.ok());
  // rfind with position 0 can match only at the start of the text. The end of the message is the
  // network error itself and is left open.
  EXPECT_EQ(cut.error().Message().rfind("download failed after 4 attempts: writing file: GET \"" +
                                            srv_.Url("/cut.zip") + "\": ",
                                        0),
            0u)
      << cut.error().Message();
  EXPECT_EQ(ListTree(dir_.Path()),
            (std::vector<std::string>{"byggnader", "byggnader/byggnader_kn0180.gpkg"}));
  int requests_short = 0;
  for (const auto& r : srv_.Requests()) requests_short += r.path == "/short.zip";
  EXPECT_EQ(requests_short, 4);
}

// An archive that is empty or unreadable may have been damaged on the way and is fetched again.
// One that is sound but holds no GeoPackage would be the same the next time, so that failure is
// final.
TEST_F(DownloadManagerTest, ArchivesThatFailTheChecks) {
  // An archive with no entries is its end-of-central-directory record alone.
  Serve("/empty.zip", std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  Serve("/notzip.zip", "this is not an archive");
  // One file with another suffix and one directory entry; neither counts as a GeoPackage.
  Serve("/nogpkg.zip", testsupport::ZipBytes({{"data.shp", "x"}, {"dir/", ""}}));
  srv_.Start();
  // One retry, hence the "2 attempts" in the messages below.
  Manager m = MakeManager({WithMaxRetries(1)});

  auto empty = m.DownloadWithProgress(Context(), "byggnader", Item("1", srv_.Url("/empty.zip"), 0));
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().Message(),
            "download failed after 2 attempts: zip validation failed: zip contains no files");

  auto notzip =
      m.DownloadWithProgress(Context(), "byggnader", Item("2", srv_.Url("/notzip.zip"), 0));
  ASSERT_FALSE(notzip.ok());
  EXPECT_EQ(notzip.error().Message().rfind(
                "download failed after 2 attempts: zip validation failed: cannot open zip: ", 0),
            0u)
      << notzip.error().Message();

  // No GeoPackage inside: one download, not retried, the archive stays for inspection.
  auto nogpkg =
      m.DownloadWithProgress(Context(), "byggnader", Item("3", srv_.Url("/nogpkg.zip"), 0));
  ASSERT_FALSE(nogpkg.ok());
  EXPECT_EQ(nogpkg.error().Message(),
            "extracting geopackage: no file with suffix \".gpkg\" found in archive");
  // The archives of items 1 and 2 failed validation and are gone; only the one of item 3 has been
  // kept.
  EXPECT_EQ(ListTree(dir_.Path()),
            (std::vector<std::string>{"byggnader", "byggnader/byggnader_kn3.zip"}));
  int n = 0;
  for (const auto& r : srv_.Requests()) n += r.path == "/nogpkg.zip";
  EXPECT_EQ(n, 1);
}

// An empty file and a symbolic link under a cache name are both passed over and replaced by a
// fresh download.
TEST_F(DownloadManagerTest, OnlyWholeRegularFilesCountAsCached) {
  const std::string archive = ZipWith("x.gpkg", kGpkg);
  Serve("/a.zip", archive);
  srv_.Start();
  fs::create_directories(dir_.Path() / "byggnader");
  // A file left empty by an older, interrupted writer.
  dir_.Write("byggnader/byggnader_kn0001.gpkg", "");
  // A link planted in the cache: not followed, not reused, and its target stays untouched.
  dir_.Write("elsewhere.gpkg", "somebody else's file");
  // The link's target has content, so a lookup that followed the link would accept it as a cached
  // file.
  fs::create_symlink(dir_.Path() / "elsewhere.gpkg", dir_.Path() / "byggnader/byggnader_kn0002.gpkg");

  Manager m = MakeManager();
  for (const char* id : {"0001", "0002"}) {
    auto r = m.DownloadWithProgress(Context(), "byggnader", Item(id, srv_.Url("/a.zip"), 0));
    ASSERT_TRUE(r.ok()) << r.error().Message();
    EXPECT_FALSE(r->from_cache) << id;
    EXPECT_FALSE(fs::is_symlink(r->gpkg_path));
    EXPECT_EQ(ReadFile(r->gpkg_path), kGpkg);
  }
  // The new file took the place of the link itself; writing through the link would have
  // overwritten this target.
  EXPECT_EQ(ReadFile(dir_.Path() / "elsewhere.gpkg"), "somebody else's file");
  EXPECT_EQ(srv_.RequestCount(), 2u);
}

// The optional check looks inside a cached file. A file it refuses is removed and downloaded anew
// within the same call, so the caller sees an ordinary download and not an error.
TEST_F(DownloadManagerTest, ACachedFileThatFailsTheCheckIsRemovedAndDownloadedOnce) {
  Serve("/a.zip", ZipWith("x.gpkg", kGpkg));
  srv_.Start();
  fs::create_directories(dir_.Path() / "byggnader");
  // A regular file that is not empty passes the other cache tests, so only the check can turn it
  // down.
  dir_.Write("byggnader/byggnader_kn0001.gpkg", std::string(4096, '\0'));
  std::vector<std::string> checked;
  // Notes each path it is asked about, so that the test can count the calls as well as their
  // outcome.
  auto check = [&checked](const std::string& path) -> Status {
    checked.push_back(path);
    if (ReadFile(path) == kGpkg) return {};
    return MakeError("not a valid GeoPackage file");
  };
  Manager m = MakeManager({WithCacheCheck(check)});
  auto r = m.DownloadWithProgress(Context(), "byggnader", Item("0001", srv_.Url("/a.zip"), 0));
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_FALSE(r->from_cache);
  EXPECT_EQ(ReadFile(r->gpkg_path), kGpkg);
  EXPECT_EQ(srv_.RequestCount(), 1u);
  // The good file now in its place is reused.
  auto again = m.DownloadWithProgress(Context(), "byggnader", Item("0001", srv_.Url("/a.zip"), 0));
  ASSERT_TRUE(again.ok()) << again.error().Message();
  EXPECT_TRUE(again->from_cache);
  EXPECT_EQ(srv_.RequestCount(), 1u);
  // The junk once (it is gone before the shared call looks again), the good file on reuse.
  EXPECT_EQ(checked, (std::vector<std::string>{Cache("byggnader_kn0001.gpkg"),
                                               Cache("byggnader_kn0001.gpkg")}));
}

// The link stands in for the whole collection directory here. The file behind it has the right
// name and would be a cache hit if the link were followed.
TEST_F(DownloadManagerTest, ALinkedCollectionDirectoryIsNeverFollowed) {
  Serve("/a.zip", ZipWith("x.gpkg", kGpkg));
  srv_.Start();
  TempDir outside;
  outside.Write("byggnader_kn0001.gpkg", "somebody else's file");
  fs::create_directory_symlink(outside.Path(), dir_.Path() / "byggnader");
  Manager m = MakeManager();
  auto r = m.DownloadWithProgress(Context(), "byggnader", Item("0001", srv_.Url("/a.zip"), 0));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(),
            "directory is a symbolic link: \"" + (dir_.Path() / "byggnader").string() + "\"");
  // The link is met while looking in the cache, before the network is used.
  EXPECT_EQ(srv_.RequestCount(), 0u);
  EXPECT_EQ(ListTree(outside.Path()), std::vector<std::string>{"byggnader_kn0001.gpkg"});
  EXPECT_EQ(ReadFile(outside.Path() / "byggnader_kn0001.gpkg"), "somebody else's file");
}

// A failure of the local file system is no passing fault of the server: one request, no
// retry, the failure as it is (with --force the cache is not looked at, so the linked
// directory is met only when the archive is to be written).
TEST_F(DownloadManagerTest, ALocalFailureIsNotRetried) {
  Serve("/a.zip", ZipWith("x.gpkg", kGpkg));
  srv_.Start();
  TempDir outside;
  fs::create_directory_symlink(outside.Path(), dir_.Path() / "byggnader");
  // With force the failure comes only when the archive is to be written. The delay of 30 s makes a
  // retry visible, as a single wait would already break the bound of 20 s below.
  Manager m = MakeManager({WithForce(true), WithRetryDelay(30s)});
  const auto started = std::chrono::steady_clock::now();
  auto r = m.DownloadWithProgress(Context(), "byggnader", Item("0001", srv_.Url("/a.zip"), 0));
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().Message().find("directory is a symbolic link"), std::string::npos)
      << r.error().Message();
  // This prefix belongs to failures that went through the retry loop, so its absence shows that
  // the error came straight out.
  EXPECT_EQ(r.error().Message().find("download failed after"), std::string::npos)
      << r.error().Message();
  EXPECT_LE(srv_.RequestCount(), 1u);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  EXPECT_TRUE(ListTree(outside.Path()).empty());
}

TEST_F(DownloadManagerTest, AZipBombIsRefusedBeforeExtractionAndNotKept) {
  // 64 MiB of zeros pack into some 64 KiB: far beyond any real GeoPackage's ratio.
  Serve("/bomb.zip", ZipWith("x.gpkg", std::string(64u << 20, '\0')));
  srv_.Start();
  Manager m = MakeManager();
  // The catalogue states no size, so the refusal rests on what the archive itself says: the
  // expanded size it declares against the bytes it stores.
  auto r = m.DownloadWithProgress(Context(), "byggnader", Item("0001", srv_.Url("/bomb.zip"), 0));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message().rfind("extracting geopackage: entry would expand more than 100 "
                                      "times (",
                                      0),
            0u)
      << r.error().Message();
  // 64 shifted left by 20 bits is 67108864, the declared size. The stored size depends on the
  // compressor and is left open.
  EXPECT_TRUE(r.error().Message().ends_with(" bytes stored, 67108864 declared): \"x.gpkg\""))
      << r.error().Message();
  // Neither the extracted bytes nor the archive stay.
  EXPECT_EQ(ListTree(dir_.Path()), std::vector<std::string>{"byggnader"});
  EXPECT_EQ(srv_.RequestCount(), 1u);
}

// Collection and item id become parts of a file path, so both are vetted before a request is made
// or a directory created.
TEST_F(DownloadManagerTest, IdsThatCouldNameOtherPathsAreRefusedBeforeAnything) {
  Serve("/a.zip", ZipWith("x.gpkg", kGpkg));
  srv_.Start();
  Manager m = MakeManager();
  struct Case {
    std::string collection, id, want;
  };
  const Case cases[] = {
      {"byggnader", "../../etc/x", "invalid item id \"../../etc/x\": begins with \".\""},
      {"byggnader", "a/b", "invalid item id \"a/b\": holds a path separator"},
      {"byggnader", "", "invalid item id \"\": empty"},
      {"../up", "0180", "invalid collection id \"../up\": begins with \".\""},
      {"x\x1b", "0180", "invalid collection id \"x\\x1b\": holds a control character"},
  };
  for (const auto& c : cases) {
    auto r = m.DownloadWithProgress(Context(), c.collection, Item(c.id, srv_.Url("/a.zip"), 0));
    ASSERT_FALSE(r.ok());
    // The control character appears escaped in the message, so printing the error cannot send it
    // to a terminal.
    EXPECT_EQ(r.error().Message(), c.want);
  }
  EXPECT_EQ(srv_.RequestCount(), 0u);
  // Not even the collection directory has been made.
  EXPECT_TRUE(ListTree(dir_.Path()).empty());

  // A malformed address is final too.
  auto bad = m.DownloadWithProgress(Context(), "byggnader", Item("0180", "ftp://127.0.0.1/x", 0));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(),
            "creating request: unsupported protocol scheme \"ftp\" in \"ftp://127.0.0.1/x\"");
}

// The limit is applied in two places. A length announced by the server is refused before the body
// is read, and the message can name it; without one the bytes are counted as they arrive, and the
// transfer stops once they pass 4096.
TEST_F(DownloadManagerTest, ArchivesAboveTheLimitAreRefused) {
  Serve("/big.zip", std::string(5000, 'b'));
  srv_.Server().Get("/bigchunked.zip", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/zip",
                                     [](std::size_t off, httplib::DataSink& sink) {
                                       // The body would end only at 50000 bytes, far beyond the
                                       // limit, so the download has to stop by itself.
                                       if (off >= 50000) {
                                         sink.done();
                                         return true;
                                       }
                                       const std::string part(1000, 'c');
                                       return sink.write(part.data(), part.size());
                                     });
  });
  srv_.Start();
  Manager m = MakeManager({WithMaxArchiveSize(4096)});
  auto big = m.DownloadWithProgress(Context(), "byggnader", Item("1", srv_.Url("/big.zip"), 0));
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().Message(), "archive of 5000 bytes exceeds the limit of 4096 bytes");
  auto chunked =
      m.DownloadWithProgress(Context(), "byggnader", Item("2", srv_.Url("/bigchunked.zip"), 0));
  ASSERT_FALSE(chunked.ok());
  EXPECT_EQ(chunked.error().Message(), "archive exceeds the limit of 4096 bytes");
  // One request for each item: an archive that is too large is not asked for again.
  EXPECT_EQ(srv_.RequestCount(), 2u);
  EXPECT_EQ(ListTree(dir_.Path()), std::vector<std::string>{"byggnader"});
}

TEST_F(DownloadManagerTest, CancellingDuringAWaitReturnsTheContextError) {
  srv_.Server().Get("/x.zip",
                   [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
  srv_.Start();
  // A long delay, so that the cancellation falls into the wait after the first failure and not
  // into a request.
  Manager m = MakeManager({WithRetryDelay(30s)});
  auto [ctx, cancel] = Context().WithCancel();
  // The thread gets its own copy of cancel. It waits until the server has seen the request and
  // then 50 ms more, which gives the manager time to handle the failure and begin its wait.
  std::thread t([&, cancel = cancel] {
    while (srv_.RequestCount() == 0) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(50ms);
    cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  auto r = m.DownloadWithProgress(ctx, "byggnader", Item("0180", srv_.Url("/x.zip"), 0));
  t.join();
  ASSERT_FALSE(r.ok());
  // The context's own error is returned, without the text about failed attempts.
  EXPECT_EQ(r.error().Message(), "context canceled");
  // Well below the 30 s of the retry delay, so the wait was cut short and not sat out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(srv_.RequestCount(), 1u);
}

// Two threads ask for the same item while the server holds back its answer. The second must join
// the download already running instead of starting one for the same file.
TEST_F(DownloadManagerTest, OverlappingCallsForOneItemShareOneDownload) {
  const std::string archive = ZipWith("x.gpkg", kGpkg);
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  srv_.Server().Get("/slow.zip", [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lk(mu);
    // The answer waits until the test sets release. The bound of 10 s keeps a failing test from
    // hanging.
    cv.wait_for(lk, 10s, [&] { return release; });
    res.set_content(archive, "application/zip");
  });
  srv_.Start();
  Manager m = MakeManager();
  const stac::Item it =
      Item("0180", srv_.Url("/slow.zip"), static_cast<std::int64_t>(archive.size()));
  Progress first, second;
  // The results need a value before the threads run; an error as the starting value shows if a
  // thread never stored its own.
  Result<DownloadResult> r1 = MakeError("not run"), r2 = MakeError("not run");
  std::thread a([&] { r1 = m.DownloadWithProgress(Context(), "byggnader", it, first.Cb()); });
  while (srv_.RequestCount() == 0) std::this_thread::sleep_for(2ms);
  // Started only after the server has seen the first request, so a is certain to be the caller
  // that downloads.
  std::thread b([&] { r2 = m.DownloadWithProgress(Context(), "byggnader", it, second.Cb()); });
  std::this_thread::sleep_for(300ms);  // b is waiting for a's download by now
  {
    std::lock_guard lk(mu);
    release = true;
  }
  cv.notify_all();
  a.join();
  b.join();
  ASSERT_TRUE(r1.ok()) << r1.error().Message();
  ASSERT_TRUE(r2.ok()) << r2.error().Message();
  EXPECT_EQ(srv_.RequestCount(), 1u);
  EXPECT_EQ(r1->gpkg_path, r2->gpkg_path);
  EXPECT_EQ(r1->download_time, r2->download_time);  // the very same record
  // The joined call reports a download and not a cache hit, since it received the first call's
  // result.
  EXPECT_FALSE(r2->from_cache);
  EXPECT_FALSE(first.calls.empty());
  // Progress goes only to the caller whose call does the download.
  EXPECT_TRUE(second.calls.empty());
}

// The host must equal the allowed one, in any letter case, or end in a dot followed by it.
// dl.api.lantmateriet.se therefore passes, while evilapi.lantmateriet.se only shares the letters.
// Plain HTTP is accepted for a matching loopback host alone. An empty allowed host sets no limit
// on the host but still demands HTTPS.
TEST(DownloadCredentials, GoOnlyOverHttpsToTheCatalogueHostAndItsSubdomains) {
  struct Case {
    std::string url, auth_host;
    bool want;
  };
  const Case cases[] = {
      {"https://api.lantmateriet.se/x.zip", "api.lantmateriet.se", true},
      {"https://API.Lantmateriet.se/x.zip", "api.lantmateriet.se", true},
      {"https://dl.api.lantmateriet.se/x.zip", "api.lantmateriet.se", true},
      {"https://evilapi.lantmateriet.se/x.zip", "api.lantmateriet.se", false},
      {"https://api.lantmateriet.se.evil.example/x.zip", "api.lantmateriet.se", false},
      {"https://lantmateriet.se/x.zip", "api.lantmateriet.se", false},
      {"http://api.lantmateriet.se/x.zip", "api.lantmateriet.se", false},
      {"http://127.0.0.1:8080/x.zip", "127.0.0.1", true},
      {"http://127.0.0.2:8080/x.zip", "127.0.0.1", false},
      {"http://localhost/x.zip", "localhost", true},
      {"http://[::1]:1/x.zip", "::1", true},
      {"http://10.0.0.1/x.zip", "10.0.0.1", false},
      {"https://anything.example/x.zip", "", true},
      {"http://anything.example/x.zip", "", false},
      {"ftp://api.lantmateriet.se/x.zip", "api.lantmateriet.se", false},
      {"not a url", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(CredentialsAllowed(c.url, c.auth_host), c.want) << c.url;
}

TEST(DownloadCredentials, TheCatalogueDomainCoversItsArchiveHost) {
  struct Case {
    std::string host, want;
  };
  const Case cases[] = {
      {"api.lantmateriet.se", "lantmateriet.se"},
      {"API.Lantmateriet.SE", "lantmateriet.se"},
      {"stac.api.example.org", "api.example.org"},
      {"lantmateriet.se", "lantmateriet.se"},
      {"localhost", "localhost"},
      {"127.0.0.1", "127.0.0.1"},
      {"10.1.2.3", "10.1.2.3"},
      {"::1", "::1"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CredentialDomain(c.host), c.want) << c.host;
  // The land survey's archives lie on a sibling of the catalogue's host.
  const std::string domain = CredentialDomain("api.lantmateriet.se");
  EXPECT_TRUE(CredentialsAllowed(
      "https://dl1.lantmateriet.se/adress/belagenhetsadresser/belagenhetsadresser_kn0114.zip",
      domain));
  EXPECT_TRUE(CredentialsAllowed("https://api.lantmateriet.se/x.zip", domain));
  EXPECT_FALSE(CredentialsAllowed("https://lantmateriet.se.evil.example/x.zip", domain));
  // Ends in the same letters, but without a dot before the domain, so it is another host.
  EXPECT_FALSE(CredentialsAllowed("https://evillantmateriet.se/x.zip", domain));
  EXPECT_FALSE(CredentialsAllowed("http://dl1.lantmateriet.se/x.zip", domain));
}

TEST(DownloadCredentials, WithheldFromOtherHostsAndOnRedirectsAway) {
  testsupport::HttpServerOptions second_host;
  // A second loopback address makes this server a different host from the first, although both run
  // on the same machine.
  second_host.host = "127.0.0.2";
  HttpServer other(second_host);
  const std::string archive = ZipWith("x.gpkg", kGpkg);
  other.Server().Get("/x.zip", [&](const httplib::Request& req, httplib::Response& res) {
    // The archive is handed out only if credentials arrive, so sending them here by mistake would
    // turn the expected failures into successes.
    if (req.has_header("Authorization")) {
      res.set_content(archive, "application/zip");
    } else {
      res.status = 401;
    }
  });
  other.Start();
  HttpServer home;
  home.Server().Get("/away.zip", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(other.Url("/x.zip"));
  });
  home.Server().Get("/moved.zip", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/here.zip");
  });
  home.Server().Get("/here.zip", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(archive, "application/zip");
  });
  home.Start();

  TempDir d;
  Manager m = NewManager({WithCredentials("anna", "hemligt"), WithOutputDir(d.Str()),
                          WithAuthHost("127.0.0.1"), WithRetryDelay(1ms)});
  // Another host named in the catalogue gets no credentials.
  auto direct = m.DownloadWithProgress(Context(), "byggnader", Item("1", other.Url("/x.zip"), 0));
  ASSERT_FALSE(direct.ok());
  // The longer message appears when the manager itself held the credentials back, so that the user
  // does not look for a wrong password.
  EXPECT_EQ(direct.error().Message(),
            "authentication failed (401): check credentials (they are sent only over HTTPS to the "
            "catalogue's domain and its subdomains)");
  // A redirect from the catalogue's host to another host drops them.
  auto away = m.DownloadWithProgress(Context(), "byggnader", Item("2", home.Url("/away.zip"), 0));
  ASSERT_FALSE(away.ok());
  // The first request, to the catalogue's host, did carry credentials and only the redirect
  // dropped them, so the explanation is not added.
  EXPECT_EQ(away.error().Message(), "authentication failed (401): check credentials");
  for (const auto& r : other.Requests()) EXPECT_EQ(r.Header("Authorization"), "") << r.target;
  // One request from the direct call and one from the redirect: a 401 is final and not repeated.
  EXPECT_EQ(other.RequestCount(), 2u);
  // A redirect within the host keeps them.
  auto moved = m.DownloadWithProgress(Context(), "byggnader", Item("3", home.Url("/moved.zip"), 0));
  ASSERT_TRUE(moved.ok()) << moved.error().Message();
  auto reqs = home.Requests();
  // Makes sure that the header checked next belongs to the target of the redirect and not to the
  // request before it.
  ASSERT_EQ(reqs.back().path, "/here.zip");
  EXPECT_EQ(reqs.back().Header("Authorization"), "Basic YW5uYTpoZW1saWd0");

  // Without a user name or password nothing is sent at all.
  Manager anon = NewManager({WithCredentials("anna", ""), WithOutputDir(d.Str())});
  // Another collection, because item 3 of byggnader is already cached in this directory and would
  // be served without a request.
  auto none = anon.DownloadWithProgress(Context(), "ortnamn", Item("3", home.Url("/here.zip"), 0));
  ASSERT_TRUE(none.ok()) << none.error().Message();
  EXPECT_EQ(home.Requests().back().Header("Authorization"), "");
}

TEST(DownloadManager, Defaults) {
  Manager m = NewManager();
  EXPECT_EQ(m.OutputDir(), "/tmp/dorvelanth/lantmateriet");
  EXPECT_EQ(m.MaxRetries(), 3);
  EXPECT_FALSE(m.Force());
  EXPECT_FALSE(m.KeepFiles());
  // Options are applied in order, so the second output directory replaces the first.
  Manager k = NewManager({WithKeepFiles(true), WithOutputDir("/x"), WithOutputDir("/y")});
  EXPECT_TRUE(k.KeepFiles());
  EXPECT_EQ(k.OutputDir(), "/y");
  // The layout of the cache: a directory for the collection, and in it the collection, "_kn" and
  // the item id. Archive and GeoPackage differ only in their suffix.
  EXPECT_EQ(k.GpkgPath("byggnader", "0180"), "/y/byggnader/byggnader_kn0180.gpkg");
  EXPECT_EQ(k.ZipPath("byggnader", "0180"), "/y/byggnader/byggnader_kn0180.zip");
}

}  // namespace
}  // namespace dv::lantmateriet::download
