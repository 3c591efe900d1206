// The README's sample run without the database: the generated sample data published by the
// demo catalogue (tools/lmsample/serve.py) and fetched by `lantmateriet sync-all`.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/lm_demo.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace dv::cli {
namespace {

using testsupport::TempDir;
namespace fs = std::filesystem;

TEST(SampleRun, DemoCatalogueServesTheGeneratedData) {
  TempDir dir;
  testsupport::LmDemoCatalogue demo(dir.Path(), {"--kommuner", "0114,0180,1480", "--rows", "20"},
                                    {"--page-size", "2"});
  ASSERT_EQ(demo.Generated().exit_code, 0) << demo.Generated().err;
  ASSERT_FALSE(demo.Port().empty());
  auto o = demo.Options(dir.Path(), "wrong");

  // The demo host checks the credentials like the real one.
  auto refused = testsupport::RunDorvelanth(
      {"lantmateriet", "sync", "ortnamn", "--download-only", "--kommun", "0114"}, o);
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err, "Error: 1 of 1 downloads failed\n");
  EXPECT_NE(refused.out.find("ERROR: authentication failed (401): check credentials\n"),
            std::string::npos)
      << refused.out;

  o = demo.Options(dir.Path());
  auto all = testsupport::RunDorvelanth(
      {"lantmateriet", "sync-all", "--download-only", "--workers", "2"}, o);
  ASSERT_EQ(all.exit_code, 0) << all.err << all.out;
  EXPECT_EQ(all.out.find("Error syncing"), std::string::npos) << all.out;
  for (const char* c :
       {"belagenhetsadresser", "byggnader", "fastighetsindelning", "ortnamn", "kommun-lan-rike"}) {
    for (const char* k : {"0114", "0180", "1480"}) {
      const fs::path gpkg = dir / "cache" / c / (std::string(c) + "_kn" + k + ".gpkg");
      // The same bytes the generator wrote, under the cache's own name.
      EXPECT_EQ(testsupport::ReadFile(gpkg),
                testsupport::ReadFile(dir / "data" / c / gpkg.filename()))
          << gpkg;
    }
  }

  auto status = testsupport::RunDorvelanth({"lantmateriet", "status"}, o);
  EXPECT_EQ(status.exit_code, 0) << status.err;
  EXPECT_NE(status.out.find("  - byggnader: Byggnader\n"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("  kommun-lan-rike: 3 cached files\n"), std::string::npos)
      << status.out;
}

}  // namespace
}  // namespace dv::cli
