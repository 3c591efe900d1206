// Large layers are read in parts side by side; what comes out must be what one plain scan
// gives: every row once, in row-id order, and the first faulty row's error.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "lantmateriet/gpkg/reader.h"
#include "support/gpkg_writer.h"
#include "support/temp_dir.h"

namespace dv::lantmateriet::gpkg {
namespace {

using namespace testsupport;

// An address layer of `rows` rows made by one SQL statement (fid, key and postal code from
// `select`, over n(k) = 1..rows), as the reader opens it.
Reader Addresses(const TempDir& dir, int rows, const std::string& select) {
  const auto path = dir / "a.gpkg";
  {
    GpkgFile f(path);
    f.AddTable("belagenhetsadress", AddressColumns());
    f.Exec(fmt::format(
        "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < {}) "
        "INSERT INTO belagenhetsadress (fid, belagenhetsadress_objektidentitet, postnummer) {}",
        rows, select));
  }
  return Reader::Open(path.string()).value();
}

TEST(ReaderParts, LargeLayerGivesEveryRowOnceInRowIdOrder) {
  TempDir dir;
  // Row ids with gaps and a stretch far above the rest, so the parts are uneven.
  auto r = Addresses(dir, 45000,
                     "SELECT CASE WHEN k >= 40000 THEN 10000000 + k - 40000 ELSE k * 2 + k / 7 "
                     "END, printf('key-%05d', k), k FROM n");
  auto rows = r.QueryAddresses(Context::Background());
  ASSERT_TRUE(rows.ok()) << rows.error().Message();
  ASSERT_EQ(rows->size(), 45000u);
  for (std::size_t i = 1; i < rows->size(); ++i) {
    ASSERT_LT((*rows)[i - 1].fid, (*rows)[i].fid) << i;
  }
  for (std::size_t i = 0; i < rows->size(); ++i) {
    ASSERT_EQ((*rows)[i].postnummer, static_cast<std::int64_t>(i + 1)) << i;
  }
  EXPECT_EQ(rows->front().objekt_identitet, "key-00001");
  EXPECT_EQ(rows->back().objekt_identitet, "key-45000");
  EXPECT_EQ((*rows)[39999].fid, 10'000'000);
}

TEST(ReaderParts, FirstFaultyRowIsReported) {
  TempDir dir;
  auto r = Addresses(dir, 30000,
                     "SELECT k, printf('key-%05d', k), CASE k WHEN 12000 THEN 'tolv' WHEN 29000 "
                     "THEN 'sist' ELSE k END FROM n");
  auto rows = r.QueryAddresses(Context::Background());
  ASSERT_FALSE(rows.ok());
  EXPECT_EQ(rows.error().Message(),
            "converting column index 13 (postnummer): value \"tolv\" is not an integer");
}

}  // namespace
}  // namespace dv::lantmateriet::gpkg
