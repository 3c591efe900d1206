// The land survey's table descriptions as the engine writes their statements: columns in
// declared order, the point or outline in SWEREF 99 TM, the author of the change rows, the
// kept columns left out of updates, parameters numbered as the values come.
#include "lantmateriet/importers/tables.h"

#include <gtest/gtest.h>

#include "lantmateriet/importers/records.h"
#include "sync/record.h"

namespace dv::lantmateriet::importers {
namespace {

TEST(Tables, AddressStatements) {
  const sync::TableSql& t = AddressTable();
  ASSERT_EQ(t.Columns().size(), 26u);
  EXPECT_EQ(t.Columns().front().name, "objekt_identitet");
  EXPECT_EQ(t.Columns()[1].type, "timestamptz");
  EXPECT_EQ(t.Columns()[5].type, "int8");
  EXPECT_EQ(t.Columns()[9].type, "bool");
  EXPECT_EQ(t.Columns().back().name, "registerenhetsreferens_objekt_identitet");
  EXPECT_EQ(t.Values(), 30u);
  const std::string& ins = t.InsertRow().Sql();
  EXPECT_NE(ins.find("ST_SetSRID(ST_MakePoint($27::float8, $28::float8), 3006), $29, $30) "
                     "RETURNING id"),
            std::string::npos)
      << ins;
  const std::string& upd = t.UpdateRow(false).Sql();
  EXPECT_EQ(upd.find("\"objekt_identitet\" ="), std::string::npos) << upd;
  EXPECT_NE(upd.find("\"version_giltig_fran\" = $1,"), std::string::npos) << upd;
  EXPECT_NE(upd.find("updated_at = NOW() WHERE id = $30"), std::string::npos) << upd;
  const std::string& revive = t.UpdateRow(true).Sql();
  EXPECT_NE(revive.find("updated_at = NOW(), deleted_at = NULL WHERE id = $30"), std::string::npos)
      << revive;
  EXPECT_EQ(upd.find("deleted_at"), std::string::npos);
  EXPECT_EQ(t.ChangeRow(sync::ChangeOp::kDelete).Sql(),
            "INSERT INTO \"lantmateriet\".\"addresses_changelog\" (entity_id, natural_key, "
            "operation, \"source_file\", changed_by) VALUES ($1, $2, 'DELETE', $3, "
            "'lantmateriet_sync')");
  const auto cols = t.CopyColumns();
  EXPECT_EQ(cols.size(), 29u);
  EXPECT_EQ(cols[26], "geom");
  EXPECT_TRUE(t.Archived());
  EXPECT_EQ(t.SelectScopeKeys().Sql(),
            "SELECT t.id, t.\"objekt_identitet\" FROM \"lantmateriet\".\"addresses\" t WHERE "
            "t.\"kommunkod\" = $1 AND t.deleted_at IS NULL ORDER BY t.id");
}

TEST(Tables, OutlinesGoAsTextInSweref) {
  for (const sync::TableSql* t : {&BuildingTable(), &PropertyTable(), &KommunTable()}) {
    EXPECT_EQ(t->GeomValues(), 1u);
    EXPECT_NE(t->InsertRow().Sql().find("ST_GeomFromText"), std::string::npos);
    EXPECT_NE(t->InsertRow().Sql().find(", 3006)"), std::string::npos);
  }
  EXPECT_EQ(PlaceNameTable().GeomValues(), 2u);
  EXPECT_FALSE(PlaceNameTable().Archived());
}

TEST(Tables, KeptColumnsAndRevival) {
  const sync::TableSql& t = KommunTable();
  ASSERT_EQ(t.Columns().size(), 19u);
  EXPECT_EQ(t.Columns().back().name, "dataset_version");
  EXPECT_FALSE(t.Archived());
  EXPECT_FALSE(t.SetsValue(0, false));
  EXPECT_FALSE(t.SetsValue(18, false));
  EXPECT_TRUE(t.SetsValue(18, true));  // a revival takes the unit into the file's version
  EXPECT_FALSE(t.SetsValue(0, true));
  EXPECT_TRUE(t.SetsValue(19, false));  // geometry, hash and source are always set
  database::Params values;
  for (int i = 0; i < 22; ++i) values.emplace_back(i);
  const auto p = t.UpdateParams(values, 99, false);
  ASSERT_EQ(p.size(), 21u);  // 22 values less the two kept, and the id
  EXPECT_EQ(p.front().Text(), "1");
  EXPECT_EQ(p.back().Text(), "99");
  EXPECT_EQ(t.UpdateParams(values, 99, true).size(), 22u);
  EXPECT_NE(t.UpdateRow(false).Sql().find("WHERE id = $21"), std::string::npos);
}

// Every table is written from its own record: same entity, same columns in the same order, as
// many values as its statements take. A record paired with another table is refused.
TEST(Tables, RecordsFitTheirTables) {
  const std::vector<std::pair<std::string, Status>> checks = {
      {"addresses", sync::CheckRecord<AddressRecord>(AddressTable())},
      {"buildings", sync::CheckRecord<BuildingRecord>(BuildingTable())},
      {"properties", sync::CheckRecord<PropertyRecord>(PropertyTable())},
      {"placenames", sync::CheckRecord<PlaceNameRecord>(PlaceNameTable())},
      {"kommuner", sync::CheckRecord<KommunRecord>(KommunTable())},
      {"lan", sync::CheckRecord<LanRecord>(LanTable())},
      {"rike", sync::CheckRecord<RikeRecord>(RikeTable())},
  };
  for (const auto& [table, st] : checks) {
    EXPECT_TRUE(st.ok()) << table << ": " << st.error().Message();
  }
  const Status other = sync::CheckRecord<LanRecord>(KommunTable());
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().Message(),
            "table lantmateriet.kommuner: the record is one of lantmateriet.lan");
  // The same columns in another order, or one too few, are told by their place.
  std::vector<std::string_view> columns = sync::ColumnsOf<KommunRecord>();
  std::swap(columns[7], columns[8]);
  EXPECT_EQ(sync::CheckColumns(KommunTable(), &KommunRecord::kEntity, columns, 22)
                .error()
                .Message(),
            "table lantmateriet.kommuner: column 8 is lanskod, the record gives kommunkod");
  columns.pop_back();
  std::swap(columns[7], columns[8]);
  EXPECT_EQ(sync::CheckColumns(KommunTable(), &KommunRecord::kEntity, columns, 21)
                .error()
                .Message(),
            "table lantmateriet.kommuner: column 19 is dataset_version, the record gives (none)");
  EXPECT_EQ(sync::CheckColumns(KommunTable(), &KommunRecord::kEntity,
                               sync::ColumnsOf<KommunRecord>(), 21)
                .error()
                .Message(),
            "table lantmateriet.kommuner: its statements take 22 values, the record gives 21");
}

}  // namespace
}  // namespace dv::lantmateriet::importers
