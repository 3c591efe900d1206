// Rows whose geometry cannot be stored, in each importer and both modes: every such row is
// reported with its key and counted as an error, its stored row stays exactly as it was (no
// change, archive or NULL geometry), a new key with such a row is not inserted, and the rest
// of the file is imported, its soft deletion included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <tuple>

#include <fmt/format.h>

#include "support/capture.h"
#include "support/lm_import.h"

namespace dv::lantmateriet::importers {
namespace {

using importer::Stats;

using testsupport::ByteVec;
using testsupport::Gpb;
using testsupport::LmDb;
using testsupport::LmKind;
using testsupport::LmRow;
using testsupport::LmRows;
using testsupport::Value;

struct BadGeometry {
  std::string name;
  Value cell;
  std::string reason;  // the start of the reason the warning gives
};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

testsupport::RingXY Square(double x, double y) {
  return {{x, y}, {x + 10, y}, {x + 10, y + 10}, {x, y + 10}, {x, y}};
}

// The cases of a layer of points or of polygons.
std::vector<BadGeometry> Cases(bool polygons) {
  const ByteVec good = polygons ? Gpb(testsupport::WkbMultipolygon({{Square(670000, 6580000)}}))
                                : Gpb(testsupport::WkbPoint(670000, 6580000));
  std::vector<BadGeometry> out = {
      {"truncated", ByteVec(good.begin(), good.begin() + static_cast<long>(good.size() / 2)),
       polygons ? "WKB data too short" : "GPB data too short"},
      {"random bytes", ByteVec{0x13, 0x37, 0xc0, 0xde, 0x00, 0xff, 0x42, 0x99, 0x01, 0x02, 0x03},
       "invalid GPB magic bytes"},
      {"text", std::string("POINT(670000 6580000) and then some"), "invalid GPB magic bytes"},
  };
  if (polygons) {
    out.push_back({"NaN corner",
                   Gpb(testsupport::WkbMultipolygon({{Square(670000, kNaN)}})),
                   "coordinate (670000, nan) is not a finite number"});
    out.push_back({"absurd corner",
                   Gpb(testsupport::WkbMultipolygon({{Square(670000, 6.58e13)}})),
                   "coordinate (670000, 65800000000000) lies far outside the area of SRS 3006"});
    out.push_back({"ring of two points",
                   Gpb(testsupport::WkbMultipolygon({{{{670000, 6580000}, {670010, 6580000}}}})),
                   "ring 1 of polygon 1 has 2 points, fewer than the 4 a ring needs"});
    out.push_back({"open ring",
                   Gpb(testsupport::WkbMultipolygon(
                       {{{{670000, 6580000}, {670010, 6580000}, {670010, 6580010},
                          {670000, 6580010}}}})),
                   "ring 1 of polygon 1 is not closed"});
    out.push_back({"point in a polygon layer", Gpb(testsupport::WkbPoint(670000, 6580000)),
                   "expected Polygon (3) or MultiPolygon (6), got type 1"});
  } else {
    out.push_back({"NaN point", Gpb(testsupport::WkbPoint(kNaN, 6580000)),
                   "coordinate (nan, 6580000) is not a finite number"});
    out.push_back({"absurd point", Gpb(testsupport::WkbPoint(670000, -6.58e15)),
                   "coordinate (670000, -6580000000000000) lies far outside the area of SRS 3006"});
    out.push_back({"infinite point",
                   Gpb(testsupport::WkbPoint(std::numeric_limits<double>::infinity(), 1)),
                   "coordinate (inf, 1) is not a finite number"});
    out.push_back({"polygon in a point layer",
                   Gpb(testsupport::WkbMultipolygon({{Square(670000, 6580000)}})),
                   "expected Point (type 1), got type 6"});
  }
  return out;
}

class BadRows : public ::testing::TestWithParam<std::tuple<const LmKind*, bool>> {
 protected:
  const LmKind& Kind() const { return *std::get<0>(GetParam()); }
  bool Fast() const { return std::get<1>(GetParam()); }

  Result<Stats> Import(const std::vector<LmRow>& rows) {
    return Kind().run(t_.pool, Fast(), Context(), t_.Write(Kind(), rows), nullptr);
  }
  std::string IsKey(int k) const {
    return fmt::format("{} = '{}'", Kind().key_sql, Kind().key(k));
  }
  // Everything stored of key k's active row.
  std::string Stored(int k) const {
    return t_.db.Value(fmt::format(
        "SELECT concat_ws('/', id, content_hash, ST_AsText(geom), updated_at, source_file) FROM "
        "{} WHERE deleted_at IS NULL AND {}",
        Kind().table, IsKey(k)));
  }
  long long N(const std::string& sql) const { return t_.Number(sql); }
  long long Writes() const {
    long long n = N(fmt::format("SELECT count(*) FROM {}", Kind().changelog));
    if (!Kind().archive.empty()) n += N(fmt::format("SELECT count(*) FROM {}", Kind().archive));
    return n;
  }

  LmDb t_;
};

TEST_P(BadRows, RowWithUnusableGeometryIsReportedAndLeavesItsStoredRowAlone) {
  ASSERT_TRUE(Import(LmRows(1, 5)).ok());
  const std::string stored = Stored(2);
  ASSERT_FALSE(stored.empty());
  int round = 0;
  for (const auto& c : Cases(Kind().polygons)) {
    SCOPED_TRACE(c.name);
    ++round;
    // Key 2's row and the new key 6's row are bad; key 3 changes in every round.
    auto rows = LmRows(1, 5);
    rows[1].cells = {{Kind().geom_cell, c.cell}};
    rows[2].variant = round;
    rows.push_back({6, 0, true, {{Kind().geom_cell, c.cell}}});
    const long long writes = Writes();
    testsupport::StdoutCapture out;
    auto r = Import(rows);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    EXPECT_EQ(r->total_records, 6);
    EXPECT_EQ(r->errors, 2);
    EXPECT_EQ(r->inserted, 0);
    EXPECT_EQ(r->updated, 1);
    EXPECT_EQ(r->unchanged, 3);
    EXPECT_EQ(r->deleted, 0);
    EXPECT_EQ(Stored(2), stored);
    EXPECT_EQ(N(fmt::format("SELECT count(*) FROM {} WHERE {}", Kind().table, IsKey(6))), 0);
    // Only key 3's update was written.
    EXPECT_EQ(Writes(), writes + 1);
    for (int k : {2, 6}) {
      EXPECT_NE(out.Str().find(fmt::format("skipping record {}", Kind().key(k))), std::string::npos)
          << out.Str();
    }
    EXPECT_NE(out.Str().find(": unusable geometry: " + c.reason), std::string::npos) << out.Str();
  }
  // The soft deletion still runs: key 5 is gone from the file, key 2 (bad again) is kept.
  auto rows = LmRows(1, 4);
  rows[1].cells = {{Kind().geom_cell, Cases(Kind().polygons).front().cell}};
  rows[2].variant = round;
  auto r = Import(rows);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->errors, 1);
  EXPECT_EQ(r->deleted, 1);
  EXPECT_EQ(Stored(2), stored);
  EXPECT_TRUE(Stored(5).empty());
}

// One bad row among many, in the middle of a batch, on the first import: the rest of the file
// is imported in full.
TEST_P(BadRows, OneBadRowDoesNotFailTheFile) {
  const int total = Kind().batch_size + 10;
  auto rows = LmRows(1, total);
  // A polygon ring of two points; a point that is no number.
  const auto cases = Cases(Kind().polygons);
  const auto bad = std::find_if(cases.begin(), cases.end(), [&](const BadGeometry& c) {
    return c.name == (Kind().polygons ? "ring of two points" : "NaN point");
  });
  ASSERT_NE(bad, cases.end());
  rows[Kind().batch_size / 2].cells = {{Kind().geom_cell, bad->cell}};
  auto r = Import(rows);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->total_records, total);
  EXPECT_EQ(r->inserted, total - 1);
  EXPECT_EQ(r->errors, 1);
  EXPECT_EQ(N(fmt::format("SELECT count(*) FROM {} WHERE deleted_at IS NULL", Kind().table)),
            total - 1);
}

INSTANTIATE_TEST_SUITE_P(Importers, BadRows, testsupport::LmKindsAndModes(),
                         testsupport::LmKindAndModeName);

}  // namespace
}  // namespace dv::lantmateriet::importers
