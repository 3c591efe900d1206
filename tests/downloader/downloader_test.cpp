/*
 * Drives the downloaders against a local HTTP server and checks the results, the files left on
 * disk, the error messages and the progress output. A test gives BulkServer a body, a status and a
 * way of serving for a path, then downloads that URL; a path without a route answers 404.
 * DownloaderTest supplies a server and an output folder for each test. BulkTest adds the options
 * for the two source-specific downloaders, which fetch an archive, unpack it and return the path
 * of one data file.
 */
#include "downloader/downloader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "common/ziputil/ziputil.h"
#include "support/capture.h"
#include "support/http_bodies.h"
#include "support/http_server.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace dv::downloader {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::ListTree;
using testsupport::ReadFile;
using testsupport::StdoutCapture;
using testsupport::TempDir;
using testsupport::ZipEntry;

// The open-data server on loopback: each path serves a body in the way the test chose.
class BulkServer {
 public:
  // kSlow answers at once and then drips its body, while kLateHead holds back the whole response.
  // Together they tell a stop during the body from a stop before the head has arrived.
  enum class Mode { kLength, kChunked, kCutShort, kSlow, kLateHead };

  // One catch-all handler is registered before the server starts. It looks the route up anew for
  // each request, so a test can add or change routes while the server runs.
  BulkServer() {
    srv_.Server().Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      // The route is copied under the lock and served after the lock is released. Serving can
      // sleep, 1.5 seconds for kLateHead, and holding the lock for that long would block Set and
      // the other requests.
      Route r;
      {
        std::lock_guard lk(mu_);
        auto it = routes_.find(req.path);
        if (it == routes_.end()) {
          res.status = 404;
          res.set_content("404 page not found", "text/plain");
          return;
        }
        r = it->second;
      }
      res.status = r.status;
      Serve(r, res);
    });
    srv_.Start();
  }

  // Setting a path again replaces its route, which lets a loop reuse one URL for case after case.
  void Set(const std::string& path, std::string body, Mode mode = Mode::kLength, int status = 200) {
    std::lock_guard lk(mu_);
    routes_[path] = Route{std::move(body), mode, status};
  }
  std::string Base() const { return srv_.Url(); }
  std::string Url(const std::string& path) const { return srv_.Url(path); }
  std::size_t Requests() const { return srv_.RequestCount(); }
  std::vector<testsupport::LoggedRequest> Log() const { return srv_.Requests(); }

 private:
  struct Route {
    std::string body;
    Mode mode = Mode::kLength;
    int status = 200;
  };

  static void Serve(const Route& r, httplib::Response& res) {
    // Shared ownership keeps the bytes alive for the kSlow provider, which httplib calls after
    // this function has returned and the handler's own copy of the route is gone.
    auto body = std::make_shared<std::string>(r.body);
    switch (r.mode) {
      case Mode::kLength:
        res.set_content(*body, "application/zip");
        return;
      case Mode::kChunked:
        testsupport::SetChunkedBody(res, *body, "application/zip");
        return;
      case Mode::kCutShort:
        testsupport::SetCutShortBody(res, *body, "application/zip");
        return;
      case Mode::kSlow:
        // Sends at most 64 bytes every 20 ms. A body of 100000 bytes needs 1563 writes, over 31
        // seconds, so a test that returns within a second or so must have stopped the transfer.
        // The minimum keeps the last write inside the body, here 32 bytes.
        res.set_content_provider(body->size(), "application/zip",
                                 [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                   std::this_thread::sleep_for(20ms);
                                   const std::size_t n =
                                       std::min<std::size_t>(64, body->size() - offset);
                                   return sink.write(body->data() + offset, n);
                                 });
        return;
      case Mode::kLateHead:
        std::this_thread::sleep_for(1500ms);
        res.set_content(*body, "application/zip");
        return;
    }
  }

  testsupport::HttpServer srv_;
  // Guards routes_, which the test's thread writes and the server's threads read.
  std::mutex mu_;
  std::map<std::string, Route> routes_;
};

class DownloaderTest : public ::testing::Test {
 protected:
  Downloader Make(bool verbose = false) {
    return New({WithOutputDir(out_dir_.string()), WithVerbose(verbose), WithBaseURL(server_.Base())});
  }

  BulkServer server_;
  TempDir tmp_;
  // Only names the folder and doesn't create it, so a download has to make it; tests that need
  // files there beforehand create it themselves. It is built from tmp_ and so must be declared
  // after it.
  fs::path out_dir_ = tmp_ / "out";
};

TEST_F(DownloaderTest, Defaults) {
  // Nothing is fetched in this test: the default folder and address are only read back.
  Downloader d = New();
  EXPECT_EQ(d.OutputDir(), "/tmp/dorvelanth");
  EXPECT_FALSE(d.Verbose());
  EXPECT_EQ(d.BaseURL(), kDefaultBaseURL);
  EXPECT_TRUE(d.BaseURL().starts_with("https://"));
  // Options apply in order: the last one wins.
  Downloader d2 = New({WithOutputDir("/a"), WithVerbose(true), WithOutputDir("/b")});
  EXPECT_EQ(d2.OutputDir(), "/b");
  EXPECT_TRUE(d2.Verbose());
}

TEST_F(DownloaderTest, WithLengthDrawsThePercentage) {
  const std::string body(300000, 'q');
  server_.Set("/f.zip", body);
  Downloader d = Make(true);
  StdoutCapture cap;
  auto r = d.Download(Context(), server_.Url("/f.zip"), "f.zip");
  ASSERT_TRUE(r.ok()) << r.error().Message();
  const std::string path = (out_dir_ / "f.zip").string();
  EXPECT_EQ(r->url, server_.Url("/f.zip"));
  EXPECT_EQ(r->file_path, path);
  EXPECT_EQ(r->size, 300000);
  EXPECT_GT(r->download_time.count(), 0);
  EXPECT_EQ(ReadFile(path), body);
  // The finished file is alone in the folder, so no temporary was left beside it.
  EXPECT_EQ(ListTree(out_dir_), std::vector<std::string>{"f.zip"});
  // The request carries no header of the program's own.
  ASSERT_EQ(server_.Log().size(), 1u);
  EXPECT_EQ(server_.Log()[0].Header("User-Agent"), "");
  EXPECT_EQ(server_.Log()[0].method, "GET");

  // "Downloading URL...", " [  n%]", then backspaces and rising figures up to 100.
  const std::string out = cap.Str();
  const std::string head = "Downloading " + server_.Url("/f.zip") + "...";
  const std::string tail = "\nDownloaded 300000 bytes to " + path + "\n";
  ASSERT_TRUE(out.starts_with(head)) << out;
  ASSERT_TRUE(out.ends_with(tail)) << out;
  // Cuts off the fixed start and end, which leaves just the run of percentage figures. Each figure
  // is 7 characters wide: two for " [", three for the number and two for "%]". That is why 7
  // backspaces are enough to draw the next one over it.
  std::string figures = out.substr(head.size(), out.size() - head.size() - tail.size());
  int last = 0;
  bool first = true;
  while (!figures.empty()) {
    if (!first) {
      ASSERT_TRUE(figures.starts_with(std::string(7, '\b'))) << figures;
      figures.erase(0, 7);
    }
    ASSERT_GE(figures.size(), 7u);
    ASSERT_EQ(figures.substr(0, 2), " [");
    ASSERT_EQ(figures.substr(5, 2), "%]");
    // std::stoi skips the blanks that pad a short number, so "  5" reads as 5. Since last starts
    // at 0 and each figure must exceed the one before, neither 0% nor a repeated figure may be
    // drawn.
    const int pct = std::stoi(figures.substr(2, 3));
    EXPECT_GT(pct, last);
    last = pct;
    first = false;
    figures.erase(0, 7);
  }
  // The loop alone would accept a run that stops early, or no figures at all, so the final value
  // is checked too.
  EXPECT_EQ(last, 100);
}

TEST_F(DownloaderTest, WithoutLengthNoPercentage) {
  const std::string body(50000, 'c');
  // A chunked response announces no total, so there is nothing to take a percentage of. The size
  // in the result must then come from counting the bytes received.
  server_.Set("/c.zip", body, BulkServer::Mode::kChunked);
  Downloader d = Make(true);
  StdoutCapture cap;
  auto r = d.Download(Context(), server_.Url("/c.zip"), "c.zip");
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->size, 50000);
  EXPECT_EQ(ReadFile(out_dir_ / "c.zip"), body);
  EXPECT_EQ(cap.Str(), "Downloading " + server_.Url("/c.zip") + "...\nDownloaded 50000 bytes to " +
                           (out_dir_ / "c.zip").string() + "\n");
}

TEST_F(DownloaderTest, QuietByDefault) {
  server_.Set("/q.zip", "data");
  Downloader d = Make(false);
  StdoutCapture cap;
  ASSERT_TRUE(d.Download(Context(), server_.Url("/q.zip"), "q.zip").ok());
  EXPECT_EQ(cap.Str(), "");
}

TEST_F(DownloaderTest, FailuresLeaveNoFile) {
  server_.Set("/cut.zip", std::string(200000, 'x'), BulkServer::Mode::kCutShort);
  server_.Set("/busy.zip", "try later", BulkServer::Mode::kLength, 503);
  struct Case {
    const char* path;
    std::string want;  // message prefix
    int status;
  };
  const Case cases[] = {
      {"/nothing.zip", "download failed: HTTP 404", 404},
      {"/busy.zip", "download failed: HTTP 503", 503},
      {"/cut.zip", "writing file: GET \"" + server_.Url("/cut.zip") + "\": ", 0},
  };
  for (const auto& c : cases) {
    Downloader d = Make();
    auto r = d.Download(Context(), server_.Url(c.path), "bulk.zip");
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_TRUE(r.error().Message().starts_with(c.want)) << r.error().Message();
    // An HTTP error has a fixed message and can be compared whole. The broken transfer ends in a
    // description of the transport failure, so only its start is compared, and its status is 0
    // because no HTTP error status was involved.
    if (c.status != 0) {
      EXPECT_EQ(r.error().Message(), c.want);
    }
    EXPECT_EQ(r.error().Status(), c.status);
    EXPECT_TRUE(ListTree(out_dir_).empty()) << c.path;  // neither the file nor a temporary
  }
}

TEST_F(DownloaderTest, VerboseErrorStatusEndsTheLine) {
  Downloader d = Make(true);
  StdoutCapture cap;
  auto r = d.Download(Context(), server_.Url("/none.zip"), "x.zip");
  ASSERT_FALSE(r.ok());
  // The opening text is printed without a line feed, as figures may follow it. A failure has to
  // end that line, or whatever is printed next would run on from it.
  EXPECT_EQ(cap.Str(), "Downloading " + server_.Url("/none.zip") + "...\n");
}

TEST_F(DownloaderTest, FailedDownloadKeepsTheEarlierCompleteFile) {
  fs::create_directories(out_dir_);
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before the downloader touches that name.
  std::ofstream(out_dir_ / "bulk.zip") << "complete earlier archive";
  server_.Set("/cut.zip", std::string(200000, 'x'), BulkServer::Mode::kCutShort);
  Downloader d = Make();
  // The transfer breaks after its head was accepted, so code that opened the final name for
  // writing straight away would already have destroyed the old content.
  ASSERT_FALSE(d.Download(Context(), server_.Url("/cut.zip"), "bulk.zip").ok());
  EXPECT_EQ(ReadFile(out_dir_ / "bulk.zip"), "complete earlier archive");
  EXPECT_EQ(ListTree(out_dir_), std::vector<std::string>{"bulk.zip"});

  // A successful one replaces it.
  server_.Set("/good.zip", "fresh");
  ASSERT_TRUE(d.Download(Context(), server_.Url("/good.zip"), "bulk.zip").ok());
  EXPECT_EQ(ReadFile(out_dir_ / "bulk.zip"), "fresh");
}

TEST_F(DownloaderTest, Cancellation) {
  server_.Set("/slow.zip", std::string(100000, 's'), BulkServer::Mode::kSlow);
  server_.Set("/late.zip", "late", BulkServer::Mode::kLateHead);
  struct Case {
    const char* path;
    const char* step;  // the body had begun, or not
  };
  const Case cases[] = {{"/slow.zip", "writing file"}, {"/late.zip", "downloading"}};
  for (const auto& c : cases) {
    auto [ctx, cancel] = Context().WithCancel();
    // The thread gets its own copy of cancel by an init capture. After 300 ms the slow body is
    // well under way while the late head is still over a second off, so each case is stopped in
    // the step it names.
    std::thread stopper([cancel = cancel] {
      std::this_thread::sleep_for(300ms);
      cancel();
    });
    Downloader d = Make();
    const auto start = std::chrono::steady_clock::now();
    auto r = d.Download(ctx, server_.Url(c.path), "bulk.zip");
    const auto took = std::chrono::steady_clock::now() - start;
    // Has to come before the fatal checks: they return from the test when they fail, and
    // destroying a thread that hasn't been joined terminates the whole process.
    stopper.join();
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_TRUE(r.error().Is(ErrorKind::kCanceled));
    EXPECT_EQ(r.error().Message(),
              std::string(c.step) + ": GET \"" + server_.Url(c.path) + "\": context canceled");
    // The limit lies below the 1500 ms of the late head, so a download that noticed the
    // cancellation only once the response arrived would fail here.
    EXPECT_LT(took, 1200ms);
    EXPECT_TRUE(ListTree(out_dir_).empty()) << c.path;
  }
}

TEST_F(DownloaderTest, TimeLimitCoversTheBody) {
  server_.Set("/slow.zip", std::string(100000, 's'), BulkServer::Mode::kSlow);
  // Bytes keep arriving every 20 ms, so a limit on connecting or on a single read would not trip;
  // only one on the whole transfer ends it after 400 ms. No base URL is set, as Download takes a
  // complete one.
  Downloader d = New({WithOutputDir(out_dir_.string()), WithTimeout(400ms)});
  auto r = d.Download(Context(), server_.Url("/slow.zip"), "bulk.zip");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Is(ErrorKind::kDeadlineExceeded)) << r.error().Message();
  EXPECT_TRUE(r.error().Message().starts_with("writing file: ")) << r.error().Message();
  EXPECT_TRUE(ListTree(out_dir_).empty());
  EXPECT_EQ(kDefaultTimeout, 600s);
}

TEST_F(DownloaderTest, OutputDirectory) {
  server_.Set("/a.zip", "new content");
  // Missing folders are created.
  const fs::path nested = tmp_ / "x" / "y" / "z";
  // The folder is given with a slash at its end, which must not appear twice in the returned path.
  Downloader d = New({WithOutputDir(nested.string() + "/")});
  auto r = d.Download(Context(), server_.Url("/a.zip"), "a.zip");
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->file_path, (nested / "a.zip").string());
  EXPECT_EQ(ReadFile(nested / "a.zip"), "new content");

  // A linked output directory is refused before anything is fetched.
  fs::create_directory_symlink(nested, tmp_ / "linked");
  // The first download has already been counted, so the check needs this figure and not zero.
  const std::size_t before = server_.Requests();
  Downloader linked = New({WithOutputDir((tmp_ / "linked").string())});
  auto r2 = linked.Download(Context(), server_.Url("/a.zip"), "b.zip");
  ASSERT_FALSE(r2.ok());
  EXPECT_EQ(r2.error().Message(), "creating output dir: directory is a symbolic link: \"" +
                                      (tmp_ / "linked").string() + "\"");
  EXPECT_EQ(server_.Requests(), before);
  // Looks in the real folder behind the link, where a file written through the link would appear.
  EXPECT_FALSE(fs::exists(nested / "b.zip"));

  // An output "directory" that is a file.
  std::ofstream(tmp_ / "plain") << "x";
  auto r3 = New({WithOutputDir((tmp_ / "plain").string())})
                .Download(Context(), server_.Url("/a.zip"), "a.zip");
  ASSERT_FALSE(r3.ok());
  EXPECT_TRUE(r3.error().Message().starts_with("creating output dir: ")) << r3.error().Message();
}

TEST_F(DownloaderTest, BadNamesAndURLsFailBeforeSending) {
  Downloader d = Make();
  struct Case {
    std::string url;
    std::string name;
    std::string want;
  };
  // The name has to be a single path component. "../a.zip" would land beside the output folder and
  // "sub/a.zip" below it, while an empty name or ".." names no file at all.
  const Case cases[] = {
      {server_.Url("/a.zip"), "../a.zip", "creating file: invalid file name: \"../a.zip\""},
      {server_.Url("/a.zip"), "sub/a.zip", "creating file: invalid file name: \"sub/a.zip\""},
      {server_.Url("/a.zip"), "", "creating file: invalid file name: \"\""},
      {server_.Url("/a.zip"), "..", "creating file: invalid file name: \"..\""},
      {"ftp://127.0.0.1/a.zip", "a.zip",
       "creating request: unsupported protocol scheme \"ftp\" in \"ftp://127.0.0.1/a.zip\""},
  };
  // No route is set for /a.zip, so a request that did go out would give an HTTP 404 message
  // instead of the wanted one and raise the count above zero.
  for (const auto& c : cases) {
    auto r = d.Download(Context(), c.url, c.name);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().Message(), c.want);
  }
  EXPECT_EQ(server_.Requests(), 0u);
}

TEST_F(DownloaderTest, ExtractZipIntoTheArchiveFolder) {
  fs::create_directories(out_dir_);
  testsupport::WriteZip(out_dir_ / "bulk.zip",
                         {{"folder/", ""}, {"folder/data.txt", "rows"}, {"readme.pdf", "%PDF"}});
  Downloader d = Make(true);
  StdoutCapture cap;
  // The files land directly beside the archive: folder/data.txt loses its folder part and becomes
  // data.txt. The entry for the folder itself yields no path and no output line, and the other
  // paths keep the order of the archive.
  auto paths = d.ExtractZip((out_dir_ / "bulk.zip").string());
  ASSERT_TRUE(paths.ok()) << paths.error().Message();
  const std::string data = (out_dir_ / "data.txt").string();
  const std::string pdf = (out_dir_ / "readme.pdf").string();
  EXPECT_EQ(*paths, (std::vector<std::string>{data, pdf}));
  EXPECT_EQ(cap.Str(), "Extracting " + (out_dir_ / "bulk.zip").string() + "...\nExtracted: " + data +
                           "\nExtracted: " + pdf + "\n");

  std::ofstream(out_dir_ / "broken.zip") << "not a zip";
  auto broken = d.ExtractZip((out_dir_ / "broken.zip").string());
  ASSERT_FALSE(broken.ok());
  EXPECT_TRUE(broken.error().Message().starts_with("opening zip: ")) << broken.error().Message();
}

class BulkTest : public DownloaderTest {
 protected:
  // The extra options go last, so they win over the fixed ones. The base URL ends in a slash to
  // check that it is joined without doubling: the routes are stored under paths such as
  // /scb/scb_bulkfil.zip, and //scb/scb_bulkfil.zip would answer 404.
  std::vector<Option> Opts(std::vector<Option> extra = {}) {
    std::vector<Option> o{WithOutputDir(out_dir_.string()), WithBaseURL(server_.Base() + "/")};
    o.insert(o.end(), extra.begin(), extra.end());
    return o;
  }
};

TEST_F(BulkTest, PicksTheDataFile) {
  struct Case {
    const char* name;
    bool scb;
    std::vector<ZipEntry> entries;
    std::string want;  // base name returned
  };
  // An entry whose extension matches exactly is preferred, .txt for the SCB archive and .csv for
  // the company one, and without a match the first extracted file is returned. In the first case
  // info.pdf comes first and Foretag.TXT differs only in case, yet foretag.txt is picked.
  const Case cases[] = {
      {"exact extension wins",
       true,
       {{"info.pdf", "p"}, {"Foretag.TXT", "T"}, {"foretag.txt", "t"}},
       "foretag.txt"},
      {"no exact match: first extracted",
       true,
       {{"data.TXT", "T"}, {"readme.pdf", "p"}},
       "data.TXT"},
      {"company file",
       false,
       {{"readme.txt", "r"}, {"bolagsverket_bulkfil.csv", "a;b"}},
       "bolagsverket_bulkfil.csv"},
      {"upper-case csv does not count", false, {{"x.CSV", "a"}, {"y.txt", "b"}}, "x.CSV"},
  };
  for (const auto& c : cases) {
    const std::string zip = testsupport::ZipBytes(c.entries);
    server_.Set("/scb/scb_bulkfil.zip", zip);
    // Both paths serve the same archive, so the flag of the case alone decides which downloader is
    // tested.
    server_.Set("/bolagsverket/bolagsverket_bulkfil.zip", zip);
    Result<std::string> got = c.scb ? NewSCBDownloader(Opts()).DownloadBulk(Context())
                                    : NewBolagsverketDownloader(Opts()).DownloadBulk(Context());
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Message();
    EXPECT_EQ(*got, (out_dir_ / c.want).string()) << c.name;
    EXPECT_TRUE(fs::exists(out_dir_ / (c.scb ? "scb_bulkfil.zip" : "bolagsverket_bulkfil.zip")));
    // Each case must be judged on its own files: an archive left by an earlier one would satisfy
    // the existence check above.
    fs::remove_all(out_dir_);
  }
}

TEST_F(BulkTest, Failures) {
  struct Case {
    const char* name;
    bool scb;
    std::string zip;  // empty: not served
    std::vector<Option> extra;
    std::string want;
    std::vector<std::string> left;  // files in the output directory afterwards
  };
  // The last column shows what a failure leaves behind. Once the archive is complete it stays, but
  // nothing extracted from it remains: small.csv and data.txt come before the refused entry and
  // are still not listed. The cap of 10 is exceeded by a single byte, as huge.csv holds 11.
  const Case cases[] = {
      {"404", true, "", {}, "downloading SCB bulk: download failed: HTTP 404", {}},
      {"404 company",
       false,
       "",
       {},
       "downloading Bolagsverket bulk: download failed: HTTP 404",
       {}},
      {"only folders",
       true,
       testsupport::ZipBytes({{"a/", ""}, {"b/", ""}}),
       {},
       "no data file found in SCB bulk download",
       {"scb_bulkfil.zip"}},
      {"only folders company",
       false,
       testsupport::ZipBytes({{"a/", ""}}),
       {},
       "no data file found in Bolagsverket bulk download",
       {"bolagsverket_bulkfil.zip"}},
      {"hidden entry",
       true,
       testsupport::ZipBytes({{"data.txt", "rows"}, {".env", "x"}}),
       {},
       "downloading SCB bulk: extracting \".env\": hidden file in archive: \".env\"",
       {"scb_bulkfil.zip"}},
      {"entry over the cap",
       false,
       testsupport::ZipBytes({{"small.csv", "ok"}, {"huge.csv", std::string(11, 'h')}}),
       {WithMaxFileSize(10)},
       "downloading Bolagsverket bulk: extracting \"huge.csv\": file exceeds maximum size (10 "
       "bytes): \"huge.csv\"",
       {"bolagsverket_bulkfil.zip"}},
  };
  for (const auto& c : cases) {
    const char* path = c.scb ? "/scb/scb_bulkfil.zip" : "/bolagsverket/bolagsverket_bulkfil.zip";
    if (c.zip.empty()) {
      // The server keeps its routes from case to case, so the 404 is set explicitly; otherwise the
      // result would depend on where the case stands in the table.
      server_.Set(path, "gone", BulkServer::Mode::kLength, 404);
    } else {
      server_.Set(path, c.zip);
    }
    Result<std::string> got =
        c.scb ? NewSCBDownloader(Opts(c.extra)).DownloadBulk(Context())
              : NewBolagsverketDownloader(Opts(c.extra)).DownloadBulk(Context());
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(got.error().Message(), c.want) << c.name;
    // A missing folder counts as an empty one, so a case need not say whether the folder was
    // created before the failure.
    std::vector<std::string> left =
        fs::exists(out_dir_) ? ListTree(out_dir_) : std::vector<std::string>{};
    EXPECT_EQ(left, c.left) << c.name;
    fs::remove_all(out_dir_);
  }
}

TEST_F(BulkTest, DownloadAndCleanup) {
  server_.Set("/scb/scb_bulkfil.zip",
             testsupport::ZipBytes({{"scb_bulkfil.txt", "PeOrgNr\n"}, {"readme.txt", "r"}}));
  SCBDownloader d = NewSCBDownloader(Opts());
  auto data = d.DownloadBulk(Context());
  ASSERT_TRUE(data.ok()) << data.error().Message();
  // Both entries end in .txt, so this content shows that of two matches the earlier one in the
  // archive is returned.
  EXPECT_EQ(ReadFile(*data), "PeOrgNr\n");
  EXPECT_EQ(ListTree(out_dir_),
            (std::vector<std::string>{"readme.txt", "scb_bulkfil.txt", "scb_bulkfil.zip"}));

  // The first path is already gone: passed over, the rest removed.
  fs::remove(out_dir_ / "readme.txt");
  ASSERT_TRUE(
      d.Cleanup({(out_dir_ / "readme.txt").string(), *data, (out_dir_ / "scb_bulkfil.zip").string()})
          .ok());
  EXPECT_TRUE(ListTree(out_dir_).empty());
}

TEST_F(DownloaderTest, CleanupStopsAtTheFirstRealFailure) {
  // A folder that still holds a file can't be removed by a plain remove. Unlike a path that is
  // already gone, this is a failure to report.
  fs::create_directories(out_dir_ / "full");
  std::ofstream(out_dir_ / "full" / "x") << "x";
  std::ofstream(out_dir_ / "a") << "a";
  std::ofstream(out_dir_ / "b") << "b";
  Downloader d = Make();
  const std::string full = (out_dir_ / "full").string();
  // The failing path stands in the middle, so the checks below can tell what was done before it
  // from what was skipped after it. The removal of "a" is not undone.
  auto st = d.Cleanup({(out_dir_ / "a").string(), full, (out_dir_ / "b").string()});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message(),
            "removing " + full + ": remove " + full + ": directory not empty");
  EXPECT_FALSE(fs::exists(out_dir_ / "a"));
  EXPECT_TRUE(fs::exists(out_dir_ / "b"));  // not tried
}

}  // namespace
}  // namespace dv::downloader
