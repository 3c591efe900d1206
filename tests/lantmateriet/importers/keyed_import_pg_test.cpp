// The behaviour that the address, building, property and place-name importers share, as one
// table of cases run over each importer in normal and in fast mode against PostGIS.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <tuple>

#include <fmt/format.h>

#include "database/copy.h"
#include "support/lm_import.h"

namespace dv::lantmateriet::importers {
namespace {

using importer::Stats;

using testsupport::LmRows;
using testsupport::LmDb;
using testsupport::LmKind;
using testsupport::LmRow;

class KeyedImport : public ::testing::TestWithParam<std::tuple<const LmKind*, bool>> {
 protected:
  const LmKind& Kind() const { return *std::get<0>(GetParam()); }
  bool Fast() const { return std::get<1>(GetParam()); }

  // Writes the rows into a new file of the collection's name and imports it.
  Result<Stats> Import(const std::vector<LmRow>& rows, const Context& ctx = Context(),
                       Stats* partial = nullptr) {
    return Kind().run(t_.pool, Fast(), ctx, Write(rows), partial);
  }
  std::string Write(const std::vector<LmRow>& rows) {
    const auto dir = t_.dir / fmt::format("f{}", ++files_);
    std::filesystem::create_directories(dir);
    const auto path = dir / Kind().file;
    testsupport::WriteLmFile(path, Kind().layer, rows);
    return path.string();
  }

  long long N(const std::string& sql) const { return t_.Number(sql); }
  std::string value(const std::string& sql) const { return t_.db.Value(sql); }
  std::string Key(int k) const { return Kind().key(k); }
  std::string IsKey(int k) const { return fmt::format("{} = '{}'", Kind().key_sql, Key(k)); }
  long long Rows(const std::string& where = "true") const {
    return N(fmt::format("SELECT count(*) FROM {} WHERE {}", Kind().table, where));
  }
  long long Active() const { return Rows("deleted_at IS NULL"); }
  long long Changes(const std::string& op, const std::string& where = "true") const {
    return N(fmt::format("SELECT count(*) FROM {} WHERE operation = '{}' AND {}", Kind().changelog,
                         op, where));
  }
  long long Archived(const std::string& where = "true") const {
    if (Kind().archive.empty()) return 0;
    return N(fmt::format("SELECT count(*) FROM {} WHERE {}", Kind().archive, where));
  }
  std::string IdOf(int k, const std::string& extra = "deleted_at IS NULL") const {
    return value(fmt::format("SELECT id FROM {} WHERE {} AND {}", Kind().table, IsKey(k), extra));
  }
  // Change rows the first import of n rows writes: one per row unless fast mode skips them.
  long long InsertChanges(long long rows) const { return Fast() && !Kind().copy_changes ? 0 : rows; }

  LmDb t_;
  int files_ = 0;
};

void ExpectCounts(const Result<Stats>& r, long long total, long long ins, long long upd,
                  long long unch, long long del) {
  testsupport::ExpectCounts(r, total, ins, upd, unch, del);
}

TEST_P(KeyedImport, FirstImportStoresEveryRowWithItsChangeRow) {
  ExpectCounts(Import(LmRows(1, 3)), 3, 3, 0, 0, 0);
  EXPECT_EQ(Active(), 3);
  EXPECT_EQ(Changes("INSERT"), InsertChanges(3));
  EXPECT_EQ(N(fmt::format("SELECT count(*) FROM {} WHERE operation <> 'INSERT'", Kind().changelog)),
            0);
  if (InsertChanges(3) == 0) return;
  // Each change row names its row, its key and the file, and carries no values.
  EXPECT_EQ(
      N(fmt::format("SELECT count(*) FROM {} c JOIN (SELECT id, {} AS k FROM {}) t "
                    "ON t.id = c.entity_id WHERE c.natural_key = t.k AND c.source_file = '{}' "
                    "AND c.changed_by = 'lantmateriet_sync' AND c.changed_at IS NOT NULL "
                    "AND c.old_values IS NULL AND c.new_values IS NULL "
                    "AND c.changed_fields IS NULL",
                    Kind().changelog, Kind().key_sql, Kind().table, Kind().file)),
      3);
  EXPECT_EQ(Rows(fmt::format("source_file = '{}' AND created_at IS NOT NULL AND "
                             "updated_at IS NOT NULL AND geom IS NOT NULL",
                             Kind().file)),
            3);
}

TEST_P(KeyedImport, ReimportOfTheSameContentWritesNothing) {
  ExpectCounts(Import(LmRows(1, 5)), 5, 5, 0, 0, 0);
  const auto before =
      t_.db.Rows(fmt::format("SELECT id, xmin::text, updated_at FROM {} ORDER BY id", Kind().table));
  const auto change_rows = N(fmt::format("SELECT count(*) FROM {}", Kind().changelog));
  ExpectCounts(Import(LmRows(1, 5)), 5, 0, 0, 5, 0);
  EXPECT_EQ(
      t_.db.Rows(fmt::format("SELECT id, xmin::text, updated_at FROM {} ORDER BY id", Kind().table)),
      before);
  EXPECT_EQ(N(fmt::format("SELECT count(*) FROM {}", Kind().changelog)), change_rows);
  EXPECT_EQ(Archived(), 0);
}

TEST_P(KeyedImport, ChangedRowIsUpdatedInPlaceWithOneChangeRow) {
  ASSERT_TRUE(Import(LmRows(1, 3)).ok());
  const auto before = t_.db.Rows(fmt::format(
      "SELECT id, created_at, updated_at, content_hash FROM {} WHERE {}", Kind().table, IsKey(2)));
  ASSERT_EQ(before.size(), 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto changed = LmRows(1, 3);
  changed[1].variant = 1;
  ExpectCounts(Import(changed), 3, 0, 1, 2, 0);
  const auto after = t_.db.Rows(fmt::format(
      "SELECT id, created_at, updated_at, content_hash FROM {} WHERE {}", Kind().table, IsKey(2)));
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0][0], before[0][0]);  // same row
  EXPECT_EQ(after[0][1], before[0][1]);  // created_at kept
  EXPECT_NE(after[0][2], before[0][2]);  // updated_at set anew
  EXPECT_NE(after[0][3], before[0][3]);  // the new content
  EXPECT_EQ(Changes("UPDATE", "entity_id = " + before[0][0]), 1);
  EXPECT_EQ(Changes("UPDATE"), 1);
  EXPECT_EQ(Archived(), 0);
}

TEST_P(KeyedImport, VanishedRowIsArchivedAndSoftDeleted) {
  ASSERT_TRUE(Import(LmRows(1, 3)).ok());
  const std::string id = IdOf(3);
  const std::string wkt =
      value(fmt::format("SELECT ST_AsText(geom) FROM {} WHERE id = {}", Kind().table, id));
  ExpectCounts(Import(LmRows(1, 2)), 2, 0, 0, 2, 1);
  EXPECT_EQ(Active(), 2);
  EXPECT_EQ(Rows(), 3);  // soft deletion keeps the row
  EXPECT_NE(value(fmt::format("SELECT deleted_at FROM {} WHERE id = {}", Kind().table, id)), "");
  EXPECT_EQ(Changes("DELETE", fmt::format("entity_id = {} AND natural_key = '{}' AND "
                                          "source_file = '{}'",
                                          id, Key(3), Kind().file)),
            1);
  if (Kind().archive.empty()) return;
  const auto a = t_.db.Rows(fmt::format(
      "SELECT original_id, archived_reason, archived_source_file, geom_wkt, objekt_identitet, "
      "archived_at IS NOT NULL FROM {}",
      Kind().archive));
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0],
            (std::vector<std::string>{id, "DELETED_FROM_SOURCE", Kind().file, wkt, Key(3), "t"}));
  // It holds the row's values as they were stored, its hash, file and times included.
  EXPECT_EQ(N(fmt::format("SELECT count(*) FROM {0} a JOIN {1} t ON t.id = a.original_id "
                          "WHERE a.content_hash = t.content_hash AND a.source_file = t.source_file "
                          "AND a.created_at = t.created_at AND a.updated_at = t.updated_at "
                          "AND a.kommunkod = t.kommunkod AND a.{2} IS NOT DISTINCT FROM t.{2} "
                          "AND a.archived_at >= t.updated_at",
                          Kind().archive, Kind().table, Kind().text_column)),
            1);
}

TEST_P(KeyedImport, ReturningKeyAfterSoftDeletion) {
  ASSERT_TRUE(Import(LmRows(1, 3)).ok());
  const std::string id = IdOf(3);
  ASSERT_TRUE(Import(LmRows(1, 2)).ok());
  auto back = LmRows(1, 3);
  back[2].variant = 2;
  ExpectCounts(Import(back), 3, 1, 0, 2, 0);
  EXPECT_EQ(Active(), 3);
  if (Kind().revives) {
    // The key is held once: its row comes back with the new content.
    EXPECT_EQ(IdOf(3), id);
    EXPECT_EQ(Rows(IsKey(3)), 1);
    EXPECT_EQ(Changes("INSERT", "entity_id = " + id), 2);  // the first and the return
  } else {
    EXPECT_NE(IdOf(3), id);
    EXPECT_EQ(Rows(IsKey(3)), 2);
    EXPECT_EQ(Rows(IsKey(3) + " AND deleted_at IS NOT NULL AND id = " + id), 1);
  }
  // And it stays: the next run finds it unchanged.
  ExpectCounts(Import(back), 3, 0, 0, 3, 0);
}

// A key twice in one file: the first row is the one imported, in every layer, so that the
// unchanged file stays unchanged on every later run (no UPDATE change rows back and forth).
TEST_P(KeyedImport, KeyTwiceInOneFile) {
  // Key 1 twice in one batch with different content, key 2 twice alike.
  std::vector<LmRow> file = {{1, 0}, {2, 0}, {1, 1}, {2, 0}};
  auto r = Import(file);
  ExpectCounts(r, 4, 2, 0, 0, 0);
  EXPECT_EQ(Active(), 2);
  EXPECT_EQ(Rows(IsKey(1)), 1);
  EXPECT_EQ(Changes("UPDATE"), 0);
  ExpectCounts(Import(file), 4, 0, 0, 2, 0);
  ExpectCounts(Import(file), 4, 0, 0, 2, 0);
  EXPECT_EQ(Changes("UPDATE"), 0);
  // The stored row is the first one's: the file without its repeats finds it unchanged.
  ExpectCounts(Import({{1, 0}, {2, 0}}), 2, 0, 0, 2, 0);
}

TEST_P(KeyedImport, EmptyLayerChangesNothing) {
  ASSERT_TRUE(Import(LmRows(1, 3)).ok());
  ExpectCounts(Import({}), 0, 0, 0, 0, 0);
  EXPECT_EQ(Active(), 3);
  EXPECT_EQ(Changes("DELETE"), 0);
}

TEST_P(KeyedImport, BatchBoundaries) {
  const int b = Kind().batch_size, total = 2 * b + 7;
  ExpectCounts(Import(LmRows(1, total)), total, total, 0, 0, 0);
  EXPECT_EQ(Active(), total);
  EXPECT_EQ(Changes("INSERT"), InsertChanges(total));
  // Every third row changed, the last row of the first batch and the first of the second
  // among them; the last seven removed and five new ones.
  auto next = LmRows(1, total - 7);
  int changed = 0;
  for (auto& row : next) {
    if (row.key % 3 == 0 || row.key == b || row.key == b + 1) {
      row.variant = 1;
      ++changed;
    }
  }
  for (int k = total + 1; k <= total + 5; ++k) next.push_back({k, 0});
  ExpectCounts(Import(next), total - 2, 5, changed, total - 7 - changed, 7);
  EXPECT_EQ(Active(), total - 2);
  EXPECT_EQ(Changes("UPDATE"), changed);
  EXPECT_EQ(Changes("DELETE"), 7);
  EXPECT_EQ(Archived(), Kind().archive.empty() ? 0 : 7);
}

TEST_P(KeyedImport, TextsTravelExactly) {
  const std::string tricky = "tab\there\nnew line\rreturn\\back \\N end ' \" ; ,";
  const std::string null_like = "\\N";
  std::vector<LmRow> file = {{1, 0, true, {{Kind().text_cell, tricky}}},
                             {2, 0, true, {{Kind().text_cell, null_like}}},
                             {3, 0, true, {{Kind().text_cell, std::string()}}}};
  ExpectCounts(Import(file), 3, 3, 0, 0, 0);
  const auto stored = t_.db.Rows(
      fmt::format("SELECT {} FROM {} ORDER BY {}", Kind().text_column, Kind().table, Kind().key_sql));
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[0][0], tricky);
  EXPECT_EQ(stored[1][0], null_like);
  EXPECT_EQ(stored[2][0], "<NULL>");  // the empty text is stored as NULL
  ExpectCounts(Import(file), 3, 0, 0, 3, 0);
}

TEST_P(KeyedImport, RowWithoutGeometryIsStoredWithoutIt) {
  std::vector<LmRow> file = {{1, 0}, {2, 0, false}};
  ExpectCounts(Import(file), 2, 2, 0, 0, 0);
  EXPECT_EQ(Rows("geom IS NULL"), 1);
  EXPECT_EQ(Rows("geom IS NULL AND " + IsKey(2)), 1);
  EXPECT_EQ(value(fmt::format("SELECT ST_SRID(geom) FROM {} WHERE {}", Kind().table, IsKey(1))),
            "3006");
  ExpectCounts(Import({{1, 0}}), 1, 0, 0, 1, 1);
  if (!Kind().archive.empty()) {
    EXPECT_EQ(N(fmt::format("SELECT count(*) FROM {} WHERE geom_wkt IS NULL", Kind().archive)), 1);
  }
}

TEST_P(KeyedImport, FailingRowLeavesItsBatchUnwrittenAndNamesItsRecord) {
  auto file = LmRows(1, Kind().batch_size + 3);
  file.back().cells = {{Kind().long_cell, Kind().long_value}};
  Stats partial;
  auto r = Import(file, Context(), &partial);
  ASSERT_FALSE(r.ok());
  const std::string& msg = r.error().Message();
  EXPECT_EQ(msg.rfind("processing batch: bulk insert: ", 0), 0u) << msg;
  if (!Fast()) {
    EXPECT_NE(msg.find(fmt::format("inserting record {}: ", Key(Kind().batch_size + 3))),
              std::string::npos)
        << msg;
  }
  EXPECT_NE(msg.find("value too long"), std::string::npos) << msg;
  // The first batch stays; nothing of the second.
  EXPECT_EQ(Active(), Kind().batch_size);
  EXPECT_EQ(Changes("INSERT"), InsertChanges(Kind().batch_size));
  EXPECT_EQ(partial.inserted, Kind().batch_size);
}

// An import cancelled while a batch's update waits for a row the test holds: every batch is
// written whole or not at all (the held one not at all), the soft deletion does not run, and
// a second run completes what the first left.
TEST_P(KeyedImport, CancelledImportLeavesNothingHalfWritten) {
  const int b = Kind().batch_size, total = 3 * b;
  ASSERT_TRUE(Import(LmRows(1, total)).ok());
  const auto change_rows = N(fmt::format("SELECT count(*) FROM {}", Kind().changelog));
  auto holder = t_.pool.Acquire(Context());
  ASSERT_TRUE(holder.ok());
  auto hold = holder->Begin(Context());
  ASSERT_TRUE(hold.ok());
  ASSERT_TRUE(hold->Exec(Context(), fmt::format("SELECT id FROM {} WHERE {} FOR UPDATE",
                                                Kind().table, IsKey(b + 5)))
                  .ok());

  auto [ctx, cancel] = Context().WithCancel();
  auto next = LmRows(1, total - 1, 1);  // every row changed, the last one gone
  const std::string path = Write(next);
  Result<Stats> r = MakeError("not run");
  Stats partial;
  std::thread run([&, &ctx = ctx] { r = Kind().run(t_.pool, Fast(), ctx, path, &partial); });
  const bool blocked = testsupport::WaitForLockWait(t_.db);
  cancel();
  run.join();
  ASSERT_TRUE(blocked);
  ASSERT_TRUE(hold->Rollback().ok());
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Is(ErrorKind::kCanceled)) << r.error().Message();
  EXPECT_EQ(r.error().Message().rfind("processing batch: ", 0), 0u) << r.error().Message();
  EXPECT_EQ(r.error().CauseMessage(), "context canceled");

  // Per batch of keys: all of its rows updated with their change rows, or none.
  for (int batch = 0; batch < 3; ++batch) {
    const int lo = batch * b + 1, hi = batch * b + b;
    const std::string range =
        Kind().key_sql == "objekt_identitet"
            ? fmt::format("objekt_identitet BETWEEN '{}' AND '{}'", Key(lo), Key(hi))
            : fmt::format("lopnummer BETWEEN {} AND {}", lo, hi);
    const auto updated = Rows(range + " AND updated_at > created_at");
    EXPECT_TRUE(updated == 0 || updated == b - (batch == 2 ? 1 : 0)) << batch << ": " << updated;
    if (batch == 1) {
      EXPECT_EQ(updated, 0);  // the held row's batch
    }
  }
  EXPECT_EQ(partial.updated, Rows("updated_at > created_at"));
  EXPECT_EQ(Changes("UPDATE"), partial.updated);
  EXPECT_EQ(N(fmt::format("SELECT count(*) FROM {}", Kind().changelog)),
            change_rows + partial.updated);
  EXPECT_EQ(Active(), total);  // no soft deletion ran

  // The interrupted run resumes cleanly.
  ExpectCounts(Kind().run(t_.pool, Fast(), Context(), path, nullptr), total - 1, 0,
               total - 1 - partial.updated, partial.updated, 1);
}

INSTANTIATE_TEST_SUITE_P(Importers, KeyedImport, testsupport::LmKindsAndModes(),
                         testsupport::LmKindAndModeName);

}  // namespace
}  // namespace dv::lantmateriet::importers
