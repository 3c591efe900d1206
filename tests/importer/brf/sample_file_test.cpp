// The bundled synthetic seed file (tools/brfsample) is what its generator writes, and reads back
// through the program's own seed-file reader.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "importer/brf/importer.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace dv::importer::brf {
namespace {

// Runs the Python generator with fixed arguments into a temporary directory and compares its
// output byte for byte with the bundled CSV. The bundled text then goes through ParseSeedFile, so
// a change to either the generator or the reader's rules shows up here.
const std::string kDir = std::string(DV_TEST_SOURCE_DIR) + "/tools/brfsample/";

TEST(BrfSampleFile, TheBundledFileIsTheGeneratorsAndReadsBack) {
  testsupport::TempDir dir;
  const std::string made = (dir / "made.csv").string();
  auto g = testsupport::RunProcess(
      {"python3", kDir + "generate.py", "--out", made, "--rows", "30", "--seed", "11"});
  ASSERT_EQ(g.exit_code, 0) << g.err;
  const std::string bundled = testsupport::ReadFile(kDir + "brf_sample.csv");
  EXPECT_EQ(testsupport::ReadFile(made), bundled);

  auto seed = ParseSeedFile(bundled);
  ASSERT_TRUE(seed.ok()) << seed.error().Message();
  ASSERT_EQ(seed->records.size(), 30u);
  // The generator was asked for 30 rows and all 30 were read, so the skipped row is one more that
  // the reader turns down.
  EXPECT_EQ(seed->skipped, 1);
  std::set<std::string> keys;
  int positioned = 0;
  int inactive = 0;
  for (const auto& r : seed->records) {
    keys.insert(r.org_nr12);
    EXPECT_EQ(r.municipality_code.size(), 4u) << r.org_nr10;
    // Latitude 0 means no position: it lies outside the accepted range of 55 to 70.
    positioned += r.latitude != 0;
    inactive += !r.is_active;
  }
  EXPECT_EQ(keys.size(), 30u);
  EXPECT_GT(positioned, 0);
  EXPECT_LT(positioned, 30);
  EXPECT_GT(inactive, 0);
}

}  // namespace
}  // namespace dv::importer::brf
