// The README's sample run without the database: the generated sample data published by the
// demo catalogue (tools/lmsample/serve.py) and fetched by `lantmateriet sync-all`.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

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

// Waits for the server to write its port file.
std::string wait_for_port(const fs::path& file) {
  for (int i = 0; i < 400; ++i) {
    const std::string text = testsupport::read_file(file);
    if (!text.empty() && text.back() == '\n') return text.substr(0, text.size() - 1);
    std::this_thread::sleep_for(25ms);
  }
  return "";
}

TEST(SampleRun, DemoCatalogueServesTheGeneratedData) {
  TempDir dir;
  auto gen =
      testsupport::run_process({"python3", kTools + "generate.py", "--out", (dir / "data").string(),
                                "--kommuner", "0114,0180,1480", "--rows", "20", "--zip"});
  ASSERT_EQ(gen.exit_code, 0) << gen.err;

  Child server({"python3", kTools + "serve.py", "--data", (dir / "data").string(), "--username",
                "demo", "--password", "s3cret", "--page-size", "2", "--port-file",
                (dir / "port").string()});
  const std::string port = wait_for_port(dir / "port");
  ASSERT_FALSE(port.empty());

  RunOptions o;
  o.cwd = dir.str();
  o.clean_env = true;
  o.env["DORVELANTH_LANTMATERIET_STAC_URL"] = "http://127.0.0.1:" + port + "/stac-vektor/v1";
  o.env["DORVELANTH_LANTMATERIET_DOWNLOAD_DIR"] = (dir / "cache").string();
  o.env["DORVELANTH_LANTMATERIET_USERNAME"] = "demo";
  o.env["DORVELANTH_LANTMATERIET_PASSWORD"] = "wrong";

  // The demo host checks the credentials like the real one.
  auto refused = testsupport::run_dorvelanth(
      {"lantmateriet", "sync", "ortnamn", "--download-only", "--kommun", "0114"}, o);
  EXPECT_EQ(refused.exit_code, 0) << refused.err;
  EXPECT_NE(refused.out.find("ERROR: authentication failed (401): check credentials\n"),
            std::string::npos)
      << refused.out;

  o.env["DORVELANTH_LANTMATERIET_PASSWORD"] = "s3cret";
  auto all = testsupport::run_dorvelanth(
      {"lantmateriet", "sync-all", "--download-only", "--workers", "2"}, o);
  ASSERT_EQ(all.exit_code, 0) << all.err << all.out;
  EXPECT_EQ(all.out.find("Error syncing"), std::string::npos) << all.out;
  for (const char* c :
       {"belagenhetsadresser", "byggnader", "fastighetsindelning", "ortnamn", "kommun-lan-rike"}) {
    for (const char* k : {"0114", "0180", "1480"}) {
      const fs::path gpkg = dir / "cache" / c / (std::string(c) + "_kn" + k + ".gpkg");
      // The same bytes the generator wrote, under the cache's own name.
      EXPECT_EQ(testsupport::read_file(gpkg),
                testsupport::read_file(dir / "data" / c / gpkg.filename()))
          << gpkg;
    }
  }

  auto status = testsupport::run_dorvelanth({"lantmateriet", "status"}, o);
  EXPECT_EQ(status.exit_code, 0) << status.err;
  EXPECT_NE(status.out.find("  - byggnader: Byggnader\n"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("  kommun-lan-rike: 3 cached files\n"), std::string::npos)
      << status.out;
}

}  // namespace
}  // namespace dv::cli
