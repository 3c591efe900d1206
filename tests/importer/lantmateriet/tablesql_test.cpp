// The statements written from a table's declaration: columns in declared order, the kept
// columns left out of updates, parameters numbered as the values come.
#include "importer/lantmateriet/tablesql.h"

#include <gtest/gtest.h>

#include "entity/lmaddress/lmaddress.h"
#include "entity/lmaddressarchive/lmaddressarchive.h"
#include "entity/lmaddresschangelog/lmaddresschangelog.h"
#include "entity/lmkommun/lmkommun.h"
#include "entity/lmkommunchangelog/lmkommunchangelog.h"

namespace dv::importer::lantmateriet {
namespace {

TEST(TableSql, AddressStatements) {
  const TableSql t(TableDef{&entity::lmaddress::Descriptor,
                            &entity::lmaddresschangelog::Descriptor,
                            &entity::lmaddressarchive::Descriptor,
                            GeomInput::Point,
                            {"objekt_identitet"}});
  // Asserted, since the checks below index into the columns.
  ASSERT_EQ(t.columns().size(), 26u);
  EXPECT_EQ(t.columns().front().name, "objekt_identitet");
  EXPECT_EQ(t.columns()[1].type, "timestamptz");
  EXPECT_EQ(t.columns()[5].type, "int8");
  EXPECT_EQ(t.columns()[9].type, "bool");
  EXPECT_EQ(t.columns().back().name, "registerenhetsreferens_objekt_identitet");
  // 26 columns, two point coordinates, the hash and the source file make 30 values.
  EXPECT_EQ(t.values(), 30u);
  const std::string& ins = t.insertRow().sql();
  EXPECT_NE(ins.find("ST_SetSRID(ST_MakePoint($27::float8, $28::float8), 3006), $29, $30) "
                     "RETURNING id"),
            std::string::npos)
      << ins;
  // The kept objekt_identitet is not set, so numbering starts at $1 with the next column. The 29
  // remaining values take $1 to $29 and the row id $30.
  const std::string& upd = t.updateRow(false).sql();
  EXPECT_EQ(upd.find("\"objekt_identitet\" ="), std::string::npos) << upd;
  EXPECT_NE(upd.find("\"version_giltig_fran\" = $1,"), std::string::npos) << upd;
  EXPECT_NE(upd.find("updated_at = NOW() WHERE id = $30"), std::string::npos) << upd;
  // A revival sets the same values and also clears deleted_at; the plain update must not mention
  // that column, or it could bring back a deleted row.
  const std::string& revive = t.updateRow(true).sql();
  EXPECT_NE(revive.find("updated_at = NOW(), deleted_at = NULL WHERE id = $30"), std::string::npos)
      << revive;
  EXPECT_EQ(upd.find("deleted_at"), std::string::npos);
  EXPECT_EQ(t.changeRow(ChangeOp::Delete).sql(),
            "INSERT INTO \"lantmateriet\".\"addresses_changelog\" (entity_id, natural_key, "
            "operation, source_file, changed_by) VALUES ($1, $2, 'DELETE', $3, "
            "'lantmateriet_sync')");
  const auto cols = t.copyColumns();
  // One fewer than the values: the point is a single column in COPY but takes two parameters in
  // the INSERT.
  EXPECT_EQ(cols.size(), 29u);
  EXPECT_EQ(cols[26], "geom");
}

TEST(TableSql, KeptColumnsAndRevival) {
  const TableSql t(TableDef{.main = &entity::lmkommun::Descriptor,
                            .changelog = &entity::lmkommunchangelog::Descriptor,
                            .archive = nullptr,
                            .geom = GeomInput::WKT,
                            .keep = {"objekt_identitet", "dataset_version"}});
  // With WKT the geometry is one value, so 19 columns, geometry, hash and source make 22 values.
  ASSERT_EQ(t.columns().size(), 19u);
  EXPECT_EQ(t.columns().back().name, "dataset_version");
  EXPECT_FALSE(t.archived());
  // Index 0 is objekt_identitet and 18 is dataset_version, the two kept columns.
  EXPECT_FALSE(t.setsValue(0, false));
  EXPECT_FALSE(t.setsValue(18, false));
  EXPECT_TRUE(t.setsValue(18, true));  // a revival takes the unit into the file's version
  EXPECT_FALSE(t.setsValue(0, true));
  EXPECT_TRUE(t.setsValue(19, false));  // geometry, hash and source are always set
  database::Params values;
  // Each value is its own index, so the texts below show which ones were left out: the first is
  // "1" because 0 was dropped.
  for (int i = 0; i < 22; ++i) values.emplace_back(i);
  const auto p = t.updateParams(values, 99, false);
  ASSERT_EQ(p.size(), 21u);  // 22 values less the two kept, and the id
  EXPECT_EQ(p.front().text(), "1");
  EXPECT_EQ(p.back().text(), "99");
  // Only objekt_identitet is held back in a revival: 22 less one, plus the id.
  EXPECT_EQ(t.updateParams(values, 99, true).size(), 22u);
  // The id's number has to equal the count of parameters passed, 21 here.
  EXPECT_NE(t.updateRow(false).sql().find("WHERE id = $21"), std::string::npos);
}

}  // namespace
}  // namespace dv::importer::lantmateriet
