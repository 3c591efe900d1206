// Large layers are read in parts side by side; what comes out must be what one plain scan
// gives: every row once, in row-id order, and the first faulty row's error.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <vector>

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

// Row ids from the lowest to the highest there are: the parts' bounds are worked out without
// overflowing, and every row still comes once, in order.
TEST(ReaderParts, RowIdsAcrossTheWholeRangeAreReadOnce) {
  TempDir dir;
  auto r = Addresses(dir, 30000,
                     "SELECT CASE k WHEN 1 THEN -9223372036854775807 WHEN 30000 THEN "
                     "9223372036854775807 ELSE k END, printf('key-%05d', k), k FROM n");
  std::vector<std::vector<std::int64_t>> parts(kScanParts);  // each filled by its own thread
  const Status scanned = r.ScanAddresses(
      Context::Background(), [&](std::size_t part, std::int64_t rowid, const Address&) {
        parts.at(part).push_back(rowid);
        return Status{};
      });
  ASSERT_TRUE(scanned.ok()) << scanned.error().Message();
  std::vector<std::int64_t> rowids;
  for (const auto& part : parts) rowids.insert(rowids.end(), part.begin(), part.end());
  ASSERT_EQ(rowids.size(), 30000u);
  EXPECT_TRUE(std::is_sorted(rowids.begin(), rowids.end()));
  EXPECT_EQ(std::adjacent_find(rowids.begin(), rowids.end()), rowids.end());
  EXPECT_EQ(rowids.front(), -9223372036854775807);
  EXPECT_EQ(rowids.back(), 9223372036854775807);
  EXPECT_EQ(parts.front().size(), 1u);  // read in parts, not as one small layer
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

// A scan gives what a read gives, part by part, with each row's row id; the rows of given row
// ids come back in the order asked, and a row id the layer lacks is an error.
TEST(ReaderParts, ScanGivesTheRowsOfAReadAndRowsComeBackByRowId) {
  TempDir dir;
  auto r = Addresses(dir, 45000,
                     "SELECT CASE WHEN k >= 40000 THEN 10000000 + k - 40000 ELSE k * 2 + k / 7 "
                     "END, printf('key-%05d', k), k FROM n");
  const auto rows = r.QueryAddresses(Context::Background());
  ASSERT_TRUE(rows.ok()) << rows.error().Message();
  std::vector<std::vector<std::pair<std::int64_t, Address>>> parts(kScanParts);
  const Status scanned = r.ScanAddresses(
      Context::Background(), [&](std::size_t part, std::int64_t rowid, const Address& row) {
        parts.at(part).emplace_back(rowid, row);
        return Status{};
      });
  ASSERT_TRUE(scanned.ok()) << scanned.error().Message();
  EXPECT_GT(std::count_if(parts.begin(), parts.end(), [](const auto& p) { return !p.empty(); }),
            1);
  std::size_t at = 0;
  for (const auto& part : parts) {
    for (const auto& [rowid, row] : part) {
      ASSERT_LT(at, rows->size());
      const Address& want = (*rows)[at++];
      ASSERT_EQ(rowid, want.fid) << at;  // fid is the row id here
      ASSERT_EQ(row.objekt_identitet, want.objekt_identitet) << at;
      ASSERT_EQ(row.postnummer, want.postnummer) << at;
    }
  }
  EXPECT_EQ(at, rows->size());

  const auto some = r.AddressesAt(Context::Background(), {10'000'002, 4, 2});
  ASSERT_TRUE(some.ok()) << some.error().Message();
  ASSERT_EQ(some->size(), 3u);
  EXPECT_EQ((*some)[0].objekt_identitet, "key-40002");
  EXPECT_EQ((*some)[1].objekt_identitet, "key-00002");  // 2 * 2 + 2 / 7
  EXPECT_EQ((*some)[2].objekt_identitet, "key-00001");
  const auto gone = r.AddressesAt(Context::Background(), {4, 3});
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().Message(),
            "belagenhetsadress: row 3 is gone (the file changed while it was read)");
}

// A scan stops at the first faulty row of the earliest part, and at a failure of the visitor.
TEST(ReaderParts, ScanReportsTheFirstFaultyRowAndTheVisitorsFailure) {
  TempDir dir;
  auto r = Addresses(dir, 30000,
                     "SELECT k, printf('key-%05d', k), CASE k WHEN 12000 THEN 'tolv' WHEN 29000 "
                     "THEN 'sist' ELSE k END FROM n");
  const auto keep = [](std::size_t, std::int64_t, const Address&) { return Status{}; };
  const Status bad = r.ScanAddresses(Context::Background(), keep);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(),
            "converting column index 13 (postnummer): value \"tolv\" is not an integer");
  const Status refused = r.ScanAddresses(
      Context::Background(), [](std::size_t, std::int64_t rowid, const Address&) -> Status {
        if (rowid == 7) return MakeError("refused 7");
        return {};
      });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message(), "refused 7");
}

}  // namespace
}  // namespace dv::lantmateriet::gpkg
