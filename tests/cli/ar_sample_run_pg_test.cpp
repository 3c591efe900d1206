// The README's annual-report sample run: synthetic bulk archives (tools/arsample/generate.py)
// published by the loopback bucket (tools/arsample/serve.py), downloaded, parsed and summed up.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/pg.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace dv::cli {
namespace {

// Drives the command-line program through a whole sample run: one script generates bulk archives,
// a second serves them, and the program downloads, parses and reports on them in a fresh storage
// directory and database. The steps share that state, so their order is fixed: parse works on what
// download stored, and status counts what both left behind. The expected totals come from 3 weeks
// times 4 reports, which gives 12.
const std::string kTools = std::string(DV_TEST_SOURCE_DIR) + "/tools/arsample/";

TEST(ArSampleRun, DownloadParseAndStatusAgainstTheSampleBucket) {
  // Locals are destroyed in reverse order, so the server goes before the directory it serves from.
  testsupport::TempDir dir;
  testsupport::PgDatabase db;
  const auto gen = testsupport::RunProcess({"python3", kTools + "generate.py", "bucket", "--out",
                                            (dir / "bucket").string(), "--weeks", "3",
                                            "--reports-per-archive", "4"});
  ASSERT_EQ(gen.exit_code, 0) << gen.err;
  testsupport::Child server({"python3", kTools + "serve.py", "--data", (dir / "bucket").string(),
                             "--port-file", (dir / "port").string(), "--page-size", "2"});
  std::string port;
  // Waits about 10 s at most (400 polls of 25 ms). The port counts only once its closing newline
  // is there, so a half-written file is not taken for a shorter number.
  for (int i = 0; i < 400 && port.empty(); ++i) {
    const std::string text = testsupport::ReadFile(dir / "port");
    if (!text.empty() && text.back() == '\n') port = text.substr(0, text.size() - 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_FALSE(port.empty());

  auto opts = testsupport::IsolatedIn(dir.Str());
  opts.env["DORVELANTH_DATABASE_URL"] = db.Url();
  opts.env["DORVELANTH_ARSREDOVISNING_BUCKET_URL"] =
      "http://127.0.0.1:" + port + "/arsredovisningar-bulkfiler";
  opts.env["DORVELANTH_ARSREDOVISNING_STORAGE_DIR"] = (dir / "store").string();

  auto r = testsupport::RunDorvelanth({"arsredovisning", "download", "--workers", "2"}, opts);
  ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
  r = testsupport::RunDorvelanth({"arsredovisning", "parse", "--workers", "2"}, opts);
  ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
  EXPECT_NE(r.out.find("Found 12 files to parse (using 2 workers)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  Total:      12\n  Parsed:     12 (annual reports)\n"),
            std::string::npos)
      << r.out;
  // DISTINCT makes 12 mean twelve different organisations, each with revenue and the year 2023.
  EXPECT_EQ(db.Value("SELECT count(DISTINCT org_nr) FROM bolagsverket.arsredovisning_parsed "
                     "WHERE revenue IS NOT NULL AND fiscal_year = '2023'"),
            "12");
  r = testsupport::RunDorvelanth({"arsredovisning", "status"}, opts);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("  Available:       3 zip files\n  Tracked:         3 zip files\n"
                       "  Remaining:       0 zip files\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("By Year:\n  2024: 3 batches (12 reports, 0 empty)\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  Parsed:          12\n"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace dv::cli
