// The behaviour that the address, building, property and place-name importers share, as one
// table of cases run over each importer in normal and in fast mode against PostGIS.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <tuple>

#include <fmt/format.h>

#include "database/copy.h"
#include "support/lm_import.h"

namespace dv::importer::lantmateriet {
namespace {

using testsupport::lm_rows;
using testsupport::LmDb;
using testsupport::LmKind;
using testsupport::LmRow;

class KeyedImport : public ::testing::TestWithParam<std::tuple<const LmKind*, bool>> {
 protected:
  const LmKind& kind() const { return *std::get<0>(GetParam()); }
  bool fast() const { return std::get<1>(GetParam()); }

  // Writes the rows into a new file of the collection's name and imports it.
  Result<Stats> import(const std::vector<LmRow>& rows, const Context& ctx = Context(),
                       Stats* partial = nullptr) {
    return kind().run(t.pool, fast(), ctx, write(rows), partial);
  }
  std::string write(const std::vector<LmRow>& rows) {
    const auto dir = t.dir / fmt::format("f{}", ++files);
    std::filesystem::create_directories(dir);
    const auto path = dir / kind().file;
    testsupport::write_lm_file(path, kind().layer, rows);
    return path.string();
  }

  long long n(const std::string& sql) const { return t.number(sql); }
  std::string value(const std::string& sql) const { return t.db.value(sql); }
  std::string key(int k) const { return kind().key(k); }
  std::string isKey(int k) const { return fmt::format("{} = '{}'", kind().keySql, key(k)); }
  long long rows(const std::string& where = "true") const {
    return n(fmt::format("SELECT count(*) FROM {} WHERE {}", kind().table, where));
  }
  long long active() const { return rows("deleted_at IS NULL"); }
  long long changes(const std::string& op, const std::string& where = "true") const {
    return n(fmt::format("SELECT count(*) FROM {} WHERE operation = '{}' AND {}", kind().changelog,
                         op, where));
  }
  long long archived(const std::string& where = "true") const {
    if (kind().archive.empty()) return 0;
    return n(fmt::format("SELECT count(*) FROM {} WHERE {}", kind().archive, where));
  }
  std::string idOf(int k, const std::string& extra = "deleted_at IS NULL") const {
    return value(fmt::format("SELECT id FROM {} WHERE {} AND {}", kind().table, isKey(k), extra));
  }
  // Change rows the first import of n rows writes: one per row unless fast mode skips them.
  long long insertChanges(long long rows) const { return fast() && !kind().copyChanges ? 0 : rows; }

  LmDb t;
  int files = 0;
};

void expectCounts(const Result<Stats>& r, long long total, long long ins, long long upd,
                  long long unch, long long del) {
  testsupport::expect_counts(r, total, ins, upd, unch, del);
}

TEST_P(KeyedImport, FirstImportStoresEveryRowWithItsChangeRow) {
  expectCounts(import(lm_rows(1, 3)), 3, 3, 0, 0, 0);
  EXPECT_EQ(active(), 3);
  EXPECT_EQ(changes("INSERT"), insertChanges(3));
  EXPECT_EQ(n(fmt::format("SELECT count(*) FROM {} WHERE operation <> 'INSERT'", kind().changelog)),
            0);
  if (insertChanges(3) == 0) return;
  // Each change row names its row, its key and the file, and carries no values.
  EXPECT_EQ(
      n(fmt::format("SELECT count(*) FROM {} c JOIN (SELECT id, {} AS k FROM {}) t "
                    "ON t.id = c.entity_id WHERE c.natural_key = t.k AND c.source_file = '{}' "
                    "AND c.changed_by = 'lantmateriet_sync' AND c.changed_at IS NOT NULL "
                    "AND c.old_values IS NULL AND c.new_values IS NULL "
                    "AND c.changed_fields IS NULL",
                    kind().changelog, kind().keySql, kind().table, kind().file)),
      3);
  EXPECT_EQ(rows(fmt::format("source_file = '{}' AND created_at IS NOT NULL AND "
                             "updated_at IS NOT NULL AND geom IS NOT NULL",
                             kind().file)),
            3);
}

TEST_P(KeyedImport, ReimportOfTheSameContentWritesNothing) {
  expectCounts(import(lm_rows(1, 5)), 5, 5, 0, 0, 0);
  const auto before =
      t.db.rows(fmt::format("SELECT id, xmin::text, updated_at FROM {} ORDER BY id", kind().table));
  const auto changeRows = n(fmt::format("SELECT count(*) FROM {}", kind().changelog));
  expectCounts(import(lm_rows(1, 5)), 5, 0, 0, 5, 0);
  EXPECT_EQ(
      t.db.rows(fmt::format("SELECT id, xmin::text, updated_at FROM {} ORDER BY id", kind().table)),
      before);
  EXPECT_EQ(n(fmt::format("SELECT count(*) FROM {}", kind().changelog)), changeRows);
  EXPECT_EQ(archived(), 0);
}

TEST_P(KeyedImport, ChangedRowIsUpdatedInPlaceWithOneChangeRow) {
  ASSERT_TRUE(import(lm_rows(1, 3)).ok());
  const auto before = t.db.rows(fmt::format(
      "SELECT id, created_at, updated_at, content_hash FROM {} WHERE {}", kind().table, isKey(2)));
  ASSERT_EQ(before.size(), 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto changed = lm_rows(1, 3);
  changed[1].variant = 1;
  expectCounts(import(changed), 3, 0, 1, 2, 0);
  const auto after = t.db.rows(fmt::format(
      "SELECT id, created_at, updated_at, content_hash FROM {} WHERE {}", kind().table, isKey(2)));
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0][0], before[0][0]);  // same row
  EXPECT_EQ(after[0][1], before[0][1]);  // created_at kept
  EXPECT_NE(after[0][2], before[0][2]);  // updated_at set anew
  EXPECT_NE(after[0][3], before[0][3]);  // the new content
  EXPECT_EQ(changes("UPDATE", "entity_id = " + before[0][0]), 1);
  EXPECT_EQ(changes("UPDATE"), 1);
  EXPECT_EQ(archived(), 0);
}

TEST_P(KeyedImport, VanishedRowIsArchivedAndSoftDeleted) {
  ASSERT_TRUE(import(lm_rows(1, 3)).ok());
  const std::string id = idOf(3);
  const std::string wkt =
      value(fmt::format("SELECT ST_AsText(geom) FROM {} WHERE id = {}", kind().table, id));
  expectCounts(import(lm_rows(1, 2)), 2, 0, 0, 2, 1);
  EXPECT_EQ(active(), 2);
  EXPECT_EQ(rows(), 3);  // soft deletion keeps the row
  EXPECT_NE(value(fmt::format("SELECT deleted_at FROM {} WHERE id = {}", kind().table, id)), "");
  EXPECT_EQ(changes("DELETE", fmt::format("entity_id = {} AND natural_key = '{}' AND "
                                          "source_file = '{}'",
                                          id, key(3), kind().file)),
            1);
  if (kind().archive.empty()) return;
  const auto a = t.db.rows(fmt::format(
      "SELECT original_id, archived_reason, archived_source_file, geom_wkt, objekt_identitet, "
      "archived_at IS NOT NULL FROM {}",
      kind().archive));
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0],
            (std::vector<std::string>{id, "DELETED_FROM_SOURCE", kind().file, wkt, key(3), "t"}));
  // It holds the row's values as they were stored, its hash, file and times included.
  EXPECT_EQ(n(fmt::format("SELECT count(*) FROM {0} a JOIN {1} t ON t.id = a.original_id "
                          "WHERE a.content_hash = t.content_hash AND a.source_file = t.source_file "
                          "AND a.created_at = t.created_at AND a.updated_at = t.updated_at "
                          "AND a.kommunkod = t.kommunkod AND a.{2} IS NOT DISTINCT FROM t.{2} "
                          "AND a.archived_at >= t.updated_at",
                          kind().archive, kind().table, kind().textColumn)),
            1);
}

TEST_P(KeyedImport, ReturningKeyAfterSoftDeletion) {
  ASSERT_TRUE(import(lm_rows(1, 3)).ok());
  const std::string id = idOf(3);
  ASSERT_TRUE(import(lm_rows(1, 2)).ok());
  auto back = lm_rows(1, 3);
  back[2].variant = 2;
  expectCounts(import(back), 3, 1, 0, 2, 0);
  EXPECT_EQ(active(), 3);
  if (kind().revives) {
    // The key is held once: its row comes back with the new content.
    EXPECT_EQ(idOf(3), id);
    EXPECT_EQ(rows(isKey(3)), 1);
    EXPECT_EQ(changes("INSERT", "entity_id = " + id), 2);  // the first and the return
  } else {
    EXPECT_NE(idOf(3), id);
    EXPECT_EQ(rows(isKey(3)), 2);
    EXPECT_EQ(rows(isKey(3) + " AND deleted_at IS NOT NULL AND id = " + id), 1);
  }
  // And it stays: the next run finds it unchanged.
  expectCounts(import(back), 3, 0, 0, 3, 0);
}

TEST_P(KeyedImport, KeyTwiceInOneFile) {
  // Key 1 twice in one batch with different content, key 2 twice alike.
  std::vector<LmRow> file = {{1, 0}, {2, 0}, {1, 1}, {2, 0}};
  auto r = import(file);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->TotalRecords, 4);
  EXPECT_EQ(active(), 2);
  EXPECT_EQ(rows(isKey(1)), 1);
  const std::string firstHash =
      value(fmt::format("SELECT content_hash FROM {} WHERE {}", kind().table, isKey(1)));
  if (kind().dedupes) {
    // The first row of a key is the one imported.
    expectCounts(r, 4, 2, 0, 0, 0);
    EXPECT_EQ(changes("UPDATE"), 0);
    expectCounts(import({{1, 0}, {2, 0}}), 2, 0, 0, 2, 0);
  } else {
    // The later row follows the first: an update for other content, unchanged for the same.
    expectCounts(r, 4, 2, 1, 1, 0);
    EXPECT_EQ(changes("UPDATE"), 1);
    expectCounts(import({{1, 1}, {2, 0}}), 2, 0, 0, 2, 0);
  }
}

TEST_P(KeyedImport, EmptyLayerChangesNothing) {
  ASSERT_TRUE(import(lm_rows(1, 3)).ok());
  expectCounts(import({}), 0, 0, 0, 0, 0);
  EXPECT_EQ(active(), 3);
  EXPECT_EQ(changes("DELETE"), 0);
}

TEST_P(KeyedImport, BatchBoundaries) {
  const int b = kind().batchSize, total = 2 * b + 7;
  expectCounts(import(lm_rows(1, total)), total, total, 0, 0, 0);
  EXPECT_EQ(active(), total);
  EXPECT_EQ(changes("INSERT"), insertChanges(total));
  // Every third row changed, the last row of the first batch and the first of the second
  // among them; the last seven removed and five new ones.
  auto next = lm_rows(1, total - 7);
  int changed = 0;
  for (auto& row : next) {
    if (row.key % 3 == 0 || row.key == b || row.key == b + 1) {
      row.variant = 1;
      ++changed;
    }
  }
  for (int k = total + 1; k <= total + 5; ++k) next.push_back({k, 0});
  expectCounts(import(next), total - 2, 5, changed, total - 7 - changed, 7);
  EXPECT_EQ(active(), total - 2);
  EXPECT_EQ(changes("UPDATE"), changed);
  EXPECT_EQ(changes("DELETE"), 7);
  EXPECT_EQ(archived(), kind().archive.empty() ? 0 : 7);
}

TEST_P(KeyedImport, TextsTravelExactly) {
  const std::string tricky = "tab\there\nnew line\rreturn\\back \\N end ' \" ; ,";
  const std::string nullLike = "\\N";
  std::vector<LmRow> file = {{1, 0, true, {{kind().textCell, tricky}}},
                             {2, 0, true, {{kind().textCell, nullLike}}},
                             {3, 0, true, {{kind().textCell, std::string()}}}};
  expectCounts(import(file), 3, 3, 0, 0, 0);
  const auto stored = t.db.rows(
      fmt::format("SELECT {} FROM {} ORDER BY {}", kind().textColumn, kind().table, kind().keySql));
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[0][0], tricky);
  EXPECT_EQ(stored[1][0], nullLike);
  EXPECT_EQ(stored[2][0], "<NULL>");  // the empty text is stored as NULL
  expectCounts(import(file), 3, 0, 0, 3, 0);
}

TEST_P(KeyedImport, RowWithoutGeometryIsStoredWithoutIt) {
  std::vector<LmRow> file = {{1, 0}, {2, 0, false}};
  expectCounts(import(file), 2, 2, 0, 0, 0);
  EXPECT_EQ(rows("geom IS NULL"), 1);
  EXPECT_EQ(rows("geom IS NULL AND " + isKey(2)), 1);
  EXPECT_EQ(value(fmt::format("SELECT ST_SRID(geom) FROM {} WHERE {}", kind().table, isKey(1))),
            "3006");
  expectCounts(import({{1, 0}}), 1, 0, 0, 1, 1);
  if (!kind().archive.empty()) {
    EXPECT_EQ(n(fmt::format("SELECT count(*) FROM {} WHERE geom_wkt IS NULL", kind().archive)), 1);
  }
}

TEST_P(KeyedImport, FailingRowLeavesItsBatchUnwrittenAndNamesItsRecord) {
  auto file = lm_rows(1, kind().batchSize + 3);
  file.back().cells = {{kind().longCell, kind().longValue}};
  Stats partial;
  auto r = import(file, Context(), &partial);
  ASSERT_FALSE(r.ok());
  const std::string& msg = r.error().message();
  EXPECT_EQ(msg.rfind("processing batch: bulk insert: ", 0), 0u) << msg;
  if (!fast()) {
    EXPECT_NE(msg.find(fmt::format("inserting record {}: ", key(kind().batchSize + 3))),
              std::string::npos)
        << msg;
  }
  EXPECT_NE(msg.find("value too long"), std::string::npos) << msg;
  // The first batch stays; nothing of the second.
  EXPECT_EQ(active(), kind().batchSize);
  EXPECT_EQ(changes("INSERT"), insertChanges(kind().batchSize));
  EXPECT_EQ(partial.Inserted, kind().batchSize);
}

// An import cancelled while a batch's update waits for a row the test holds: every batch is
// written whole or not at all (the held one not at all), the soft deletion does not run, and
// a second run completes what the first left.
TEST_P(KeyedImport, CancelledImportLeavesNothingHalfWritten) {
  const int b = kind().batchSize, total = 3 * b;
  ASSERT_TRUE(import(lm_rows(1, total)).ok());
  const auto changeRows = n(fmt::format("SELECT count(*) FROM {}", kind().changelog));
  auto holder = t.pool.acquire(Context());
  ASSERT_TRUE(holder.ok());
  auto hold = holder->begin(Context());
  ASSERT_TRUE(hold.ok());
  ASSERT_TRUE(hold->exec(Context(), fmt::format("SELECT id FROM {} WHERE {} FOR UPDATE",
                                                kind().table, isKey(b + 5)))
                  .ok());

  auto [ctx, cancel] = Context().with_cancel();
  auto next = lm_rows(1, total - 1, 1);  // every row changed, the last one gone
  const std::string path = write(next);
  Result<Stats> r = make_error("not run");
  Stats partial;
  std::thread run([&, &ctx = ctx] { r = kind().run(t.pool, fast(), ctx, path, &partial); });
  const bool blocked = testsupport::wait_for_lock_wait(t.db);
  cancel();
  run.join();
  ASSERT_TRUE(blocked);
  ASSERT_TRUE(hold->rollback().ok());
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().is(ErrorKind::Canceled)) << r.error().message();
  EXPECT_EQ(r.error().message().rfind("processing batch: ", 0), 0u) << r.error().message();
  EXPECT_EQ(r.error().cause_message(), "context canceled");

  // Per batch of keys: all of its rows updated with their change rows, or none.
  for (int batch = 0; batch < 3; ++batch) {
    const int lo = batch * b + 1, hi = batch * b + b;
    const std::string range =
        kind().keySql == "objekt_identitet"
            ? fmt::format("objekt_identitet BETWEEN '{}' AND '{}'", key(lo), key(hi))
            : fmt::format("lopnummer BETWEEN {} AND {}", lo, hi);
    const auto updated = rows(range + " AND updated_at > created_at");
    EXPECT_TRUE(updated == 0 || updated == b - (batch == 2 ? 1 : 0)) << batch << ": " << updated;
    if (batch == 1) {
      EXPECT_EQ(updated, 0);  // the held row's batch
    }
  }
  EXPECT_EQ(partial.Updated, rows("updated_at > created_at"));
  EXPECT_EQ(changes("UPDATE"), partial.Updated);
  EXPECT_EQ(n(fmt::format("SELECT count(*) FROM {}", kind().changelog)),
            changeRows + partial.Updated);
  EXPECT_EQ(active(), total);  // no soft deletion ran

  // The interrupted run resumes cleanly.
  expectCounts(kind().run(t.pool, fast(), Context(), path, nullptr), total - 1, 0,
               total - 1 - partial.Updated, partial.Updated, 1);
}

INSTANTIATE_TEST_SUITE_P(Importers, KeyedImport,
                         ::testing::Combine(::testing::Values(&testsupport::lm_address_kind(),
                                                              &testsupport::lm_building_kind(),
                                                              &testsupport::lm_property_kind(),
                                                              &testsupport::lm_placename_kind()),
                                            ::testing::Bool()),
                         [](const auto& info) {
                           return std::get<0>(info.param)->name +
                                  (std::get<1>(info.param) ? "_fast" : "_normal");
                         });

}  // namespace
}  // namespace dv::importer::lantmateriet
