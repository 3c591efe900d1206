// The stored rows read into memory from a real table: in one read or in ranges of ids on
// several connections side by side, with the same outcome.
#include "sync/known.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "database/pinned.h"
#include "sync/desc.h"

#include "support/pg.h"
#include "support/sync_items.h"

namespace dv::sync {
namespace {

using testsupport::PgDatabase;

// The items table family of the tests, or the one without a geometry column.
TableDesc Desc(bool plain) {
  return TableDesc{.main = plain ? &testsupport::PlainEntity() : &testsupport::ItemsEntity(),
                   .changelog =
                       plain ? &testsupport::PlainChangelog() : &testsupport::ItemsChangelog(),
                   .archive = plain ? &testsupport::PlainArchive() : &testsupport::ItemsArchive(),
                   .key_columns = {"code"},
                   .scope_column = "grp",
                   .changed_by = "items_sync",
                   .archive_rule = Archive::kCopy};
}

class KnownRowsLoad : public ::testing::Test {
 protected:
  KnownRowsLoad() : pool_(database::Pool::Open(db_.Url(), {.max_open = 8, .max_idle = 8}).value()) {
    testsupport::CreateItemTables(db_);
    // 300 rows of group a with ids spread far apart, 20 of group b, 10 soft-deleted rows of
    // group a, and a key of group a stored three times (the highest id is the key's row).
    db_.Exec(
        "INSERT INTO sync_test.items (id, code, grp, name, amount, flag, content_hash) "
        "SELECT i * 7, 'a-' || i, 'a', 'n', i, true, md5(i::text) || md5((i + 1)::text) "
        "FROM generate_series(1, 300) i;"
        "INSERT INTO sync_test.items (id, code, grp, name, amount, flag, content_hash) "
        "SELECT 5000 + i, 'b-' || i, 'b', 'n', i, true, 'h' || i FROM generate_series(1, 20) i;"
        "INSERT INTO sync_test.items (id, code, grp, name, amount, flag, content_hash, deleted_at) "
        "SELECT 6000 + i, 'gone-' || i, 'a', 'n', i, true, 'x', now() FROM generate_series(1, 10) i;"
        "INSERT INTO sync_test.items (id, code, grp, name, amount, flag, content_hash) VALUES "
        "(3, 'a-dup', 'a', 'n', 1, true, 'old1'), (4000, 'a-dup', 'a', 'n', 1, true, 'new'), "
        "(900, 'a-dup', 'a', 'n', 1, true, 'old2')");
  }
  ~KnownRowsLoad() override { (void)pool_.Close(); }

  Result<KnownRows> Load(std::size_t parts, const char* scope = "a") {
    database::PinnedSession db(pool_);
    if (auto st = db.Pin(Context()); !st.ok()) return st.error();
    return KnownRows::LoadInParts(Context(), db, pool_, table_, std::string(scope), parts);
  }

  PgDatabase db_;
  database::Pool pool_;
  const TableSql table_{Desc(false)};
};

TEST_F(KnownRowsLoad, PartsReadTheSameRowsAsOneRead) {
  // The keys the source holds: every row of group a but a-1 .. a-5.
  std::vector<std::string> held;
  for (int i = 6; i <= 300; ++i) held.push_back(fmt::format("a-{}", i));
  held.push_back("a-dup");
  const std::vector<std::string_view> keys(held.begin(), held.end());
  for (const std::size_t parts : {1, 2, 3, 7, 1000}) {
    SCOPED_TRACE(fmt::format("{} parts", parts));
    auto known = Load(parts);
    ASSERT_TRUE(known.ok()) << known.error().Message();
    EXPECT_EQ(known->size(), 301U);  // the soft-deleted rows and group b are not read
    auto found = known->Find("a-10", db_.Value("SELECT md5('10') || md5('11')"));
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->id, 70);
    EXPECT_TRUE(found->same);
    auto dup = known->Find("a-dup", "new");
    ASSERT_TRUE(dup.has_value());
    EXPECT_EQ(dup->id, 4000);
    EXPECT_TRUE(dup->same);
    EXPECT_FALSE(known->Find("b-1", "h1").has_value());
    EXPECT_FALSE(known->Find("gone-1", "x").has_value());
    // Missing: a-1 .. a-5 and the two older rows of a-dup, by id.
    std::vector<std::int64_t> ids;
    for (const Candidate& c : known->Missing(keys)) ids.push_back(c.id);
    EXPECT_EQ(ids, (std::vector<std::int64_t>{3, 7, 14, 21, 28, 35, 900}));
  }
}

TEST_F(KnownRowsLoad, AnEmptyTableLoadsNothing) {
  db_.Exec("DELETE FROM sync_test.items");
  for (const std::size_t parts : {1, 3}) {
    auto known = Load(parts);
    ASSERT_TRUE(known.ok()) << known.error().Message();
    EXPECT_EQ(known->size(), 0U);
  }
}

// A part that fails (here: a column the read names is gone) fails
// the load, with the database's error; no reader is left waiting.
TEST_F(KnownRowsLoad, AFailingPartFailsTheLoad) {
  database::PinnedSession db(pool_);
  ASSERT_TRUE(db.Pin(Context()).ok());
  const TableSql other{Desc(true)};
  db_.Exec("INSERT INTO sync_test.plain (code, grp, name, amount, flag, content_hash) "
           "VALUES ('p', 'a', 'n', 1, true, 'h')");
  db_.Exec("ALTER TABLE sync_test.plain RENAME COLUMN content_hash TO hash_gone");
  auto known = KnownRows::LoadInParts(Context(), db, pool_, other, std::string("a"), 3);
  ASSERT_FALSE(known.ok());
  EXPECT_NE(known.error().Message().find("content_hash"), std::string::npos)
      << known.error().Message();
}

}  // namespace
}  // namespace dv::sync
