// `import` and `sync` refusing what they cannot run, before any file or database work: the
// argument counts, a batch size below 1, a file that is not there, a flag the sync commands do
// not have; and the help texts that name the open-data server.
#include <gtest/gtest.h>

#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace dv::cli {
namespace {

using testsupport::RunResult;
using testsupport::TempDir;

// A database nobody listens on: a command that got as far as a statement would fail there.
constexpr const char* kDeadDatabase =
    "postgres://nobody@127.0.0.1:1/none?sslmode=disable&connect_timeout=2";

RunResult Command(const TempDir& dir, const std::vector<std::string>& args) {
  testsupport::RunOptions opts = testsupport::IsolatedIn(dir.Str());
  opts.env["DORVELANTH_DATABASE_URL"] = kDeadDatabase;
  // Nothing may be fetched: the server this names refuses every connection.
  opts.env["DORVELANTH_SYNC_BASE_URL"] = "http://127.0.0.1:1";
  return testsupport::RunDorvelanth(args, opts);
}

TEST(BulkCommands, RefusedBeforeAnyFileOrDatabaseWork) {
  TempDir dir;
  const std::string file = dir.Write("scb.txt", "PeOrgNr\n1\n").string();
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"import", "scb"}, "Error: accepts 1 arg(s), received 0\n"},
      {{"import", "bolagsverket", file, "other"}, "Error: accepts 1 arg(s), received 2\n"},
      // The batch size is checked first: the file given does not even exist.
      {{"import", "scb", "/no/such/file", "-b", "0"},
       "Error: invalid --batch-size 0: must be at least 1\n"},
      {{"import", "bolagsverket", file, "--batch-size", "-5"},
       "Error: invalid --batch-size -5: must be at least 1\n"},
      {{"import", "scb", "/no/such/file"}, "Error: file not found: /no/such/file\n"},
      {{"import", "bolagsverket", (dir / "missing.csv").string()},
       "Error: file not found: " + (dir / "missing.csv").string() + "\n"},
      {{"sync", "scb", "--batch-size", "500"}, "Error: unknown flag: --batch-size\n"},
      {{"sync", "all", "-b", "500"}, "Error: unknown shorthand flag: 'b' in -b\n"},
  };
  for (const auto& c : cases) {
    const RunResult r = Command(dir, c.args);
    EXPECT_EQ(r.exit_code, 1) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.out, "") << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.err, c.err) << ::testing::PrintToString(c.args);
  }
  // Nothing was downloaded or created anywhere.
  EXPECT_EQ(testsupport::ListTree(dir.Path()), std::vector<std::string>{"scb.txt"});
}

TEST(BulkCommands, HelpNamesTheOpenDataServer) {
  TempDir dir;
  RunResult r = Command(dir, {"import", "bolagsverket", "--help"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(r.out.starts_with(
      "Import company data from Bolagsverket bulk CSV files.\n\nThe file should be a "
      "semicolon-delimited CSV with Bolagsverket company data.\nUse the bulk download from "
      "vardefulla-datamangder.bolagsverket.se\n\nUsage:\n  dorvelanth import bolagsverket <file> "
      "[flags]\n"))
      << r.out;
  EXPECT_NE(r.out.find("-b, --batch-size int   Number of records to process per batch (default "
                       "1000)\n"),
            std::string::npos)
      << r.out;
  r = Command(dir, {"sync", "bolagsverket", "-h"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(r.out.starts_with(
      "Download the latest Bolagsverket bulk file and import it.\n\nThis command:\n"
      "1. Downloads bolagsverket_bulkfil.zip from vardefulla-datamangder.bolagsverket.se\n"
      "2. Extracts the CSV file\n3. Imports the data into the database\n"
      "4. Optionally cleans up downloaded files\n"))
      << r.out;
  EXPECT_NE(r.out.find("--keep-files          Keep downloaded files after import\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("--output-dir string   Directory for downloaded files (default "
                       "\"/tmp/dorvelanth\")\n"),
            std::string::npos)
      << r.out;
  // A word after a group that names none of its commands prints the group's help.
  r = Command(dir, {"sync", "nothing"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(r.out.starts_with("Download bulk data files and import them into the database.\n"))
      << r.out;
  EXPECT_NE(r.out.find("  all          Sync all data sources\n"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace dv::cli
