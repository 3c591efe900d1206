// `dorvelanth sync scb|bolagsverket|all` end to end: the bulk archives served by a loopback
// file server, unpacked into the output directory, imported into PostgreSQL, summarised and
// cleaned up; failures of the download, of the database and of one part of `sync all`.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>

#include "support/bulk_files.h"
#include "support/http_server.h"
#include "support/pg.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace dv::cli {
namespace {

namespace fs = std::filesystem;
using testsupport::ListTree;
using testsupport::PgDatabase;
using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::ZipEntry;

constexpr const char* kScbPath = "/scb/scb_bulkfil.zip";
constexpr const char* kBvPath = "/bolagsverket/bolagsverket_bulkfil.zip";

// The open-data server: each path answers with the status and body the test set; others 404.
class OpenDataServer {
 public:
  OpenDataServer() {
    srv_.Server().Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lk(mu_);
      auto it = routes_.find(req.path);
      if (it == routes_.end()) {
        res.status = 404;
        return;
      }
      res.status = it->second.first;
      res.set_content(it->second.second, "application/zip");
    });
    srv_.Start();
  }
  void Set(const std::string& path, std::string body, int status = 200) {
    std::lock_guard lk(mu_);
    routes_[path] = {status, std::move(body)};
  }
  std::string Base() const { return srv_.Url(); }

 private:
  testsupport::HttpServer srv_;
  std::mutex mu_;
  std::map<std::string, std::pair<int, std::string>> routes_;
};

class SyncCommand : public ::testing::Test {
 protected:
  SyncCommand() : out_dir_(work_ / "downloads") {
    server_.Set(kScbPath,
                testsupport::ZipBytes({{"LASMIG.pdf", "about the file"},
                                       {"scb_bulkfil_2026.txt",
                                        testsupport::ScbFile(testsupport::ScbEnterprises(3))}}));
    server_.Set(kBvPath, testsupport::ZipBytes({{"bolagsverket_bulkfil.csv",
                                                 testsupport::CompanyFile(
                                                     testsupport::Companies(4))}}));
  }
  RunResult Sync(std::vector<std::string> args, const std::string& db_url = "") {
    testsupport::RunOptions opts = testsupport::IsolatedIn(work_.Str());
    opts.env["DORVELANTH_DATABASE_URL"] = db_url.empty() ? db_.Url() : db_url;
    opts.env["DORVELANTH_SYNC_BASE_URL"] = server_.Base();
    args.insert(args.begin(), "sync");
    args.insert(args.end(), {"--output-dir", out_dir_.string()});
    return testsupport::RunDorvelanth(args, opts);
  }
  std::vector<std::string> Left() const {
    return fs::exists(out_dir_) ? ListTree(out_dir_) : std::vector<std::string>{};
  }
  std::string Value(const std::string& sql) const { return db_.Value(sql); }

  PgDatabase db_;
  TempDir work_;
  OpenDataServer server_;
  fs::path out_dir_;
};

std::string Summary(const std::string& out) { return testsupport::MaskProcessingTime(out); }

std::string Block(const std::string& title, int total, int inserted, int updated, int unchanged,
                  int errors) {
  return testsupport::SummaryBlock(title + " Import Complete", 18, total, inserted, updated,
                                   unchanged, errors);
}

const std::string kScbFirst = "Syncing SCB F\xC3\xB6retagsregistret...\n";
const std::string kBvFirst = "Syncing Bolagsverket company data...\n";

TEST_F(SyncCommand, DownloadsImportsAndRemovesTheArchiveAndTheDataFile) {
  RunResult r = Sync({"scb"});
  ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Summary(r.out), kScbFirst + Block("SCB", 3, 3, 0, 0, 0));
  EXPECT_EQ(Value("SELECT string_agg(DISTINCT source_file, ',') FROM scb.foretag"),
            "scb_bulkfil_2026.txt");
  // Only the unpacked file that is not the data file stays; no temporary file is left.
  EXPECT_EQ(Left(), std::vector<std::string>{"LASMIG.pdf"});

  // Kept on request, and the same file again finds everything unchanged.
  r = Sync({"scb", "--keep-files"});
  ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
  EXPECT_EQ(Summary(r.out), kScbFirst + Block("SCB", 3, 0, 0, 3, 0));
  EXPECT_EQ(Left(),
            (std::vector<std::string>{"LASMIG.pdf", "scb_bulkfil.zip", "scb_bulkfil_2026.txt"}));

  // The company register in verbose form: the downloader's and the importer's steps.
  r = Sync({"bolagsverket", "-v"});
  ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
  EXPECT_TRUE(r.out.starts_with(kBvFirst + "Downloading " + server_.Base() + kBvPath + "..."))
      << r.out;
  EXPECT_NE(r.out.find("Extracted: " + (out_dir_ / "bolagsverket_bulkfil.csv").string() + "\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(Summary(r.out).ends_with(Block("Bolagsverket", 4, 4, 0, 0, 0))) << r.out;
  EXPECT_EQ(Value("SELECT count(*) FROM bolagsverket.companies WHERE source_file = "
                  "'bolagsverket_bulkfil.csv'"),
            "4");
  EXPECT_EQ(Left(),
            (std::vector<std::string>{"LASMIG.pdf", "scb_bulkfil.zip", "scb_bulkfil_2026.txt"}));
}

// A database that cannot be reached is noticed at the import's first statement, after the
// download; the files are removed all the same. A dry run downloads and removes too, and
// writes nothing.
TEST_F(SyncCommand, FilesAreRemovedAfterAFailedOrDryImport) {
  RunResult r =
      Sync({"bolagsverket"}, "postgres://nobody@127.0.0.1:1/none?sslmode=disable&connect_timeout=2");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, kBvFirst);
  EXPECT_TRUE(r.err.starts_with("Error: import failed: ")) << r.err;
  EXPECT_EQ(Left(), std::vector<std::string>{});

  r = Sync({"scb", "--dry-run"});
  ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
  EXPECT_EQ(Summary(r.out), kScbFirst + Block("SCB", 3, 3, 0, 0, 0));
  EXPECT_EQ(Value("SELECT count(*) FROM scb.foretag"), "0");
  EXPECT_EQ(Left(), std::vector<std::string>{"LASMIG.pdf"});
}

// Records the table cannot hold are shown in the summary, the others are stored, and the run
// fails so that a scheduler sees it.
TEST_F(SyncCommand, RecordsCountedAsErrorsAreShownAndFailTheRun) {
  auto rows = testsupport::Companies(3);
  rows[1].town = std::string(51, 'X');
  server_.Set(kBvPath, testsupport::ZipBytes({{"bolagsverket_bulkfil.csv",
                                               testsupport::CompanyFile(rows)}}));
  const RunResult r = Sync({"bolagsverket"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(Summary(r.out), kBvFirst + Block("Bolagsverket", 3, 2, 0, 0, 1));
  EXPECT_EQ(r.err, "Error: 1 records failed to import\n");
  EXPECT_EQ(Value("SELECT count(*) FROM bolagsverket.companies"), "2");
}

// A 503 fails `sync scb` with the nested text and leaves no file; under `sync all` it is
// reported, the company part runs, and the run still tells the scheduler that it failed.
TEST_F(SyncCommand, AFailedPartIsReportedAndTheOtherStillRuns) {
  server_.Set(kScbPath, "busy", 503);
  RunResult r = Sync({"scb"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, kScbFirst);
  EXPECT_EQ(r.err,
            "Error: downloading SCB data: downloading SCB bulk: download failed: HTTP 503\n");
  EXPECT_EQ(Left(), std::vector<std::string>{});

  r = Sync({"all", "ignored", "words"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(Summary(r.out),
            "Syncing all data sources...\n\n" + kScbFirst +
                "SCB sync failed: downloading SCB data: downloading SCB bulk: download failed: "
                "HTTP 503\n\n" +
                kBvFirst + Block("Bolagsverket", 4, 4, 0, 0, 0));
  EXPECT_EQ(r.err, "Error: 1 of 2 sources failed to sync\n");
  EXPECT_EQ(Value("SELECT count(*) FROM bolagsverket.companies"), "4");
  EXPECT_EQ(Left(), std::vector<std::string>{});

  // Both parts through: exit status 0, each part's files removed before the next.
  server_.Set(kScbPath, testsupport::ZipBytes({{"scb_bulkfil.txt",
                                                testsupport::ScbFile(testsupport::ScbEnterprises(2))}}));
  r = Sync({"all"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Summary(r.out), "Syncing all data sources...\n\n" + kScbFirst +
                                Block("SCB", 2, 2, 0, 0, 0) + "\n" + kBvFirst +
                                Block("Bolagsverket", 4, 0, 0, 4, 0));
  EXPECT_EQ(Left(), std::vector<std::string>{});
}

// The default output directory is shared: a link planted there is never written through, and
// a linked output directory is refused before anything is fetched.
TEST_F(SyncCommand, LinksInTheOutputDirectoryAreNotFollowed) {
  const auto victim = work_.Write("victim.txt", "precious");
  fs::create_directories(out_dir_);
  fs::create_symlink(victim, out_dir_ / "scb_bulkfil.zip");
  fs::create_symlink(victim, out_dir_ / "scb_bulkfil_2026.txt");
  RunResult r = Sync({"scb", "--keep-files"});
  ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
  EXPECT_EQ(testsupport::ReadFile(victim), "precious");
  EXPECT_FALSE(fs::is_symlink(out_dir_ / "scb_bulkfil.zip"));
  EXPECT_FALSE(fs::is_symlink(out_dir_ / "scb_bulkfil_2026.txt"));
  EXPECT_EQ(Value("SELECT count(*) FROM scb.foretag"), "3");

  fs::remove_all(out_dir_);
  fs::create_directories(work_ / "elsewhere");
  fs::create_directory_symlink(work_ / "elsewhere", out_dir_);
  r = Sync({"scb"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.err.starts_with("Error: downloading SCB data: downloading SCB bulk: creating "
                                "output dir: "))
      << r.err;
  EXPECT_TRUE(ListTree(work_ / "elsewhere").empty());
}

}  // namespace
}  // namespace dv::cli
