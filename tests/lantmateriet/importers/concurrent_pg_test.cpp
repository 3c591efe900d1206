// Two imports of one municipality's file at once, in each importer and both modes: the second
// waits (and says so) until the first is done, then finds everything unchanged; the stored
// rows, change rows and archive are those of one import. And duplicated place names that such
// runs once left are repaired by the next import.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <tuple>

#include <fmt/format.h>

#include "lantmateriet/importers/importers.h"
#include "support/capture.h"
#include "support/lm_import.h"

namespace dv::lantmateriet::importers {
namespace {

using importer::Stats;

using testsupport::LmDb;
using testsupport::LmKind;
using testsupport::LmRows;

// Waits (up to 20 s) until a session of the database waits for an advisory lock.
bool WaitForAdvisoryWait(const testsupport::PgDatabase& db) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    if (db.Value("SELECT count(*) FROM pg_locks l JOIN pg_database d ON d.oid = l.database "
                 "WHERE d.datname = current_database() AND l.locktype = 'advisory' AND NOT "
                 "l.granted") != "0") {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

class Concurrent : public ::testing::TestWithParam<std::tuple<const LmKind*, bool>> {
 protected:
  const LmKind& Kind() const { return *std::get<0>(GetParam()); }
  bool Fast() const { return std::get<1>(GetParam()); }
  long long N(const std::string& sql) const { return t_.Number(sql); }

  LmDb t_;
};

TEST_P(Concurrent, TwoRunsOfOneMunicipalityTakeTurns) {
  const int total = 2 * Kind().batch_size + 3;
  const std::string path = t_.Write(Kind(), LmRows(1, total));
  // The test holds the table, so that the first run stops at its first lookup, with its lock
  // taken; the second must then wait for that lock, not for the table.
  auto holder = t_.pool.Acquire(Context());
  ASSERT_TRUE(holder.ok());
  auto hold = holder->Begin(Context());
  ASSERT_TRUE(hold.ok());
  ASSERT_TRUE(
      hold->Exec(Context(), fmt::format("LOCK TABLE {} IN ACCESS EXCLUSIVE MODE", Kind().table))
          .ok());

  testsupport::StdoutCapture out;
  Result<Stats> first = MakeError("not run"), second = MakeError("not run");
  std::thread a([&] { first = Kind().run(t_.pool, Fast(), Context(), path, nullptr); });
  const bool a_blocked = testsupport::WaitForLockWait(t_.db);
  std::thread b([&] { second = Kind().run(t_.pool, Fast(), Context(), path, nullptr); });
  const bool b_waits = WaitForAdvisoryWait(t_.db);
  ASSERT_TRUE(hold->Rollback().ok());
  a.join();
  b.join();
  EXPECT_TRUE(a_blocked);
  EXPECT_TRUE(b_waits);
  ASSERT_TRUE(first.ok()) << first.error().Message();
  ASSERT_TRUE(second.ok()) << second.error().Message();
  EXPECT_EQ(first->inserted, total);
  EXPECT_EQ(second->inserted, 0);
  EXPECT_EQ(second->unchanged, total);
  EXPECT_EQ(second->updated + second->deleted, 0);
  EXPECT_NE(out.Str().find(fmt::format("Waiting for another run importing {} kommunkod \"0180\" "
                                       "to finish\n",
                                       Kind().table)),
            std::string::npos)
      << out.Str();

  // One active row per key, and the change rows and archive of a single import.
  EXPECT_EQ(N(fmt::format("SELECT count(*) FROM {} WHERE deleted_at IS NULL", Kind().table)),
            total);
  EXPECT_EQ(N(fmt::format("SELECT count(DISTINCT {}) FROM {} WHERE deleted_at IS NULL",
                          Kind().key_sql, Kind().table)),
            total);
  EXPECT_EQ(N(fmt::format("SELECT count(*) FROM {} WHERE operation <> 'INSERT'", Kind().changelog)),
            0);
  if (!Kind().archive.empty()) {
    EXPECT_EQ(N(fmt::format("SELECT count(*) FROM {}", Kind().archive)), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Importers, Concurrent, testsupport::LmKindsAndModes(),
                         testsupport::LmKindAndModeName);

// Place names duplicated by runs that once wrote side by side (two active rows of one key)
// are repaired by the next import of the file: the extra row is soft-deleted with a DELETE
// change row, the other stays, and the run after finds nothing to do.
TEST(PlaceNameRepair, DuplicatedActiveRowsAreSoftDeleted) {
  LmDb t;
  const auto path = t.dir / "ortnamn_kn0180.gpkg";
  testsupport::WriteLmFile(path, testsupport::LmLayer::kPlaceName, LmRows(1, 4));
  auto imp = NewPlaceNameImporter(t.pool);
  ASSERT_TRUE(imp.ImportFile(Context(), path.string()).ok());
  t.db.Exec("CREATE TEMP TABLE dup AS SELECT * FROM lantmateriet.placenames "
            "WHERE lopnummer IN (2, 3); UPDATE dup SET id = id + 1000; "
            "INSERT INTO lantmateriet.placenames SELECT * FROM dup");
  ASSERT_EQ(t.Number("SELECT count(*) FROM lantmateriet.placenames WHERE deleted_at IS NULL"), 6);

  auto r = imp.ImportFile(Context(), path.string());
  testsupport::ExpectCounts(r, 4, 0, 0, 4, 2);
  EXPECT_EQ(t.db.Rows("SELECT lopnummer, count(*) FROM lantmateriet.placenames WHERE deleted_at "
                      "IS NULL GROUP BY lopnummer ORDER BY lopnummer"),
            (std::vector<std::vector<std::string>>{{"1", "1"}, {"2", "1"}, {"3", "1"}, {"4", "1"}}));
  EXPECT_EQ(t.db.Value("SELECT string_agg(natural_key, ',' ORDER BY natural_key) FROM "
                       "lantmateriet.placenames_changelog WHERE operation = 'DELETE'"),
            "2,3");
  testsupport::ExpectCounts(imp.ImportFile(Context(), path.string()), 4, 0, 0, 4, 0);
}

}  // namespace
}  // namespace dv::lantmateriet::importers
