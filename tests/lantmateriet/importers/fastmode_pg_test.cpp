// Fast mode's session settings govern one file's connection and nothing else: after an
// import, a failed one or a cancelled one, every pooled connection has the settings it had
// before.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "lantmateriet/importers/importers.h"
#include "lantmateriet/importers/tables.h"
#include "support/lm_import.h"

namespace dv::lantmateriet::importers {
namespace {

using importer::Stats;

using testsupport::LmDb;
using testsupport::LmKind;
using testsupport::LmRow;

const char* const kSettings =
    "SELECT current_setting('synchronous_commit') || ' ' || current_setting('work_mem') || ' ' "
    "|| current_setting('maintenance_work_mem') || ' ' || "
    "current_setting('max_parallel_maintenance_workers') || ' ' || "
    "current_setting('session_replication_role')";

// The settings of every connection the pool holds (each in a transaction of its own, so that
// each one is looked at), as one text per connection.
std::string SettingsOn(database::Pool& pool) {
  const int open = std::max(1, pool.Stats().open);
  std::vector<database::Tx> held;
  std::string out;
  for (int i = 0; i < open; ++i) {
    auto tx = pool.Begin(Context());
    if (!tx.ok()) return tx.error().Message();
    auto v = tx->QueryValue<std::string>(Context(), kSettings);
    out += (v.ok() ? *v : v.error().Message()) + ";";
    held.push_back(std::move(tx).value());
  }
  // All alike: one of them stands for all.
  return out.substr(0, out.find(';') + 1) == out.substr(out.size() - out.find(';') - 1)
             ? out.substr(0, out.find(';'))
             : out;
}

// The indexes of a table and its change log, by name with their definitions.
std::string IndexesOf(const testsupport::PgDatabase& db, const LmKind& kind) {
  return db.Value(fmt::format(
      "SELECT string_agg(indexname || ': ' || indexdef, E'\\n' ORDER BY indexname) FROM "
      "pg_indexes WHERE schemaname || '.' || tablename IN ('{}', '{}')",
      kind.table, kind.changelog));
}

class FastModeSettings : public ::testing::TestWithParam<const LmKind*> {
 protected:
  LmDb t_;
  std::string Write(const std::vector<LmRow>& rows) {
    const auto path = t_.dir / fmt::format("f{}", ++files_) / GetParam()->file;
    std::filesystem::create_directories(path.parent_path());
    testsupport::WriteLmFile(path, GetParam()->layer, rows);
    return path.string();
  }
  int files_ = 0;
};

TEST_P(FastModeSettings, AreResetAfterEveryWayOut) {
  const LmKind& kind = *GetParam();
  const std::string before = SettingsOn(t_.pool);
  ASSERT_EQ(before.rfind(" origin"), before.size() - 7) << before;
  // Fast mode's dropped indexes come back as they were, on every way out too.
  const std::string indexes = IndexesOf(t_.db, kind);
  // More than one pooled connection to look at.
  ASSERT_EQ(SettingsOn(t_.pool), before);

  // A successful import.
  ASSERT_TRUE(kind.run(t_.pool, true, Context(), Write(testsupport::LmRows(1, 3)), nullptr).ok());
  EXPECT_EQ(SettingsOn(t_.pool), before);
  EXPECT_EQ(IndexesOf(t_.db, kind), indexes);

  // A failing one.
  auto bad = testsupport::LmRows(1, 3, 1);
  bad[1].cells = {{kind.long_cell, kind.long_value}};
  EXPECT_FALSE(kind.run(t_.pool, true, Context(), Write(bad), nullptr).ok());
  EXPECT_EQ(SettingsOn(t_.pool), before);
  EXPECT_EQ(IndexesOf(t_.db, kind), indexes);

  // A cancelled one, interrupted while it waits for a row the test holds.
  LmDb* db = &t_;
  auto holder_pool = database::Pool::Open(db->db.Url(), {}).value();
  auto holder = holder_pool.Acquire(Context()).value();
  auto hold = holder.Begin(Context()).value();
  ASSERT_TRUE(hold.Exec(Context(), fmt::format("SELECT id FROM {} WHERE {} = '{}' FOR UPDATE",
                                               kind.table, kind.key_sql, kind.key(2)))
                  .ok());
  auto [ctx, cancel] = Context().WithCancel();
  const std::string path = Write(testsupport::LmRows(1, 3, 2));
  Result<Stats> r = MakeError("not run");
  std::thread run([&, &ctx = ctx] { r = kind.run(t_.pool, true, ctx, path, nullptr); });
  const bool blocked = testsupport::WaitForLockWait(t_.db);
  cancel();
  run.join();
  ASSERT_TRUE(blocked);
  ASSERT_TRUE(hold.Rollback().ok());
  EXPECT_TRUE(r.error().Is(ErrorKind::kCanceled)) << r.error().Message();
  EXPECT_EQ(SettingsOn(t_.pool), before);
  EXPECT_EQ(IndexesOf(t_.db, kind), indexes);
}

// The indexes a bulk load of addresses, buildings or properties drops are every index of the
// table and its change log but the primary and unique keys, by their real names, and made
// again by their statements they are exactly what the migrations made.
TEST(FastModeIndexes, AreEveryIndexButTheKeysAndComeBackAsMade) {
  LmDb t;
  const struct {
    const sync::TableSql* table;
    const LmKind* kind;
  } cases[] = {{&AddressTable(), &testsupport::LmAddressKind()},
               {&BuildingTable(), &testsupport::LmBuildingKind()},
               {&PropertyTable(), &testsupport::LmPropertyKind()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind->name);
    const std::string before = IndexesOf(t.db, *c.kind);
    ASSERT_FALSE(c.table->Desc().fast.indexes.empty());
    for (const std::string& drop : c.table->DropIndexes()) t.db.Exec(drop);
    EXPECT_EQ(t.db.Value(fmt::format(
                  "SELECT string_agg(indexname, ' ' ORDER BY indexname) FROM pg_indexes WHERE "
                  "schemaname || '.' || tablename IN ('{}', '{}')",
                  c.kind->table, c.kind->changelog)),
              fmt::format("{0}_changelog_pkey {0}_objekt_identitet_key {0}_pkey",
                          c.kind->table.substr(c.kind->table.find('.') + 1)));
    for (const sync::Index& index : c.table->Desc().fast.indexes) {
      t.db.Exec(std::string(index.create));
    }
    EXPECT_EQ(IndexesOf(t.db, *c.kind), before);
  }
}

INSTANTIATE_TEST_SUITE_P(Importers, FastModeSettings,
                         ::testing::Values(&testsupport::LmAddressKind(),
                                           &testsupport::LmBuildingKind(),
                                           &testsupport::LmPropertyKind(),
                                           &testsupport::LmPlacenameKind()),
                         [](const auto& info) { return info.param->name; });

// A pool of one connection serves a whole file in either mode.
TEST_P(FastModeSettings, OneConnectionIsEnough) {
  const LmKind& kind = *GetParam();
  const int b = kind.batch_size;
  LmDb one(1);
  int files = 0;
  auto run = [&](bool fast, int first, int count, int variant) {
    const auto path = one.dir / fmt::format("f{}", ++files) / kind.file;
    std::filesystem::create_directories(path.parent_path());
    testsupport::WriteLmFile(path, kind.layer, testsupport::LmRows(first, count, variant));
    return kind.run(one.pool, fast, Context(), path.string(), nullptr);
  };
  for (bool fast : {false, true}) {
    // (The second pass finds what the first left: key 1 comes back, the rest changes.)
    ASSERT_TRUE(run(fast, 1, 2 * b + 1, 0).ok());
    testsupport::ExpectCounts(run(fast, 2, 2 * b, fast ? 2 : 1), 2 * b, 0, 2 * b, 0, 1);
  }
}

TEST(FastModeSettings, AdministrativeUnitsResetTheReplicationRole) {
  LmDb t;
  const std::string before = SettingsOn(t.pool);
  const auto path = t.dir / "kommun_lan_rike_2025.gpkg";
  testsupport::WriteLmFile(path, {{testsupport::LmLayer::kMunicipality, {{1}}},
                                    {testsupport::LmLayer::kCounty, {{2}}},
                                    {testsupport::LmLayer::kCountry, {{3}}}});
  auto r = NewAdminBoundaryImporter(t.pool, {WithAdminBoundaryFastMode(true)})
               .ImportFile(Context(), path.string());
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->inserted, 3);
  EXPECT_EQ(SettingsOn(t.pool), before);
}

// A user that may not change the replication role: the file fails before anything is written.
TEST(FastModeSettings, RefusedSettingFailsTheFileUnwritten) {
  LmDb t;
  const std::string role = "lm_plain_" + t.db.Name();
  t.db.Exec("CREATE ROLE " + role + " LOGIN");
  std::string url = t.db.Url();
  url.replace(url.find("dorvelanth@"), 10, role);
  {
    auto pool = database::Pool::Open(url, {}).value();
    const auto path = t.dir / "ortnamn_kn0180.gpkg";
    testsupport::WriteLmFile(path, testsupport::LmLayer::kPlaceName, testsupport::LmRows(1, 2));
    Stats partial;
    partial.inserted = -1;
    auto r = NewPlaceNameImporter(pool, {WithPlaceNameFastMode(true)})
                 .ImportFile(Context(), path.string(), &partial);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Message().rfind("enabling fast mode: ", 0), 0u) << r.error().Message();
    EXPECT_NE(r.error().Message().find("session_replication_role"), std::string::npos);
    EXPECT_EQ(partial.inserted, -1);  // no statistics

    // The administrative units likewise, before any layer is read.
    const auto units = t.dir / "kommun_lan_rike_2025.gpkg";
    testsupport::WriteLmFile(units, {{testsupport::LmLayer::kMunicipality, {{1}}},
                                       {testsupport::LmLayer::kCounty, {{2}}},
                                       {testsupport::LmLayer::kCountry, {{3}}}});
    r = NewAdminBoundaryImporter(pool, {WithAdminBoundaryFastMode(true)})
            .ImportFile(Context(), units.string(), &partial);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Message().rfind("enabling fast mode: ", 0), 0u) << r.error().Message();
    EXPECT_EQ(partial.inserted, -1);
    (void)pool.Close();
  }
  EXPECT_EQ(t.db.Value("SELECT count(*) FROM lantmateriet.placenames"), "0");
  for (const char* table : {"kommuner", "lan", "rike", "kommuner_changelog"}) {
    EXPECT_EQ(t.db.Value(fmt::format("SELECT count(*) FROM lantmateriet.{}", table)), "0")
        << table;
  }
  t.db.Exec("DROP ROLE " + role);
}

}  // namespace
}  // namespace dv::lantmateriet::importers
