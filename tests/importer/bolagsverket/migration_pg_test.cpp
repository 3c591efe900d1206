// What the migrations give the company import: the soft-delete function, which archives a
// company, records its deletion and marks it deleted in one go, matched by organisation number
// and name-protection number (NULL standing for none: NULL or 0).
#include <gtest/gtest.h>

#include <string>

#include "support/pg.h"

namespace dv::importer::bolagsverket {
namespace {

using testsupport::PgDatabase;

class CompanySoftDelete : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.Exec(
        "INSERT INTO bolagsverket.companies (org_nr, id_type, namnskyddslopnummer, "
        "organisationsnamn, organisationsnamn_alla, organisationsform, postort, content_hash, "
        "source_file) VALUES "
        "('5560000001', 'ORGNR-IDORG', 0, 'Acme AB', "
        "'[{\"name\": \"Acme AB\", \"type\": \"FORETAGSNAMN-ORGNAM\"}]', 'AB-ORGFO', 'UMEÅ', "
        "'h1', 'bv1.txt'), "
        "('5560000001', 'ORGNR-IDORG', 2, 'Acme Två AB', NULL, 'AB-ORGFO', NULL, 'h2', "
        "'bv1.txt'), "
        "('5560000002', NULL, NULL, NULL, NULL, NULL, NULL, 'h3', 'bv1.txt')");
  }

  std::string Call(const std::string& org, const std::string& lopnummer) const {
    return db_.Value("SELECT bolagsverket.archive_company_soft_delete('" + org + "', " +
                     lopnummer + ", 'DELETED_FROM_SOURCE', 'bv2.txt')::text");
  }

  PgDatabase db_;
};

TEST_F(CompanySoftDelete, ArchivesRecordsAndMarksTheMatchingRowOnce) {
  ASSERT_EQ(Call("5560000001", "NULL"), "true");
  // Only the row without a name-protection number; the archive keeps the whole list of names.
  EXPECT_EQ(db_.Value("SELECT string_agg(namnskyddslopnummer || ':' || (deleted_at IS NULL), ',' "
                      "ORDER BY namnskyddslopnummer) FROM bolagsverket.companies WHERE org_nr = "
                      "'5560000001'"),
            "0:false,2:true");
  EXPECT_EQ(db_.Value("SELECT concat_ws('|', a.original_id = c.id, a.org_nr, a.id_type, "
                      "a.namnskyddslopnummer, a.organisationsnamn->0->>'name', a.organisationsform, "
                      "a.postort, a.content_hash, a.source_file, a.created_at = c.created_at, "
                      "a.archived_at = c.deleted_at, a.archived_reason, a.archived_source_file) "
                      "FROM bolagsverket.companies_archive a JOIN bolagsverket.companies c ON "
                      "c.id = a.original_id"),
            "t|5560000001|ORGNR-IDORG|0|Acme AB|AB-ORGFO|UMEÅ|h1|bv1.txt|t|t|"
            "DELETED_FROM_SOURCE|bv2.txt");
  EXPECT_EQ(db_.Value("SELECT concat_ws('|', natural_key, operation, changed_by, source_file, "
                      "old_values) FROM bolagsverket.companies_changelog"),
            "5560000001|DELETE|bv_bulk_import|bv2.txt|{\"content_hash\":\"h1\"}");

  // A second call finds no active row.
  EXPECT_EQ(Call("5560000001", "NULL"), "false");
  EXPECT_EQ(db_.Value("SELECT count(*) FROM bolagsverket.companies_archive"), "1");

  // A number picks its own row; NULL also matches a row whose number is NULL.
  EXPECT_EQ(Call("5560000001", "2"), "true");
  EXPECT_EQ(Call("5560000002", "NULL"), "true");
  EXPECT_EQ(Call("5560000009", "NULL"), "false");
  EXPECT_EQ(db_.Value("SELECT count(*) FROM bolagsverket.companies WHERE deleted_at IS NULL"), "0");
  EXPECT_EQ(db_.Value("SELECT count(*) FROM bolagsverket.companies_changelog"), "3");
}

}  // namespace
}  // namespace dv::importer::bolagsverket
