// `lantmateriet sync-all` from the demo catalogue into a database: every collection's files go
// through their importer, in normal and in fast mode, and a second run finds the rows stored.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "support/gpkg_writer.h"
#include "support/lm_demo.h"
#include "support/pg.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace dv::cli {
namespace {

using testsupport::TempDir;

int CountMatches(const std::string& text, const std::string& pattern) {
  const std::regex re(pattern);
  return static_cast<int>(
      std::distance(std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator()));
}

TEST(LantmaterietImport, SyncAllImportsEveryCollection) {
  TempDir dir;
  testsupport::LmDemoCatalogue demo(dir.Path(), {"--kommuner", "0114,0180", "--rows", "30"});
  ASSERT_EQ(demo.Generated().exit_code, 0) << demo.Generated().err;
  ASSERT_FALSE(demo.Port().empty());

  for (bool fast : {false, true}) {
    testsupport::PgDatabase db;
    auto o = demo.Options(dir.Path());
    o.env["DORVELANTH_DATABASE_URL"] = db.Url();
    std::vector<std::string> args = {"lantmateriet", "sync-all"};
    if (fast) args.push_back("--fast");

    auto first = testsupport::RunDorvelanth(args, o);
    ASSERT_EQ(first.exit_code, 0) << first.err << first.out;
    EXPECT_EQ(first.out.find("ERROR"), std::string::npos) << first.out;
    // Four collections of two files with 30 rows each, all new.
    EXPECT_EQ(CountMatches(first.out, R"(\.\.\. 30 ins, 0 upd, 0 unch, 0 del\n)"), 8) << first.out;
    EXPECT_EQ(db.Value("SELECT count(*) FROM lantmateriet.addresses"), "60");
    EXPECT_EQ(db.Value("SELECT count(*) FROM lantmateriet.buildings"), "60");
    EXPECT_EQ(db.Value("SELECT count(*) FROM lantmateriet.properties"), "60");
    EXPECT_EQ(db.Value("SELECT count(*) FROM lantmateriet.placenames"), "60");
    EXPECT_EQ(db.Value("SELECT count(*) FROM lantmateriet.kommuner"), "2");
    // The county and the country that both files hold are stored once.
    EXPECT_EQ(db.Value("SELECT count(*) FROM lantmateriet.lan"), "1");
    EXPECT_EQ(db.Value("SELECT count(*) FROM lantmateriet.rike"), "1");
    EXPECT_EQ(db.Value("SELECT count(*) FROM lantmateriet.addresses_changelog WHERE operation = "
                       "'INSERT' AND changed_by = 'lantmateriet_sync'"),
              "60");

    auto again = testsupport::RunDorvelanth(args, o);
    ASSERT_EQ(again.exit_code, 0) << again.err << again.out;
    EXPECT_EQ(CountMatches(again.out, R"(\.\.\. 0 ins, 0 upd, 30 unch, 0 del\n)"), 8) << again.out;
    EXPECT_EQ(db.Value("SELECT count(*) FROM lantmateriet.addresses WHERE deleted_at IS NULL"),
              "60");
  }
}

// A file that fails to import is reported in its own line; the others are imported and summed,
// the failure is counted, and the command ends with exit status 1 once the summary is out.
// Credentials come from the flags of `sync` alone.
TEST(LantmaterietImport, AFailedFileIsReportedAndTheOthersCount) {
  TempDir dir;
  testsupport::LmDemoCatalogue demo(dir.Path(), {"--kommuner", "0114,0180,1480", "--rows", "30"});
  ASSERT_EQ(demo.Generated().exit_code, 0) << demo.Generated().err;
  ASSERT_FALSE(demo.Port().empty());
  // A cached GeoPackage whose layer lacks its columns: served from the cache (it holds the
  // layer), refused by the importer.
  const std::filesystem::path broken = dir.Path() / "cache/byggnader/byggnader_kn0180.gpkg";
  std::filesystem::create_directories(broken.parent_path());
  {
    testsupport::GpkgFile g(broken);
    g.AddTable("byggnad", {{"fid", "INTEGER"}});
  }

  testsupport::PgDatabase db;
  auto o = demo.Options(dir.Path());
  o.env.erase("DORVELANTH_LANTMATERIET_USERNAME");
  o.env.erase("DORVELANTH_LANTMATERIET_PASSWORD");
  o.env["DORVELANTH_DATABASE_URL"] = db.Url();
  auto r = testsupport::RunDorvelanth(
      {"lantmateriet", "sync", "byggnader", "--username", "demo", "--password", "s3cret"}, o);
  ASSERT_EQ(r.exit_code, 1) << r.err << r.out;
  EXPECT_EQ(r.err, "Error: 1 of 3 imports failed\n");
  std::string rule;
  for (int i = 0; i < 50; ++i) rule += "\xE2\x94\x80";
  const std::regex tail(
      "\nImporting 3 files into database\\.\\.\\.\n"
      "\\[1/3\\] Importing byggnader_kn0114\\.gpkg\\.\\.\\. 30 ins, 0 upd, 0 unch, 0 del\n"
      "\\[2/3\\] Importing byggnader_kn0180\\.gpkg\\.\\.\\. ERROR: [^\n]+\n"
      "\\[3/3\\] Importing byggnader_kn1480\\.gpkg\\.\\.\\. 30 ins, 0 upd, 0 unch, 0 del\n"
      "\n" +
      rule +
      "\n"
      "Import complete in [0-9.]+(ms|s)\n"
      "  Total records: 60\n"
      "  Inserted:      60\n"
      "  Updated:       0\n"
      "  Unchanged:     0\n"
      "  Deleted:       0\n"
      "  Errors:        1\n$");
  EXPECT_TRUE(std::regex_search(r.out, tail)) << r.out;
  EXPECT_EQ(db.Value("SELECT count(*) FROM lantmateriet.buildings"), "60");

  // Once every file imports, no errors line.
  std::filesystem::remove(broken);
  auto again = testsupport::RunDorvelanth(
      {"lantmateriet", "sync", "byggnader", "--username", "demo", "--password", "s3cret"}, o);
  ASSERT_EQ(again.exit_code, 0) << again.err << again.out;
  EXPECT_NE(again.out.find("[2/3] Importing byggnader_kn0180.gpkg... 30 ins, 0 upd, 0 unch, 0 del\n"
                           "[3/3] Importing byggnader_kn1480.gpkg... 0 ins, 0 upd, 30 unch, 0 del\n"),
            std::string::npos)
      << again.out;
  EXPECT_NE(again.out.find("  Total records: 90\n  Inserted:      30\n  Updated:       0\n"
                           "  Unchanged:     60\n  Deleted:       0\n"),
            std::string::npos)
      << again.out;
  EXPECT_EQ(again.out.find("Errors:"), std::string::npos) << again.out;
}

}  // namespace
}  // namespace dv::cli
