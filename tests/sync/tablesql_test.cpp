// The statements written from a table's description: columns in the description's order,
// each of its declared parameter type; the geometry of the table, if any; the kept columns
// left out of updates; the author, the source column and the archive as described.
#include "sync/tablesql.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/sync_items.h"

namespace dv::sync {
namespace {

using testsupport::ItemsArchive;
using testsupport::ItemsChangelog;
using testsupport::ItemsEntity;
using testsupport::PlainArchive;
using testsupport::PlainChangelog;
using testsupport::PlainEntity;

TableDesc Items() {
  return TableDesc{.main = &ItemsEntity(),
                   .changelog = &ItemsChangelog(),
                   .archive = &ItemsArchive(),
                   .key_columns = {"code"},
                   .scope_column = "grp",
                   .changed_by = "it's_sync",
                   .archive_rule = Archive::kCopy,
                   .keep = {"code"}};
}

bool Has(const std::string& sql, const std::string& part) {
  return sql.find(part) != std::string::npos;
}

TEST(TableSql, PointTableStatements) {
  const TableSql t(Items());
  ASSERT_EQ(t.Columns().size(), 5u);  // the fields before content_hash
  EXPECT_EQ(t.Columns()[0].name, "code");
  EXPECT_EQ(t.Columns()[3].type, "int8");
  EXPECT_EQ(t.Columns()[4].type, "bool");
  EXPECT_EQ(t.GeomValues(), 2u);
  EXPECT_EQ(t.Values(), 9u);  // five columns, X and Y, hash, source
  const std::string& ins = t.InsertRow().Sql();
  EXPECT_TRUE(Has(ins,
                  "ST_SetSRID(ST_MakePoint($6::float8, $7::float8), 3006), $8, $9) "
                  "RETURNING id"))
      << ins;
  const std::string& upd = t.UpdateRow(false).Sql();
  EXPECT_FALSE(Has(upd, "\"code\" =")) << upd;
  EXPECT_TRUE(Has(upd, "\"grp\" = $1,")) << upd;
  EXPECT_TRUE(Has(upd, "updated_at = NOW() WHERE id = $9")) << upd;
  EXPECT_FALSE(Has(upd, "deleted_at"));
  EXPECT_TRUE(Has(t.UpdateRow(true).Sql(), "updated_at = NOW(), deleted_at = NULL WHERE id = $9"));
  // The author is a literal of the program, quoted as one.
  EXPECT_EQ(t.ChangeRow(ChangeOp::kDelete).Sql(),
            "INSERT INTO \"sync_test\".\"items_changelog\" (entity_id, natural_key, operation, "
            "\"source_file\", changed_by) VALUES ($1, $2, 'DELETE', $3, 'it''s_sync')");
  EXPECT_EQ(t.CopyColumns(), (std::vector<std::string>{"code", "grp", "name", "amount", "flag",
                                                       "geom", "content_hash", "source_file"}));
  EXPECT_EQ(t.SelectScopeKeys().Sql(),
            "SELECT t.id, t.\"code\" FROM \"sync_test\".\"items\" t WHERE t.\"grp\" = $1 AND "
            "t.deleted_at IS NULL ORDER BY t.id");
  // The archive lacks the flag: it is left out; the geometry goes as WKT.
  const std::string& arch = t.ArchiveRows(true).Sql();
  EXPECT_FALSE(Has(arch, "flag")) << arch;
  EXPECT_TRUE(Has(arch,
                  "geom_wkt, \"content_hash\", \"source_file\", \"created_at\", "
                  "\"updated_at\", archived_reason, \"archived_source_file\") SELECT id, "))
      << arch;
  EXPECT_TRUE(Has(arch, "ST_AsText(geom), \"content_hash\"")) << arch;
  EXPECT_TRUE(Has(arch,
                  "'DELETED_FROM_SOURCE', $2 FROM \"sync_test\".\"items\" WHERE id = "
                  "ANY($1::int8[]) ORDER BY id"))
      << arch;
}

TEST(TableSql, TableWithoutGeometryAndItsOwnSourceAndReason) {
  TableDesc d = Items();
  d.main = &PlainEntity();
  d.changelog = &PlainChangelog();
  d.archive = &PlainArchive();
  d.archive_reason = "DELETED_FROM_ZONE";
  const TableSql t(d);
  EXPECT_EQ(t.GeomValues(), 0u);
  EXPECT_EQ(t.Values(), 7u);
  EXPECT_FALSE(Has(t.InsertRow().Sql(), "geom"));
  EXPECT_TRUE(Has(t.InsertRow().Sql(), "VALUES ($1, $2, $3, $4, $5, $6, $7) RETURNING id"));
  EXPECT_FALSE(Has(t.InsertMany().Sql(), "geom"));
  EXPECT_FALSE(Has(t.UpdateMany().Sql(), "geom"));
  EXPECT_FALSE(Has(t.ArchiveRows(false).Sql(), "geom"));
  EXPECT_TRUE(Has(t.ArchiveRows(false).Sql(), "'DELETED_FROM_ZONE'"));
  EXPECT_EQ(t.CopyColumns().size(), 7u);
}

TEST(TableSql, ColumnsOfTheDescriptionAndKeptOnes) {
  static constexpr std::string_view kColumns[] = {"code", "flag", "grp"};
  TableDesc d = Items();
  d.columns = kColumns;
  d.keep = {"code", "grp"};
  const TableSql t(d);
  ASSERT_EQ(t.Columns().size(), 3u);
  EXPECT_EQ(t.Columns()[1].name, "flag");
  EXPECT_FALSE(t.SetsValue(0, false));
  EXPECT_FALSE(t.SetsValue(2, false));
  EXPECT_TRUE(t.SetsValue(2, true));  // a revival takes the row into the record's scope
  EXPECT_FALSE(t.SetsValue(0, true));
  EXPECT_TRUE(t.SetsValue(3, false));  // geometry, hash and source are always set
  database::Params values;
  for (int i = 0; i < 7; ++i) values.emplace_back(i);
  const auto p = t.UpdateParams(values, 99, false);
  ASSERT_EQ(p.size(), 6u);  // 7 values less the two kept, and the id
  EXPECT_EQ(p.front().Text(), "1");
  EXPECT_EQ(p.back().Text(), "99");
  EXPECT_EQ(t.UpdateParams(values, 99, true).size(), 7u);
  EXPECT_TRUE(Has(t.UpdateRow(false).Sql(), "WHERE id = $6"));
}

TEST(TableSql, ArchiveFunctionAndIndexes) {
  TableDesc d = Items();
  d.archive_rule = Archive::kFunction;
  d.archive_function = "sync_test.archive_item";
  d.fast.indexes = {{"items_grp", "CREATE INDEX items_grp ON sync_test.items (grp)"}};
  const TableSql t(d);
  EXPECT_EQ(t.ArchiveCall().Sql(), "SELECT \"sync_test\".\"archive_item\"($1, $2, $3)");
  EXPECT_TRUE(t.Archived());
  EXPECT_THROW(t.ArchiveRows(true), std::logic_error);  // no copy into an archive table
  EXPECT_EQ(t.DropIndexes(),
            (std::vector<std::string>{"DROP INDEX IF EXISTS \"sync_test\".\"items_grp\""}));
}

TEST(TableSql, DescriptionsThatCannotWork) {
  TableDesc no_key = Items();
  no_key.key_columns.clear();
  EXPECT_THROW(TableSql{no_key}, std::logic_error);
  TableDesc no_archive = Items();
  no_archive.archive = nullptr;
  EXPECT_THROW(TableSql{no_archive}, std::logic_error);
  TableDesc no_function = Items();
  no_function.archive_rule = Archive::kFunction;
  EXPECT_THROW(TableSql{no_function}, std::logic_error);
  static constexpr std::string_view kUnknown[] = {"code", "colour"};
  TableDesc unknown = Items();
  unknown.columns = kUnknown;
  EXPECT_THROW(TableSql{unknown}, std::logic_error);
}

}  // namespace
}  // namespace dv::sync
