// `lantmateriet sync-all` from the demo catalogue into a database: every collection's files go
// through their importer, in normal and in fast mode, and a second run finds the rows stored.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "support/pg.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace dv::cli {
namespace {

using namespace std::chrono_literals;
using testsupport::Child;
using testsupport::RunOptions;
using testsupport::TempDir;
namespace fs = std::filesystem;

const std::string kTools = std::string(DV_TEST_SOURCE_DIR) + "/tools/lmsample/";

std::string wait_for_port(const fs::path& file) {
  for (int i = 0; i < 400; ++i) {
    const std::string text = testsupport::read_file(file);
    if (!text.empty() && text.back() == '\n') return text.substr(0, text.size() - 1);
    std::this_thread::sleep_for(25ms);
  }
  return "";
}

int count_matches(const std::string& text, const std::string& pattern) {
  const std::regex re(pattern);
  return static_cast<int>(
      std::distance(std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator()));
}

TEST(LantmaterietImport, SyncAllImportsEveryCollection) {
  TempDir dir;
  auto gen =
      testsupport::run_process({"python3", kTools + "generate.py", "--out", (dir / "data").string(),
                                "--kommuner", "0114,0180", "--rows", "30", "--zip"});
  ASSERT_EQ(gen.exit_code, 0) << gen.err;
  Child server({"python3", kTools + "serve.py", "--data", (dir / "data").string(), "--username",
                "demo", "--password", "s3cret", "--port-file", (dir / "port").string()});
  const std::string port = wait_for_port(dir / "port");
  ASSERT_FALSE(port.empty());

  for (bool fast : {false, true}) {
    testsupport::PgDatabase db;
    RunOptions o;
    o.cwd = dir.str();
    o.clean_env = true;
    o.env["DORVELANTH_LANTMATERIET_STAC_URL"] = "http://127.0.0.1:" + port + "/stac-vektor/v1";
    o.env["DORVELANTH_LANTMATERIET_DOWNLOAD_DIR"] = (dir / "cache").string();
    o.env["DORVELANTH_LANTMATERIET_USERNAME"] = "demo";
    o.env["DORVELANTH_LANTMATERIET_PASSWORD"] = "s3cret";
    o.env["DORVELANTH_DATABASE_URL"] = db.url();
    std::vector<std::string> args = {"lantmateriet", "sync-all"};
    if (fast) args.push_back("--fast");

    auto first = testsupport::run_dorvelanth(args, o);
    ASSERT_EQ(first.exit_code, 0) << first.err << first.out;
    EXPECT_EQ(first.out.find("ERROR"), std::string::npos) << first.out;
    // Four collections of two files with 30 rows each, all new.
    EXPECT_EQ(count_matches(first.out, R"(\.\.\. 30 ins, 0 upd, 0 unch, 0 del\n)"), 8) << first.out;
    EXPECT_EQ(db.value("SELECT count(*) FROM lantmateriet.addresses"), "60");
    EXPECT_EQ(db.value("SELECT count(*) FROM lantmateriet.buildings"), "60");
    EXPECT_EQ(db.value("SELECT count(*) FROM lantmateriet.properties"), "60");
    EXPECT_EQ(db.value("SELECT count(*) FROM lantmateriet.placenames"), "60");
    EXPECT_EQ(db.value("SELECT count(*) FROM lantmateriet.kommuner"), "2");
    // The county and the country that both files hold are stored once.
    EXPECT_EQ(db.value("SELECT count(*) FROM lantmateriet.lan"), "1");
    EXPECT_EQ(db.value("SELECT count(*) FROM lantmateriet.rike"), "1");
    EXPECT_EQ(db.value("SELECT count(*) FROM lantmateriet.addresses_changelog WHERE operation = "
                       "'INSERT' AND changed_by = 'lantmateriet_sync'"),
              "60");

    auto again = testsupport::run_dorvelanth(args, o);
    ASSERT_EQ(again.exit_code, 0) << again.err << again.out;
    EXPECT_EQ(count_matches(again.out, R"(\.\.\. 0 ins, 0 upd, 30 unch, 0 del\n)"), 8) << again.out;
    EXPECT_EQ(db.value("SELECT count(*) FROM lantmateriet.addresses WHERE deleted_at IS NULL"),
              "60");
  }
}

}  // namespace
}  // namespace dv::cli
