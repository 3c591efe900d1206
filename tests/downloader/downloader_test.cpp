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
using testsupport::list_tree;
using testsupport::read_file;
using testsupport::StdoutCapture;
using testsupport::TempDir;
using testsupport::ZipEntry;

// The open-data server on loopback: each path serves a body in the way the test chose.
class BulkServer {
 public:
  enum class Mode { Length, Chunked, CutShort, Slow, LateHead };

  BulkServer() {
    srv.server().Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      Route r;
      {
        std::lock_guard lk(mu);
        auto it = routes.find(req.path);
        if (it == routes.end()) {
          res.status = 404;
          res.set_content("404 page not found", "text/plain");
          return;
        }
        r = it->second;
      }
      res.status = r.status;
      serve(r, res);
    });
    srv.start();
  }

  void set(const std::string& path, std::string body, Mode mode = Mode::Length, int status = 200) {
    std::lock_guard lk(mu);
    routes[path] = Route{std::move(body), mode, status};
  }
  std::string base() const { return srv.url(); }
  std::string url(const std::string& path) const { return srv.url(path); }
  std::size_t requests() const { return srv.request_count(); }
  std::vector<testsupport::LoggedRequest> log() const { return srv.requests(); }

 private:
  struct Route {
    std::string body;
    Mode mode = Mode::Length;
    int status = 200;
  };

  static void serve(const Route& r, httplib::Response& res) {
    auto body = std::make_shared<std::string>(r.body);
    switch (r.mode) {
      case Mode::Length:
        res.set_content(*body, "application/zip");
        return;
      case Mode::Chunked:
        testsupport::SetChunkedBody(res, *body, "application/zip");
        return;
      case Mode::CutShort:
        testsupport::SetCutShortBody(res, *body, "application/zip");
        return;
      case Mode::Slow:
        res.set_content_provider(body->size(), "application/zip",
                                 [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                   std::this_thread::sleep_for(20ms);
                                   const std::size_t n =
                                       std::min<std::size_t>(64, body->size() - offset);
                                   return sink.write(body->data() + offset, n);
                                 });
        return;
      case Mode::LateHead:
        std::this_thread::sleep_for(1500ms);
        res.set_content(*body, "application/zip");
        return;
    }
  }

  testsupport::HttpServer srv;
  std::mutex mu;
  std::map<std::string, Route> routes;
};

class DownloaderTest : public ::testing::Test {
 protected:
  Downloader make(bool verbose = false) {
    return New({WithOutputDir(out_dir.string()), WithVerbose(verbose), WithBaseURL(server.base())});
  }

  BulkServer server;
  TempDir tmp;
  fs::path out_dir = tmp / "out";
};

TEST_F(DownloaderTest, Defaults) {
  Downloader d = New();
  EXPECT_EQ(d.OutputDir(), "/tmp/dorvelanth");
  EXPECT_FALSE(d.Verbose());
  EXPECT_EQ(d.BaseURL(), DefaultBaseURL);
  EXPECT_TRUE(d.BaseURL().starts_with("https://"));
  // Options apply in order: the last one wins.
  Downloader d2 = New({WithOutputDir("/a"), WithVerbose(true), WithOutputDir("/b")});
  EXPECT_EQ(d2.OutputDir(), "/b");
  EXPECT_TRUE(d2.Verbose());
}

TEST_F(DownloaderTest, WithLengthDrawsThePercentage) {
  const std::string body(300000, 'q');
  server.set("/f.zip", body);
  Downloader d = make(true);
  StdoutCapture cap;
  auto r = d.Download(Context(), server.url("/f.zip"), "f.zip");
  ASSERT_TRUE(r.ok()) << r.error().message();
  const std::string path = (out_dir / "f.zip").string();
  EXPECT_EQ(r->URL, server.url("/f.zip"));
  EXPECT_EQ(r->FilePath, path);
  EXPECT_EQ(r->Size, 300000);
  EXPECT_GT(r->DownloadTime.count(), 0);
  EXPECT_EQ(read_file(path), body);
  EXPECT_EQ(list_tree(out_dir), std::vector<std::string>{"f.zip"});
  // The request carries no header of the program's own.
  ASSERT_EQ(server.log().size(), 1u);
  EXPECT_EQ(server.log()[0].header("User-Agent"), "");
  EXPECT_EQ(server.log()[0].method, "GET");

  // "Downloading URL...", " [  n%]", then backspaces and rising figures up to 100.
  const std::string out = cap.str();
  const std::string head = "Downloading " + server.url("/f.zip") + "...";
  const std::string tail = "\nDownloaded 300000 bytes to " + path + "\n";
  ASSERT_TRUE(out.starts_with(head)) << out;
  ASSERT_TRUE(out.ends_with(tail)) << out;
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
    const int pct = std::stoi(figures.substr(2, 3));
    EXPECT_GT(pct, last);
    last = pct;
    first = false;
    figures.erase(0, 7);
  }
  EXPECT_EQ(last, 100);
}

TEST_F(DownloaderTest, WithoutLengthNoPercentage) {
  const std::string body(50000, 'c');
  server.set("/c.zip", body, BulkServer::Mode::Chunked);
  Downloader d = make(true);
  StdoutCapture cap;
  auto r = d.Download(Context(), server.url("/c.zip"), "c.zip");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->Size, 50000);
  EXPECT_EQ(read_file(out_dir / "c.zip"), body);
  EXPECT_EQ(cap.str(), "Downloading " + server.url("/c.zip") + "...\nDownloaded 50000 bytes to " +
                           (out_dir / "c.zip").string() + "\n");
}

TEST_F(DownloaderTest, QuietByDefault) {
  server.set("/q.zip", "data");
  Downloader d = make(false);
  StdoutCapture cap;
  ASSERT_TRUE(d.Download(Context(), server.url("/q.zip"), "q.zip").ok());
  EXPECT_EQ(cap.str(), "");
}

TEST_F(DownloaderTest, FailuresLeaveNoFile) {
  server.set("/cut.zip", std::string(200000, 'x'), BulkServer::Mode::CutShort);
  server.set("/busy.zip", "try later", BulkServer::Mode::Length, 503);
  struct Case {
    const char* path;
    std::string want;  // message prefix
    int status;
  };
  const Case cases[] = {
      {"/nothing.zip", "download failed: HTTP 404", 404},
      {"/busy.zip", "download failed: HTTP 503", 503},
      {"/cut.zip", "writing file: GET \"" + server.url("/cut.zip") + "\": ", 0},
  };
  for (const auto& c : cases) {
    Downloader d = make();
    auto r = d.Download(Context(), server.url(c.path), "bulk.zip");
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_TRUE(r.error().message().starts_with(c.want)) << r.error().message();
    if (c.status != 0) {
      EXPECT_EQ(r.error().message(), c.want);
    }
    EXPECT_EQ(r.error().status(), c.status);
    EXPECT_TRUE(list_tree(out_dir).empty()) << c.path;  // neither the file nor a temporary
  }
}

TEST_F(DownloaderTest, VerboseErrorStatusEndsTheLine) {
  Downloader d = make(true);
  StdoutCapture cap;
  auto r = d.Download(Context(), server.url("/none.zip"), "x.zip");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(cap.str(), "Downloading " + server.url("/none.zip") + "...\n");
}

TEST_F(DownloaderTest, FailedDownloadKeepsTheEarlierCompleteFile) {
  fs::create_directories(out_dir);
  std::ofstream(out_dir / "bulk.zip") << "complete earlier archive";
  server.set("/cut.zip", std::string(200000, 'x'), BulkServer::Mode::CutShort);
  Downloader d = make();
  ASSERT_FALSE(d.Download(Context(), server.url("/cut.zip"), "bulk.zip").ok());
  EXPECT_EQ(read_file(out_dir / "bulk.zip"), "complete earlier archive");
  EXPECT_EQ(list_tree(out_dir), std::vector<std::string>{"bulk.zip"});

  // A successful one replaces it.
  server.set("/good.zip", "fresh");
  ASSERT_TRUE(d.Download(Context(), server.url("/good.zip"), "bulk.zip").ok());
  EXPECT_EQ(read_file(out_dir / "bulk.zip"), "fresh");
}

TEST_F(DownloaderTest, Cancellation) {
  server.set("/slow.zip", std::string(100000, 's'), BulkServer::Mode::Slow);
  server.set("/late.zip", "late", BulkServer::Mode::LateHead);
  struct Case {
    const char* path;
    const char* step;  // the body had begun, or not
  };
  const Case cases[] = {{"/slow.zip", "writing file"}, {"/late.zip", "downloading"}};
  for (const auto& c : cases) {
    auto [ctx, cancel] = Context().with_cancel();
    std::thread stopper([cancel = cancel] {
      std::this_thread::sleep_for(300ms);
      cancel();
    });
    Downloader d = make();
    const auto start = std::chrono::steady_clock::now();
    auto r = d.Download(ctx, server.url(c.path), "bulk.zip");
    const auto took = std::chrono::steady_clock::now() - start;
    stopper.join();
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_TRUE(r.error().is(ErrorKind::Canceled));
    EXPECT_EQ(r.error().message(),
              std::string(c.step) + ": GET \"" + server.url(c.path) + "\": context canceled");
    EXPECT_LT(took, 1200ms);
    EXPECT_TRUE(list_tree(out_dir).empty()) << c.path;
  }
}

TEST_F(DownloaderTest, TimeLimitCoversTheBody) {
  server.set("/slow.zip", std::string(100000, 's'), BulkServer::Mode::Slow);
  Downloader d = New({WithOutputDir(out_dir.string()), WithTimeout(400ms)});
  auto r = d.Download(Context(), server.url("/slow.zip"), "bulk.zip");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().is(ErrorKind::DeadlineExceeded)) << r.error().message();
  EXPECT_TRUE(r.error().message().starts_with("writing file: ")) << r.error().message();
  EXPECT_TRUE(list_tree(out_dir).empty());
  EXPECT_EQ(DefaultTimeout, 600s);
}

TEST_F(DownloaderTest, OutputDirectory) {
  server.set("/a.zip", "new content");
  // Missing folders are created.
  const fs::path nested = tmp / "x" / "y" / "z";
  Downloader d = New({WithOutputDir(nested.string() + "/")});
  auto r = d.Download(Context(), server.url("/a.zip"), "a.zip");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->FilePath, (nested / "a.zip").string());
  EXPECT_EQ(read_file(nested / "a.zip"), "new content");

  // A linked output directory is refused before anything is fetched.
  fs::create_directory_symlink(nested, tmp / "linked");
  const std::size_t before = server.requests();
  Downloader linked = New({WithOutputDir((tmp / "linked").string())});
  auto r2 = linked.Download(Context(), server.url("/a.zip"), "b.zip");
  ASSERT_FALSE(r2.ok());
  EXPECT_EQ(r2.error().message(), "creating output dir: directory is a symbolic link: \"" +
                                      (tmp / "linked").string() + "\"");
  EXPECT_EQ(server.requests(), before);
  EXPECT_FALSE(fs::exists(nested / "b.zip"));

  // An output "directory" that is a file.
  std::ofstream(tmp / "plain") << "x";
  auto r3 = New({WithOutputDir((tmp / "plain").string())})
                .Download(Context(), server.url("/a.zip"), "a.zip");
  ASSERT_FALSE(r3.ok());
  EXPECT_TRUE(r3.error().message().starts_with("creating output dir: ")) << r3.error().message();
}

TEST_F(DownloaderTest, BadNamesAndURLsFailBeforeSending) {
  Downloader d = make();
  struct Case {
    std::string url;
    std::string name;
    std::string want;
  };
  const Case cases[] = {
      {server.url("/a.zip"), "../a.zip", "creating file: invalid file name: \"../a.zip\""},
      {server.url("/a.zip"), "sub/a.zip", "creating file: invalid file name: \"sub/a.zip\""},
      {server.url("/a.zip"), "", "creating file: invalid file name: \"\""},
      {server.url("/a.zip"), "..", "creating file: invalid file name: \"..\""},
      {"ftp://127.0.0.1/a.zip", "a.zip",
       "creating request: unsupported protocol scheme \"ftp\" in \"ftp://127.0.0.1/a.zip\""},
  };
  for (const auto& c : cases) {
    auto r = d.Download(Context(), c.url, c.name);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().message(), c.want);
  }
  EXPECT_EQ(server.requests(), 0u);
}

TEST_F(DownloaderTest, ExtractZipIntoTheArchiveFolder) {
  fs::create_directories(out_dir);
  testsupport::write_zip(out_dir / "bulk.zip",
                         {{"folder/", ""}, {"folder/data.txt", "rows"}, {"readme.pdf", "%PDF"}});
  Downloader d = make(true);
  StdoutCapture cap;
  auto paths = d.ExtractZip((out_dir / "bulk.zip").string());
  ASSERT_TRUE(paths.ok()) << paths.error().message();
  const std::string data = (out_dir / "data.txt").string();
  const std::string pdf = (out_dir / "readme.pdf").string();
  EXPECT_EQ(*paths, (std::vector<std::string>{data, pdf}));
  EXPECT_EQ(cap.str(), "Extracting " + (out_dir / "bulk.zip").string() + "...\nExtracted: " + data +
                           "\nExtracted: " + pdf + "\n");

  std::ofstream(out_dir / "broken.zip") << "not a zip";
  auto broken = d.ExtractZip((out_dir / "broken.zip").string());
  ASSERT_FALSE(broken.ok());
  EXPECT_TRUE(broken.error().message().starts_with("opening zip: ")) << broken.error().message();
}

class BulkTest : public DownloaderTest {
 protected:
  std::vector<Option> opts(std::vector<Option> extra = {}) {
    std::vector<Option> o{WithOutputDir(out_dir.string()), WithBaseURL(server.base() + "/")};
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
    const std::string zip = testsupport::zip_bytes(c.entries);
    server.set("/scb/scb_bulkfil.zip", zip);
    server.set("/bolagsverket/bolagsverket_bulkfil.zip", zip);
    Result<std::string> got = c.scb ? NewSCBDownloader(opts()).DownloadBulk(Context())
                                    : NewBolagsverketDownloader(opts()).DownloadBulk(Context());
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message();
    EXPECT_EQ(*got, (out_dir / c.want).string()) << c.name;
    EXPECT_TRUE(fs::exists(out_dir / (c.scb ? "scb_bulkfil.zip" : "bolagsverket_bulkfil.zip")));
    fs::remove_all(out_dir);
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
       testsupport::zip_bytes({{"a/", ""}, {"b/", ""}}),
       {},
       "no data file found in SCB bulk download",
       {"scb_bulkfil.zip"}},
      {"only folders company",
       false,
       testsupport::zip_bytes({{"a/", ""}}),
       {},
       "no data file found in Bolagsverket bulk download",
       {"bolagsverket_bulkfil.zip"}},
      {"hidden entry",
       true,
       testsupport::zip_bytes({{"data.txt", "rows"}, {".env", "x"}}),
       {},
       "downloading SCB bulk: extracting \".env\": hidden file in archive: \".env\"",
       {"scb_bulkfil.zip"}},
      {"entry over the cap",
       false,
       testsupport::zip_bytes({{"small.csv", "ok"}, {"huge.csv", std::string(11, 'h')}}),
       {WithMaxFileSize(10)},
       "downloading Bolagsverket bulk: extracting \"huge.csv\": file exceeds maximum size (10 "
       "bytes): \"huge.csv\"",
       {"bolagsverket_bulkfil.zip"}},
  };
  for (const auto& c : cases) {
    const char* path = c.scb ? "/scb/scb_bulkfil.zip" : "/bolagsverket/bolagsverket_bulkfil.zip";
    if (c.zip.empty()) {
      server.set(path, "gone", BulkServer::Mode::Length, 404);
    } else {
      server.set(path, c.zip);
    }
    Result<std::string> got =
        c.scb ? NewSCBDownloader(opts(c.extra)).DownloadBulk(Context())
              : NewBolagsverketDownloader(opts(c.extra)).DownloadBulk(Context());
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(got.error().message(), c.want) << c.name;
    std::vector<std::string> left =
        fs::exists(out_dir) ? list_tree(out_dir) : std::vector<std::string>{};
    EXPECT_EQ(left, c.left) << c.name;
    fs::remove_all(out_dir);
  }
}

TEST_F(BulkTest, DownloadAndCleanup) {
  server.set("/scb/scb_bulkfil.zip",
             testsupport::zip_bytes({{"scb_bulkfil.txt", "PeOrgNr\n"}, {"readme.txt", "r"}}));
  SCBDownloader d = NewSCBDownloader(opts());
  auto data = d.DownloadBulk(Context());
  ASSERT_TRUE(data.ok()) << data.error().message();
  EXPECT_EQ(read_file(*data), "PeOrgNr\n");
  EXPECT_EQ(list_tree(out_dir),
            (std::vector<std::string>{"readme.txt", "scb_bulkfil.txt", "scb_bulkfil.zip"}));

  // The first path is already gone: passed over, the rest removed.
  fs::remove(out_dir / "readme.txt");
  ASSERT_TRUE(
      d.Cleanup({(out_dir / "readme.txt").string(), *data, (out_dir / "scb_bulkfil.zip").string()})
          .ok());
  EXPECT_TRUE(list_tree(out_dir).empty());
}

TEST_F(DownloaderTest, CleanupStopsAtTheFirstRealFailure) {
  fs::create_directories(out_dir / "full");
  std::ofstream(out_dir / "full" / "x") << "x";
  std::ofstream(out_dir / "a") << "a";
  std::ofstream(out_dir / "b") << "b";
  Downloader d = make();
  const std::string full = (out_dir / "full").string();
  auto st = d.Cleanup({(out_dir / "a").string(), full, (out_dir / "b").string()});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(),
            "removing " + full + ": remove " + full + ": directory not empty");
  EXPECT_FALSE(fs::exists(out_dir / "a"));
  EXPECT_TRUE(fs::exists(out_dir / "b"));  // not tried
}

}  // namespace
}  // namespace dv::downloader
