// A run of the engine over a table family of the tests' own, as any register would describe
// it: lookup, insert, update in place, change rows with the table's author, archive rows, soft
// deletion within the run's scope, what becomes of a returning key, fast mode with its
// settings and indexes, and failures named as the description says.
#include "sync/run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "database/pinned.h"
#include "sync/ahead.h"

#include "support/pg.h"
#include "support/sync_items.h"

namespace dv::sync {
namespace {

using testsupport::Item;
using testsupport::Items;
using testsupport::PgDatabase;

TableDesc ItemsDesc() {
  return TableDesc{.main = &testsupport::ItemsEntity(),
                   .changelog = &testsupport::ItemsChangelog(),
                   .archive = &testsupport::ItemsArchive(),
                   .key_columns = {"code"},
                   .scope_column = "grp",
                   .changed_by = "items_sync",
                   .archive_rule = Archive::kCopy,
                   .keep = {"code"},
                   .messages = {.insert_failure = "inserting item"}};
}

TableDesc PlainDesc() {
  TableDesc d = ItemsDesc();
  d.main = &testsupport::PlainEntity();
  d.changelog = &testsupport::PlainChangelog();
  d.archive = &testsupport::PlainArchive();
  return d;
}

std::vector<Item> Group(const std::string& grp, int from, int count,
                        const std::string& name = "n") {
  std::vector<Item> out;
  for (int i = from; i < from + count; ++i) {
    out.push_back(Item{.code = fmt::format("{}-{:03}", grp, i),
                       .grp = grp,
                       .name = name,
                       .amount = i,
                       .flag = i % 2 == 0,
                       .point = std::pair{100.0 + i, 200.5}});
  }
  return out;
}

class SyncRun : public ::testing::Test {
 protected:
  SyncRun() : pool_(database::Pool::Open(db_.Url(), {.max_open = 4, .max_idle = 4}).value()) {
    testsupport::CreateItemTables(db_);
  }
  ~SyncRun() override { (void)pool_.Close(); }

  // One run of the items of one group; the soft deletion covers that group.
  Result<Stats> Run(const TableSql& table, const std::vector<Item>& items, const std::string& grp,
                    bool fast = false, Notes notes = {}, Stats* partial = nullptr,
                    std::size_t batch = 3) {
    const Items set(items, table.GeomValues() > 0);
    std::vector<std::string_view> keys;
    for (const auto& it : set.All()) keys.push_back(it.code);
    RunSpec spec{.table = &table,
                 .fast = fast,
                 .batch_size = batch,
                 .soft_delete = SoftDeleteOfScope(table, grp, keys, "items.txt"),
                 .notes = std::move(notes),
                 .in_memory = in_memory_};
    if (in_memory_) spec.scope = grp;
    std::optional<StoredRowsAhead> ahead;
    if (ahead_) {
      ahead.emplace(Context(), pool_, table, grp, spec.notes.waiting);
      spec.ahead = &*ahead;
    }
    return sync::Run(Context(), pool_, spec, set, Stats{}, std::chrono::steady_clock::now(),
                     partial);
  }

  std::string Value(const std::string& sql) const { return db_.Value(sql); }

  void InsertsUpdatesArchivesAndRevives();
  void FirstLoadRepeatsAndKeysOfOtherScopes(bool fast);
  void ExtraActiveRowsAreSoftDeleted();
  void WindowsAreWrittenInTurn();

  PgDatabase db_;
  database::Pool pool_;
  bool in_memory_ = false;  // the runs hold the stored rows in memory
  bool ahead_ = false;      // and read them, with the lock, before the run starts
};

// The same runs with the stored rows of the scope held in memory.
class SyncRunInMemory : public SyncRun {
 protected:
  SyncRunInMemory() { in_memory_ = true; }
};

// The same runs with the lock taken and the stored rows read ahead (StoredRowsAhead).
class SyncRunAhead : public SyncRun {
 protected:
  SyncRunAhead() {
    in_memory_ = true;
    ahead_ = true;
  }
};

void ExpectCounts(const Result<Stats>& r, std::int64_t inserted, std::int64_t updated,
                  std::int64_t unchanged, std::int64_t deleted) {
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->inserted, inserted);
  EXPECT_EQ(r->updated, updated);
  EXPECT_EQ(r->unchanged, unchanged);
  EXPECT_EQ(r->deleted, deleted);
  EXPECT_EQ(r->errors, 0);
}

TEST_F(SyncRun, InsertsUpdatesArchivesAndRevivesWithinTheScope) {
  InsertsUpdatesArchivesAndRevives();
}
TEST_F(SyncRunInMemory, InsertsUpdatesArchivesAndRevivesWithinTheScope) {
  InsertsUpdatesArchivesAndRevives();
}
TEST_F(SyncRunAhead, InsertsUpdatesArchivesAndRevivesWithinTheScope) {
  InsertsUpdatesArchivesAndRevives();
}

void SyncRun::InsertsUpdatesArchivesAndRevives() {
  const TableSql table(ItemsDesc());
  ExpectCounts(Run(table, Group("a", 1, 7), "a"), 7, 0, 0, 0);
  ExpectCounts(Run(table, Group("b", 1, 2), "b"), 2, 0, 0, 0);
  EXPECT_EQ(Value("SELECT count(*) FROM sync_test.items_changelog WHERE operation = 'INSERT' "
                  "AND changed_by = 'items_sync' AND source_file = 'items.txt'"),
            "9");
  EXPECT_EQ(Value("SELECT ST_AsText(geom) || ' ' || ST_SRID(geom) FROM sync_test.items "
                  "WHERE code = 'a-002'"),
            "POINT(102 200.5) 3006");

  // Unchanged, then one changed and one gone: group b is outside the run's scope.
  ExpectCounts(Run(table, Group("a", 1, 7), "a"), 0, 0, 7, 0);
  auto next = Group("a", 1, 6);
  next[2].name = "other";
  next[3].point.reset();
  ExpectCounts(Run(table, next, "a"), 0, 2, 4, 1);
  EXPECT_EQ(Value("SELECT name || ' ' || coalesce(ST_AsText(geom), 'none') FROM sync_test.items "
                  "WHERE code = 'a-004'"),
            "n none");
  // (Batches run side by side: the change rows of one batch are in order, the batches not.)
  EXPECT_EQ(Value("SELECT string_agg(natural_key || ':' || operation, ',' ORDER BY operation "
                  "DESC, natural_key) FROM sync_test.items_changelog WHERE operation <> 'INSERT'"),
            "a-003:UPDATE,a-004:UPDATE,a-007:DELETE");
  EXPECT_EQ(Value("SELECT code || ' ' || archived_reason || ' ' || archived_source_file || ' ' || "
                  "geom_wkt FROM sync_test.items_archive"),
            "a-007 DELETED_FROM_SOURCE items.txt POINT(107 200.5)");
  EXPECT_EQ(Value("SELECT count(*) FROM sync_test.items WHERE deleted_at IS NULL"), "8");

  // The key returns: its old row is active again, with the record's values.
  const std::string id = Value("SELECT id FROM sync_test.items WHERE code = 'a-007'");
  auto back = Group("a", 1, 7);
  back[2].name = "other";
  back[3].point.reset();
  back[6].name = "back";
  ExpectCounts(Run(table, back, "a"), 1, 0, 6, 0);
  EXPECT_EQ(Value("SELECT id || ' ' || name || ' ' || (deleted_at IS NULL) FROM sync_test.items "
                  "WHERE code = 'a-007'"),
            id + " back true");
  EXPECT_EQ(Value("SELECT count(*) FROM sync_test.items"), "9");
}

TEST_F(SyncRun, FirstLoadComparesRepeatsAndLooksUpKeysOfOtherScopes) {
  FirstLoadRepeatsAndKeysOfOtherScopes(false);
}
TEST_F(SyncRunInMemory, FirstLoadComparesRepeatsAndLooksUpKeysOfOtherScopes) {
  FirstLoadRepeatsAndKeysOfOtherScopes(false);
}
TEST_F(SyncRun, FastFirstLoadComparesRepeatsAndLooksUpKeysOfOtherScopes) {
  FirstLoadRepeatsAndKeysOfOtherScopes(true);
}

// Items whose records exist only between Load and Unload, as a lean set's: a record not
// loaded has no values (and no statement could take it). Each load is counted by position; a
// load of the record keyed failing fails.
class LoadedItems : public RecordSet {
 public:
  LoadedItems(const Items& items, std::string failing = "")
      : items_(items), failing_(std::move(failing)), loads_(items.size()), loaded_(items.size()) {}
  std::size_t size() const override { return items_.size(); }
  const std::string& Key(std::size_t i) const override { return items_.Key(i); }
  const std::string& Hash(std::size_t i) const override { return items_.Hash(i); }
  database::Params Values(std::size_t i) const override {
    return loaded_[i] ? items_.Values(i) : database::Params{};
  }
  database::Param CopyGeometry(std::size_t i) const override {
    return loaded_[i] ? items_.CopyGeometry(i) : database::Param(std::nullopt);
  }
  Status Load(const Context&, const std::vector<std::size_t>& at) const override {
    for (std::size_t i : at) {
      if (Key(i) == failing_) return Errorf("no record {}", failing_);
    }
    for (std::size_t i : at) {
      ++loads_[i];
      loaded_[i] = 1;
    }
    return {};
  }
  void Unload(const std::vector<std::size_t>& at) const override {
    for (std::size_t i : at) loaded_[i] = 0;
  }
  int Loads(std::size_t i) const { return loads_[i]; }
  bool Loaded(std::size_t i) const { return loaded_[i] != 0; }

 private:
  const Items& items_;
  std::string failing_;
  mutable std::vector<std::atomic<int>> loads_;
  mutable std::vector<std::atomic<char>> loaded_;
};

// A fast first load over records built batch by batch: every record is built once, written
// with its values and let go; a
// record that cannot be built fails the run as "reading the records to write", and the
// batches that were written stay written in full.
TEST_F(SyncRun, FastFirstLoadBuildsEachRecordOnceAndLetsItGo) {
  const TableSql table(ItemsDesc());
  const auto items = Group("a", 1, 40);
  const Items all(items, table.GeomValues() > 0);
  std::vector<std::string_view> keys;
  for (const auto& it : items) keys.push_back(it.code);
  auto run = [&](const RecordSet& set, const std::string& grp) {
    const RunSpec spec{.table = &table,
                       .fast = true,
                       .batch_size = 3,
                       .soft_delete = SoftDeleteOfScope(table, grp, keys, "items.txt")};
    return sync::Run(Context(), pool_, spec, set, Stats{}, std::chrono::steady_clock::now(),
                     nullptr);
  };
  const LoadedItems set(all);
  ExpectCounts(run(set, "a"), 40, 0, 0, 0);
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(set.Loads(i), 1) << items[i].code;
    EXPECT_FALSE(set.Loaded(i)) << items[i].code;
  }
  EXPECT_EQ(Value("SELECT count(*) FROM sync_test.items WHERE name = 'n' AND amount = "
                  "substr(code, 3)::int"),
            "40");
  EXPECT_EQ(Value("SELECT count(*) FROM sync_test.items_changelog WHERE operation = 'INSERT'"),
            "40");

  db_.Exec("TRUNCATE sync_test.items, sync_test.items_changelog");
  const LoadedItems failing(all, "a-031");
  auto r = run(failing, "a");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().Message().find("processing batch: reading the records to write: no record "
                                     "a-031"),
            std::string::npos)
      << r.error().Message();
  // Batches are all-or-nothing: none holds a-031's batch (a-031..a-033), and every batch
  // written is there in full, with its change rows.
  EXPECT_EQ(Value("SELECT count(*) FROM sync_test.items WHERE code BETWEEN 'a-031' AND 'a-033'"),
            "0");
  EXPECT_EQ(Value("SELECT count(*) % 3 FROM sync_test.items WHERE code < 'a-040'"), "0");
  EXPECT_EQ(Value("SELECT count(*) FROM sync_test.items i JOIN sync_test.items_changelog c ON "
                  "c.entity_id = i.id"),
            Value("SELECT count(*) FROM sync_test.items"));
}

// A load into a table that holds no row at all: the later occurrences of a key are compared
// with the row its first occurrence wrote in the same run (changed: updated; the same:
// unchanged), never written as rows of their own. Then a scope that holds nothing yet, in a
// table that holds a row of one of its keys (in another scope): that row is found and moved,
// not doubled.
void SyncRun::FirstLoadRepeatsAndKeysOfOtherScopes(bool fast) {
  const TableSql table(ItemsDesc());
  auto items = Group("a", 1, 4);
  Item again = items[0];
  again.name = "again";
  items.push_back(again);     // a-001 changed, in a later batch than its first occurrence
  items.push_back(items[1]);  // a-002 as it was
  ExpectCounts(Run(table, items, "a", fast), 4, 1, 1, 0);
  EXPECT_EQ(Value("SELECT string_agg(code || ':' || name, ',' ORDER BY code) FROM "
                  "sync_test.items"),
            "a-001:again,a-002:n,a-003:n,a-004:n");
  EXPECT_EQ(Value("SELECT string_agg(natural_key || ':' || operation, ',' ORDER BY operation, "
                  "natural_key) FROM sync_test.items_changelog"),
            "a-001:INSERT,a-002:INSERT,a-003:INSERT,a-004:INSERT,a-001:UPDATE");

  auto moved = Group("a", 3, 1);
  moved[0].grp = "b";
  moved.push_back(Group("b", 1, 1)[0]);
  ExpectCounts(Run(table, moved, "b", fast), 1, 1, 0, 0);
  EXPECT_EQ(Value("SELECT string_agg(code || ':' || grp, ',' ORDER BY code) FROM sync_test.items "
                  "WHERE code IN ('a-003', 'b-001')"),
            "a-003:b,b-001:b");
  EXPECT_EQ(Value("SELECT count(*) FROM sync_test.items"), "5");
}

// What a lookup makes of a soft-deleted row: a new row, or a comparison that leaves it deleted.
TEST_F(SyncRun, ReturningKeyIsInsertedOrComparedAsTheTableSays) {
  TableDesc insert = ItemsDesc();
  insert.deleted = Deleted::kInsert;
  const TableSql inserting(insert);
  ExpectCounts(Run(inserting, Group("a", 1, 2), "a"), 2, 0, 0, 0);
  ExpectCounts(Run(inserting, Group("a", 1, 1), "a"), 0, 0, 1, 1);
  ExpectCounts(Run(inserting, Group("a", 1, 2), "a"), 1, 0, 1, 0);
  EXPECT_EQ(Value("SELECT string_agg((deleted_at IS NULL)::text, ',' ORDER BY id) FROM "
                  "sync_test.items WHERE code = 'a-002'"),
            "false,true");

  TableDesc compare = ItemsDesc();
  compare.deleted = Deleted::kCompare;
  const TableSql comparing(compare);
  ExpectCounts(Run(comparing, Group("a", 1, 1), "a"), 0, 0, 1, 1);
  // The soft-deleted rows of a-002 stand for it: its latest (the one just deleted) is compared.
  ExpectCounts(Run(comparing, Group("a", 1, 2), "a"), 0, 0, 2, 0);
  ExpectCounts(Run(comparing, Group("a", 1, 2, "changed"), "a"), 0, 2, 0, 0);
  EXPECT_EQ(Value("SELECT name || ' ' || (deleted_at IS NULL) FROM sync_test.items WHERE code = "
                  "'a-002' ORDER BY id DESC LIMIT 1"),
            "changed false");
}

// Soft deletion through the register's own database function, and in transactions of a few
// rows each.
TEST_F(SyncRun, SoftDeletionByFunctionOrInChunks) {
  TableDesc by_function = PlainDesc();
  by_function.archive_rule = Archive::kFunction;
  by_function.archive_function = "sync_test.archive_item";
  by_function.archive_reason = "GONE";
  const TableSql plain(by_function);
  ExpectCounts(Run(plain, Group("a", 1, 5), "a"), 5, 0, 0, 0);
  ExpectCounts(Run(plain, Group("a", 1, 2), "a"), 0, 0, 2, 3);
  EXPECT_EQ(Value("SELECT string_agg(code || ':' || archived_reason || ':' || "
                  "archived_source_file, ',' ORDER BY code) FROM sync_test.plain_archive"),
            "a-003:GONE:items.txt,a-004:GONE:items.txt,a-005:GONE:items.txt");
  // The function writes no change row of its own.
  EXPECT_EQ(Value("SELECT count(*) FROM sync_test.plain_changelog WHERE operation = 'DELETE'"),
            "0");

  // A function that fails names the row it failed on.
  db_.Exec(
      "CREATE OR REPLACE FUNCTION sync_test.archive_item(c text, reason text, source text) "
      "RETURNS boolean LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION 'no archive for %', c; "
      "END $$");
  Stats partial;
  auto r = Run(plain, Group("a", 1, 1), "a", false, {}, &partial);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message().rfind("soft-deleting missing records: soft-deleting a-002: ", 0),
            0u)
      << r.error().Message();
  EXPECT_NE(r.error().Message().find("no archive for a-002"), std::string::npos);
  EXPECT_EQ(partial.unchanged, 1);

  TableDesc chunked = ItemsDesc();
  chunked.delete_chunk = 2;
  const TableSql items(chunked);
  ExpectCounts(Run(items, Group("c", 1, 6), "c"), 6, 0, 0, 0);
  ExpectCounts(Run(items, Group("c", 1, 1), "c"), 0, 0, 1, 5);
  EXPECT_EQ(Value("SELECT count(*) FROM sync_test.items_archive"), "5");
  // The change rows follow the rows' order.
  EXPECT_EQ(Value("SELECT string_agg(natural_key, ',' ORDER BY id) FROM "
                  "sync_test.items_changelog WHERE operation = 'DELETE'"),
            Value("SELECT string_agg(code, ',' ORDER BY id) FROM sync_test.items WHERE "
                  "deleted_at IS NOT NULL"));
}

// The function called for a chunk of keys per statement: a chunk that fails is called again
// key by key, so the failure still names its key.
// The function is called for a chunk of rows per statement, named by their keys or read by
// their ids; a chunk that fails is called again row by row, so the failure names its row.
TEST_F(SyncRun, FunctionCalledInStepsNamesTheKeyThatFailed) {
  db_.Exec(
      "CREATE OR REPLACE FUNCTION sync_test.archive_item_or_fail(c text, reason text, source "
      "text) RETURNS boolean LANGUAGE plpgsql AS $$ BEGIN IF c IN ('b-004', 'd-004') THEN RAISE "
      "EXCEPTION 'no archive for %', c; END IF; RETURN sync_test.archive_item(c, reason, source); "
      "END $$");
  for (const bool by_id : {false, true}) {
    SCOPED_TRACE(by_id ? "rows read by id" : "rows named by key");
    const std::string a = by_id ? "c" : "a";
    const std::string b = by_id ? "d" : "b";
    TableDesc by_function = PlainDesc();
    by_function.archive_rule = Archive::kFunction;
    by_function.archive_function = "sync_test.archive_item";
    by_function.delete_chunk = 2;
    if (by_id) by_function.archive_args = "{t}.code";
    const TableSql plain(by_function);
    ExpectCounts(Run(plain, Group(a, 1, 6), a), 6, 0, 0, 0);
    ExpectCounts(Run(plain, Group(a, 1, 1), a), 0, 0, 1, 5);
    EXPECT_EQ(Value("SELECT string_agg(code, ',' ORDER BY code) FROM sync_test.plain_archive "
                    "WHERE code LIKE '" + a + "-%'"),
              a + "-002," + a + "-003," + a + "-004," + a + "-005," + a + "-006");

    TableDesc failing_desc = by_function;
    failing_desc.archive_function = "sync_test.archive_item_or_fail";
    const TableSql failing(failing_desc);
    // One batch, so that the rows' ids follow the keys (batches run side by side).
    ExpectCounts(Run(failing, Group(b, 1, 5), b, false, {}, nullptr, 10), 5, 0, 0, 0);
    auto r = Run(failing, Group(b, 1, 1), b);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Message().rfind("soft-deleting missing records: soft-deleting " + b +
                                            "-004: ",
                                        0),
              0u)
        << r.error().Message();
    // The chunk before it stands; the failing chunk's row before the failure is done by itself.
    EXPECT_EQ(Value("SELECT string_agg(code, ',' ORDER BY code) FROM sync_test.plain WHERE grp = "
                    "'" + b + "' AND deleted_at IS NOT NULL"),
              b + "-002," + b + "-003");
  }
}

// The indexes come back after a run whose context ended while they were dropped.
TEST_F(SyncRun, FastModeIndexesComeBackAfterTheRunIsCancelled) {
  TableDesc d = ItemsDesc();
  d.fast = {.copy = true,
            .settings = {},
            .indexes = {{"items_grp", "CREATE INDEX IF NOT EXISTS items_grp ON sync_test.items (grp)"}}};
  const TableSql table(d);
  auto [ctx, cancel] = Context().WithCancel();
  const auto items = Group("a", 1, 5);
  const Items set(items, true);
  std::vector<std::string_view> keys;
  for (const auto& it : set.All()) keys.push_back(it.code);
  std::string dropped;
  const RunSpec spec{.table = &table,
                     .fast = true,
                     .batch_size = 2,
                     .soft_delete = SoftDeleteOfScope(table, "a", keys, "items.txt"),
                     .notes = {.before_batches = [&, cancel = cancel] {
                       dropped = Value(
                           "SELECT count(*) FROM pg_indexes WHERE indexname = 'items_grp'");
                       cancel();
                     }}};
  auto r = sync::Run(ctx, pool_, spec, set, Stats{}, std::chrono::steady_clock::now(), nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().Message().find("context canceled"), std::string::npos)
      << r.error().Message();
  EXPECT_EQ(dropped, "0");
  EXPECT_EQ(Value("SELECT count(*) FROM pg_indexes WHERE indexname = 'items_grp'"), "1");
}

// Fast mode: the settings on every lane's connection, the indexes dropped for the load and
// re-created after it, new rows by COPY with or without change rows, the notes in order.
TEST_F(SyncRun, FastModeLoadsByCopyAndTellsItsSteps) {
  TableDesc d = ItemsDesc();
  d.fast = {.copy = true,
            .copy_changes = true,
            .settings = {{"work_mem", "'7MB'"}},
            .indexes = {{"items_grp", "CREATE INDEX items_grp ON sync_test.items (grp)"}},
            .analyze = true};
  const TableSql table(d);
  std::vector<std::string> told;
  Notes notes{
      .fast_mode_on = [&] { told.push_back("on"); },
      .before_batches =
          [&] {
            told.push_back(Value("SELECT count(*) FROM pg_indexes WHERE indexname = 'items_grp'"));
          },
      .progress = [&](std::size_t end,
                      std::size_t total) { told.push_back(fmt::format("{}/{}", end, total)); },
      .soft_deleting = [&](std::size_t rows) { told.push_back(fmt::format("delete {}", rows)); },
      .completed = [&](const Stats& s) { told.push_back(fmt::format("done {}", s.inserted)); },
      .fast_mode_off = [&] { told.push_back("off"); }};
  ExpectCounts(Run(table, Group("a", 1, 5), "a", true, notes), 5, 0, 0, 0);
  EXPECT_EQ(told, (std::vector<std::string>{"on", "0", "3/5", "5/5", "done 5", "off"}));
  EXPECT_EQ(Value("SELECT count(*) FROM pg_indexes WHERE indexname = 'items_grp'"), "1");
  EXPECT_EQ(Value("SELECT count(*) FROM sync_test.items_changelog WHERE operation = 'INSERT' "
                  "AND changed_by = 'items_sync'"),
            "5");
  EXPECT_EQ(Value("SELECT ST_AsText(geom) FROM sync_test.items WHERE code = 'a-001'"),
            "POINT(101 200.5)");
  told.clear();
  ExpectCounts(Run(table, Group("a", 1, 4), "a", true, notes), 0, 0, 4, 1);
  EXPECT_EQ(told, (std::vector<std::string>{"on", "0", "3/4", "4/4", "delete 1", "done 0", "off"}));

  // Without change rows the rows go straight into the table.
  d.fast.copy_changes = false;
  d.fast.indexes.clear();
  const TableSql quiet(d);
  ExpectCounts(Run(quiet, Group("b", 1, 2), "b", true), 2, 0, 0, 0);
  EXPECT_EQ(Value("SELECT count(*) FROM sync_test.items WHERE grp = 'b'"), "2");
  EXPECT_EQ(Value("SELECT count(*) FROM sync_test.items_changelog WHERE natural_key LIKE 'b-%'"),
            "0");
  // The pool's connections are back to the cluster's setting.
  EXPECT_NE(pool_.QueryValue<std::string>(Context(), "SELECT current_setting('work_mem')").value(),
            "7MB");
}

// A record the table refuses: the batch is written again row by row, which names the record
// as the description says and leaves the batch unwritten.
TEST_F(SyncRun, RefusedRecordIsNamedAndItsBatchLeftUnwritten) {
  const TableSql table(PlainDesc());
  auto items = Group("a", 1, 5);
  items[4].grp = "far-too-long-a-group";
  Stats partial;
  auto r = Run(table, items, "a", false, {}, &partial);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message().rfind("processing batch: bulk insert: inserting item a-005: ", 0),
            0u)
      << r.error().Message();
  EXPECT_EQ(partial.inserted, 3);  // the first batch
  EXPECT_EQ(Value("SELECT string_agg(code, ',' ORDER BY code) FROM sync_test.plain"),
            "a-001,a-002,a-003");
}

// A source read window by window: a key of an earlier window returning in a later one is
// compared with the row it left, and the soft deletion covers the keys of every window.
TEST_F(SyncRun, WindowsOfOneSourceAreWrittenInTurnAndSoftDeletedOnce) {
  WindowsAreWrittenInTurn();
}
TEST_F(SyncRunInMemory, WindowsOfOneSourceAreWrittenInTurnAndSoftDeletedOnce) {
  WindowsAreWrittenInTurn();
}
TEST_F(SyncRunAhead, WindowsOfOneSourceAreWrittenInTurnAndSoftDeletedOnce) {
  WindowsAreWrittenInTurn();
}

void SyncRun::WindowsAreWrittenInTurn() {
  const TableSql table(ItemsDesc());
  ExpectCounts(Run(table, Group("a", 1, 6), "a"), 6, 0, 0, 0);
  auto second = Group("a", 3, 2, "changed");
  second.push_back(Group("a", 7, 1)[0]);
  second.push_back(Group("a", 1, 1, "again")[0]);  // a-001 once more, after its first window
  const std::vector<std::vector<Item>> windows = {Group("a", 1, 2), second};
  std::vector<std::string_view> keys;
  for (const auto& w : windows) {
    for (const auto& it : w) keys.push_back(it.code);
  }
  Items set({}, true);
  std::size_t next_window = 0;
  std::vector<std::string> told;
  RunSpec spec{.table = &table,
               .batch_size = 2,
               .soft_delete = SoftDeleteOfScope(table, "a", keys, "items.txt"),
               .notes = {.window_done =
                             [&](const Stats& s) {
                               told.push_back(fmt::format("{}/{}", s.inserted, s.updated));
                             }},
               .in_memory = in_memory_};
  if (in_memory_) spec.scope = "a";
  std::optional<StoredRowsAhead> ahead;
  if (ahead_) {
    ahead.emplace(Context(), pool_, table, "a", nullptr);
    spec.ahead = &*ahead;
  }
  const NextWindow next = [&]() -> Result<bool> {
    if (next_window == windows.size()) return false;
    set = Items(windows[next_window++], true);
    return true;
  };
  auto r = RunWindows(Context(), pool_, spec, set, next, Stats{}, std::chrono::steady_clock::now(),
                      nullptr);
  ExpectCounts(r, 1, 3, 2, 2);
  EXPECT_EQ(told, (std::vector<std::string>{"0/0", "1/3"}));
  EXPECT_EQ(Value("SELECT string_agg(code || ':' || coalesce(name, '') || ':' || "
                  "(deleted_at IS NULL), ',' ORDER BY code) FROM sync_test.items"),
            "a-001:again:true,a-002:n:true,a-003:changed:true,a-004:changed:true,a-005:n:false,"
            "a-006:n:false,a-007:n:true");

  // A dry run counts what it would write (a-001 is back to its first window's name) and
  // writes nothing.
  next_window = 0;
  spec.dry_run = true;
  spec.notes = {};
  if (ahead_) {
    ahead.reset();  // the first run's lock goes with it
    ahead.emplace(Context(), pool_, table, "a", nullptr);
  }
  const std::string before = Value("SELECT count(*) FROM sync_test.items_changelog");
  ExpectCounts(RunWindows(Context(), pool_, spec, set, next, Stats{},
                          std::chrono::steady_clock::now(), nullptr),
               0, 1, 5, 0);
  EXPECT_EQ(Value("SELECT count(*) FROM sync_test.items_changelog"), before);
}

// A run that is cancelled once fast mode has dropped its indexes still puts them back, under
// a time limit of their own.
TEST_F(SyncRun, FastModePutsItsIndexesBackAfterACancelledRun) {
  TableDesc d = ItemsDesc();
  d.fast = {.copy = true,
            .copy_changes = true,
            .indexes = {{"items_grp", "CREATE INDEX IF NOT EXISTS items_grp ON sync_test.items (grp)"}},
            .analyze = true,
            .restore_limit = std::chrono::seconds(60)};
  const TableSql table(d);
  auto [ctx, cancel] = Context().WithCancel();
  const Items set(Group("a", 1, 4), true);
  std::vector<std::string_view> keys;
  for (const auto& it : set.All()) keys.push_back(it.code);
  std::vector<std::string> told;
  const RunSpec spec{
      .table = &table,
      .fast = true,
      .batch_size = 2,
      .soft_delete = SoftDeleteOfScope(table, "a", keys, "items.txt"),
      .notes = {.before_batches =
                    [&, cancel = cancel] {
                      told.push_back(Value(
                          "SELECT count(*) FROM pg_indexes WHERE indexname = 'items_grp'"));
                      cancel();
                    },
                .index_changing =
                    [&](std::string_view index, bool creating) {
                      told.push_back(fmt::format("{} {}", creating ? "create" : "drop", index));
                    }}};
  auto r = sync::Run(ctx, pool_, spec, set, Stats{}, std::chrono::steady_clock::now(), nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(told, (std::vector<std::string>{"drop items_grp", "0", "create items_grp"}));
  EXPECT_EQ(Value("SELECT count(*) FROM pg_indexes WHERE indexname = 'items_grp'"), "1");
}

// Fast mode that drops its indexes only for a write: a run with nothing to write leaves them
// alone (neither dropped nor made again); the first writing batch drops them, once for all
// lanes, and they come back after the run, also after a cancelled one.
TEST_F(SyncRunInMemory, FastModeDropsItsIndexesOnlyForAWrite) {
  TableDesc d = ItemsDesc();
  d.fast = {.copy = true,
            .copy_changes = true,
            .indexes = {{"items_grp", "CREATE INDEX IF NOT EXISTS items_grp ON sync_test.items (grp)"},
                        {"items_name", "CREATE INDEX IF NOT EXISTS items_name ON sync_test.items (name)"}},
            .analyze = true,
            .drop_on_write = true};
  db_.Exec("CREATE INDEX IF NOT EXISTS items_grp ON sync_test.items (grp); "
           "CREATE INDEX IF NOT EXISTS items_name ON sync_test.items (name)");
  const TableSql table(d);
  std::vector<std::string> told;
  const std::string count =
      "SELECT count(*) FROM pg_indexes WHERE indexname IN ('items_grp', 'items_name')";
  Notes notes{.progress = [&](std::size_t end,
                              std::size_t) { told.push_back(fmt::format("at {} {}", end, Value(count))); },
              .index_changing =
                  [&](std::string_view index, bool creating) {
                    told.push_back(fmt::format("{} {}", creating ? "create" : "drop", index));
                  }};
  ExpectCounts(Run(table, Group("a", 1, 6), "a", true, notes, nullptr, 2), 6, 0, 0, 0);
  ASSERT_GE(told.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(told.begin(), told.begin() + 2),
            (std::vector<std::string>{"drop items_grp", "drop items_name"}));
  EXPECT_EQ(told[2], "at 2 0");
  EXPECT_EQ(std::vector<std::string>(told.end() - 2, told.end()),
            (std::vector<std::string>{"create items_grp", "create items_name"}));
  EXPECT_EQ(Value(count), "2");

  // Unchanged: no index is touched.
  told.clear();
  ExpectCounts(Run(table, Group("a", 1, 6), "a", true, notes, nullptr, 2), 0, 0, 6, 0);
  EXPECT_EQ(told, (std::vector<std::string>{"at 2 2", "at 4 2", "at 6 2"}));
  // Only soft deletion: no batch writes, the indexes stay.
  told.clear();
  ExpectCounts(Run(table, Group("a", 1, 4), "a", true, notes, nullptr, 2), 0, 0, 4, 2);
  EXPECT_EQ(told, (std::vector<std::string>{"at 2 2", "at 4 2"}));

  // A change in the last batch: the indexes dropped there are put back although the run is
  // cancelled while dropping them.
  auto [ctx, cancel] = Context().WithCancel();
  auto items = Group("a", 1, 4);
  items[3].name = "changed";
  const Items set(items, true);
  std::vector<std::string_view> keys;
  for (const auto& it : set.All()) keys.push_back(it.code);
  told.clear();
  notes.progress = {};
  notes.index_changing = [&, cancel = cancel](std::string_view index, bool creating) {
    told.push_back(fmt::format("{} {}", creating ? "create" : "drop", index));
    if (index == "items_name" && !creating) {
      told.push_back(Value(count));
      cancel();
    }
  };
  const RunSpec spec{.table = &table,
                     .scope = "a",
                     .fast = true,
                     .batch_size = 2,
                     .soft_delete = SoftDeleteOfScope(table, "a", keys, "items.txt"),
                     .notes = notes,
                     .in_memory = true};
  auto r = sync::Run(ctx, pool_, spec, set, Stats{}, std::chrono::steady_clock::now(), nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(told, (std::vector<std::string>{"drop items_grp", "drop items_name", "1",
                                            "create items_grp", "create items_name"}));
  EXPECT_EQ(Value(count), "2");
  EXPECT_EQ(Value("SELECT name FROM sync_test.items WHERE code = 'a-004'"), "n");
}

// Fast mode that drops an index only for a load large beside its table: a first load into an
// empty table drops it, a small load into a table several times its size and an unchanged run
// keep it; every fast run analyses the table at the end all the same. The rows and change
// rows go by COPY with ids drawn beforehand, and the indexes are made again side by side,
// told in order.
TEST_F(SyncRunInMemory, FastModeDropsAnIndexOnlyForALoadLargeBesideItsTable) {
  TableDesc d = ItemsDesc();
  d.fast = {.copy = true,
            .copy_changes = true,
            .copy_ids = true,
            .indexes = {{"items_grp", "CREATE INDEX IF NOT EXISTS items_grp ON sync_test.items (grp)"},
                        {"items_name", "CREATE INDEX IF NOT EXISTS items_name ON sync_test.items (name)"}},
            .analyze = true,
            .drop_share = 0.5,
            .restore_side_by_side = true};
  db_.Exec("CREATE INDEX IF NOT EXISTS items_grp ON sync_test.items (grp); "
           "CREATE INDEX IF NOT EXISTS items_name ON sync_test.items (name)");
  const TableSql table(d);
  const std::string count =
      "SELECT count(*) FROM pg_indexes WHERE indexname IN ('items_grp', 'items_name')";
  const std::string analysed =
      "SELECT analyze_count FROM pg_stat_user_tables WHERE schemaname = 'sync_test' AND "
      "relname = 'items'";
  std::vector<std::string> told;
  Notes notes{.before_batches = [&] { told.push_back("indexes " + Value(count)); },
              .index_changing =
                  [&](std::string_view index, bool creating) {
                    told.push_back(fmt::format("{} {}", creating ? "create" : "drop", index));
                  }};
  ExpectCounts(Run(table, Group("a", 1, 10), "a", true, notes), 10, 0, 0, 0);
  const std::vector<std::string> both{"drop items_grp", "drop items_name", "indexes 0",
                                      "create items_grp", "create items_name"};
  EXPECT_EQ(told, both);
  EXPECT_EQ(Value(count), "2");
  // Every row with its INSERT change row under its own id.
  EXPECT_EQ(Value("SELECT count(*) FROM sync_test.items i JOIN sync_test.items_changelog c ON "
                  "c.entity_id = i.id AND c.natural_key = i.code AND c.operation = 'INSERT' AND "
                  "c.changed_by = 'items_sync' AND c.source_file = 'items.txt'"),
            "10");
  EXPECT_EQ(Value("SELECT reltuples::int FROM pg_class WHERE oid = 'sync_test.items'::regclass"),
            "10");

  // 2 rows beside 10: kept.
  told.clear();
  ExpectCounts(Run(table, Group("b", 1, 2), "b", true, notes), 2, 0, 0, 0);
  EXPECT_EQ(told, (std::vector<std::string>{"indexes 2"}));
  // Nothing to write: kept, and the table is analysed.
  told.clear();
  const std::string before = Value(analysed);
  ExpectCounts(Run(table, Group("a", 1, 10), "a", true, notes), 0, 0, 10, 0);
  EXPECT_EQ(told, (std::vector<std::string>{"indexes 2"}));
  for (int i = 0; i < 50 && Value(analysed) == before; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_NE(Value(analysed), before);
  // 7 rows beside 12: dropped and made again.
  told.clear();
  ExpectCounts(Run(table, Group("c", 1, 7), "c", true, notes), 7, 0, 0, 0);
  EXPECT_EQ(told, both);
  EXPECT_EQ(Value(count), "2");
  EXPECT_EQ(Value("SELECT count(*) FROM sync_test.items"), "19");
  EXPECT_EQ(Value("SELECT count(DISTINCT entity_id) FROM sync_test.items_changelog WHERE "
                  "operation = 'INSERT'"),
            "19");
}

// An index of the change log made again side by side with the table's own: the table is
// analysed once its own indexes are back (while the change log's may still be made), every
// index comes back, and the notes keep the declared order.
TEST_F(SyncRunInMemory, FastModeAnalysesTheTableBesideTheChangeLogsIndexes) {
  TableDesc d = ItemsDesc();
  d.fast = {.copy = true,
            .copy_changes = true,
            .copy_ids = true,
            .indexes = {{.name = "items_log_op",
                         .create = "CREATE INDEX IF NOT EXISTS items_log_op ON "
                                   "sync_test.items_changelog (operation)",
                         .other_table = true},
                        {.name = "items_name",
                         .create = "CREATE INDEX IF NOT EXISTS items_name ON sync_test.items (name)"},
                        {.name = "items_log_key",
                         .create = "CREATE INDEX IF NOT EXISTS items_log_key ON "
                                   "sync_test.items_changelog (natural_key)",
                         .other_table = true}},
            .analyze = true,
            .restore_side_by_side = true};
  // A change log index is dropped as an index of the table's schema.
  db_.Exec("CREATE INDEX items_log_op ON sync_test.items_changelog (operation); "
           "CREATE INDEX items_name ON sync_test.items (name); "
           "CREATE INDEX items_log_key ON sync_test.items_changelog (natural_key)");
  const TableSql table(d);
  std::vector<std::string> told;
  Notes notes{.index_changing = [&](std::string_view index, bool creating) {
    told.push_back(fmt::format("{} {}", creating ? "create" : "drop", index));
  }};
  ExpectCounts(Run(table, Group("a", 1, 10), "a", true, notes), 10, 0, 0, 0);
  EXPECT_EQ(told, (std::vector<std::string>{"drop items_log_op", "drop items_name",
                                            "drop items_log_key", "create items_log_op",
                                            "create items_name", "create items_log_key"}));
  EXPECT_EQ(Value("SELECT string_agg(indexname, ',' ORDER BY indexname) FROM pg_indexes WHERE "
                  "indexname IN ('items_log_op', 'items_name', 'items_log_key')"),
            "items_log_key,items_log_op,items_name");
  // Column statistics come from ANALYZE alone (an index build sets only the row count).
  EXPECT_EQ(Value("SELECT count(*) > 0 FROM pg_stats WHERE schemaname = 'sync_test' AND "
                  "tablename = 'items' AND attname = 'code'"),
            "t");
}

// Two active rows of one key (left by runs that once wrote side by side): the diff keeps the
// latest, the one a lookup finds, and takes the other for removed: archived, soft-deleted and
// given a DELETE change row. The next run finds nothing left to repair.
TEST_F(SyncRun, ExtraActiveRowsOfAKeyAreSoftDeleted) { ExtraActiveRowsAreSoftDeleted(); }
TEST_F(SyncRunInMemory, ExtraActiveRowsOfAKeyAreSoftDeleted) { ExtraActiveRowsAreSoftDeleted(); }
TEST_F(SyncRunAhead, ExtraActiveRowsOfAKeyAreSoftDeleted) { ExtraActiveRowsAreSoftDeleted(); }

void SyncRun::ExtraActiveRowsAreSoftDeleted() {
  const TableSql table(ItemsDesc());
  ExpectCounts(Run(table, Group("a", 1, 3), "a"), 3, 0, 0, 0);
  db_.Exec("CREATE TEMP TABLE dup AS SELECT * FROM sync_test.items WHERE code = 'a-002'; "
           "UPDATE dup SET id = id + 1000; INSERT INTO sync_test.items SELECT * FROM dup");
  const std::string old_id =
      Value("SELECT min(id) FROM sync_test.items WHERE code = 'a-002' AND deleted_at IS NULL");
  ASSERT_EQ(Value("SELECT count(*) FROM sync_test.items WHERE code = 'a-002' AND deleted_at IS "
                  "NULL"),
            "2");
  ExpectCounts(Run(table, Group("a", 1, 3), "a"), 0, 0, 3, 1);
  EXPECT_EQ(Value("SELECT string_agg(id::text, ',') FROM sync_test.items WHERE code = 'a-002' "
                  "AND deleted_at IS NOT NULL"),
            old_id);
  EXPECT_EQ(Value("SELECT count(*) FROM sync_test.items WHERE deleted_at IS NULL"), "3");
  EXPECT_EQ(Value("SELECT entity_id || ' ' || natural_key FROM sync_test.items_changelog WHERE "
                  "operation = 'DELETE'"),
            old_id + " a-002");
  EXPECT_EQ(Value("SELECT original_id FROM sync_test.items_archive"), old_id);
  ExpectCounts(Run(table, Group("a", 1, 3), "a"), 0, 0, 3, 0);
}

// The lock of a run: runs of one scope take turns (the later one told that it waits), runs of
// other scopes pass, a run of the whole table waits for every run of a scope.
TEST_F(SyncRun, OneRunPerTableAndScopeAtATime) {
  const TableSql table(ItemsDesc());
  auto no_wait = [](std::string_view what) { ADD_FAILURE() << "waited for " << what; };
  database::PinnedSession a(pool_), b(pool_), again(pool_), whole(pool_);
  for (auto* s : {&a, &b, &again, &whole}) ASSERT_TRUE(s->Pin(Context()).ok());
  ASSERT_TRUE(LockScope(Context(), a, table, "a", no_wait).ok());
  ASSERT_TRUE(LockScope(Context(), b, table, "b", no_wait).ok());

  std::string told;
  std::atomic<bool> done{false};
  Status locked;
  std::thread second([&] {
    locked = LockScope(Context(), again, table, "a", [&](std::string_view what) { told = what; });
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(done.load());
  a.Release();  // the first run's connection goes back: its lock with it
  second.join();
  ASSERT_TRUE(locked.ok()) << locked.error().Message();
  EXPECT_EQ(told, "sync_test.items grp \"a\"");

  // The whole table waits while runs of scopes hold theirs; here until its time is up.
  std::string whole_told;
  auto r = LockScope(Context().WithTimeout(std::chrono::milliseconds(300)), whole, table,
                     std::nullopt, [&](std::string_view what) { whole_told = what; });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message().rfind("waiting for another run of sync_test.items: ", 0), 0u)
      << r.error().Message();
  EXPECT_EQ(whole_told, "sync_test.items");
}

// A run reading ahead holds its scope's lock from the start until the reader goes: another
// run of the scope waits for it, one of another scope does not; and the rows it reads are
// those of that moment, which no other run can change meanwhile.
TEST_F(SyncRunAhead, ReadingAheadHoldsTheScopesLock) {
  const TableSql table(ItemsDesc());
  ExpectCounts(Run(table, Group("a", 1, 3), "a"), 3, 0, 0, 0);
  auto no_wait = [](std::string_view what) { ADD_FAILURE() << "waited for " << what; };
  auto ahead = std::make_unique<StoredRowsAhead>(Context(), pool_, table, "a", no_wait);
  ASSERT_TRUE(ahead->Locked().ok());
  database::PinnedSession other(pool_), same(pool_);
  for (auto* s : {&other, &same}) ASSERT_TRUE(s->Pin(Context()).ok());
  EXPECT_TRUE(LockScope(Context(), other, table, "b", no_wait).ok());
  std::string told;
  auto waited = LockScope(Context().WithTimeout(std::chrono::milliseconds(300)), same, table, "a",
                          [&](std::string_view what) { told = what; });
  ASSERT_FALSE(waited.ok());
  EXPECT_EQ(told, "sync_test.items grp \"a\"");

  auto next = Group("a", 1, 3);
  next[1].name = "other";
  const Items set(next, true);
  std::vector<std::string_view> keys;
  for (const auto& it : set.All()) keys.push_back(it.code);
  RunSpec spec{.table = &table,
               .scope = "a",
               .batch_size = 2,
               .soft_delete = SoftDeleteOfScope(table, "a", keys, "items.txt"),
               .in_memory = true,
               .ahead = ahead.get()};
  ExpectCounts(sync::Run(Context(), pool_, spec, set, Stats{}, std::chrono::steady_clock::now(),
                         nullptr),
               0, 1, 2, 0);
  EXPECT_EQ(Value("SELECT name FROM sync_test.items WHERE code = 'a-002'"), "other");
  ahead.reset();
  EXPECT_TRUE(LockScope(Context(), same, table, "a", no_wait).ok());
}

// A reader that cannot get the lock ends the run with the lock's error before anything is
// written; one whose context ends while it waits lets the lock's holder be.
TEST_F(SyncRunAhead, RunOfAReaderWithoutTheLockWritesNothing) {
  const TableSql table(ItemsDesc());
  database::PinnedSession holder(pool_);
  ASSERT_TRUE(holder.Pin(Context()).ok());
  ASSERT_TRUE(LockScope(Context(), holder, table, "a", nullptr).ok());

  std::string told;
  const Context limited = Context().WithTimeout(std::chrono::milliseconds(300));
  StoredRowsAhead ahead(limited, pool_, table, "a", [&](std::string_view what) { told = what; });
  const Items set(Group("a", 1, 3), true);
  std::vector<std::string_view> keys;
  for (const auto& it : set.All()) keys.push_back(it.code);
  RunSpec spec{.table = &table,
               .scope = "a",
               .soft_delete = SoftDeleteOfScope(table, "a", keys, "items.txt"),
               .in_memory = true,
               .ahead = &ahead};
  auto r = sync::Run(Context(), pool_, spec, set, Stats{}, std::chrono::steady_clock::now(),
                     nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message().rfind("waiting for another run of sync_test.items grp \"a\": ", 0),
            0u)
      << r.error().Message();
  EXPECT_EQ(told, "sync_test.items grp \"a\"");
  EXPECT_EQ(Value("SELECT count(*) FROM sync_test.items"), "0");

  // Given up while waiting: the holder keeps its lock, and a reader after it gets the lock.
  {
    StoredRowsAhead gone(Context(), pool_, table, "a", nullptr);
  }
  holder.Release();
  StoredRowsAhead after(Context(), pool_, table, "a", nullptr);
  EXPECT_TRUE(after.Locked().ok());
}

}  // namespace
}  // namespace dv::sync
