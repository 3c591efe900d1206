// What the migrations give the bulk-file enterprise import: the soft-delete function, which
// archives a row, records its deletion and marks it deleted in one go, and the secondary
// indexes that a bulk load drops and puts back exactly as they were.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "importer/scb/indexes.h"
#include "support/pg.h"

namespace dv::importer::scb {
namespace {

using testsupport::PgDatabase;
using Rows = std::vector<std::vector<std::string>>;

// Every column of scb.foretag but id and deleted_at, in table order: what the archive copies.
constexpr const char* kCopied =
    "pe_org_nr, namn, foretagsnamn, juridisk_form, ftgstat, jestat, sni_kod_1, sni_kod_2, "
    "sni_kod_3, sni_kod_4, sni_kod_5, storleksklass_anstallda, gatuadress, co_adress, postnr, "
    "postort, lan_kod, kommun_kod, momsreg, f_skatt, arbetsgivarreg, reklamsparr, reg_datum, "
    "content_hash, source_file, created_at, updated_at";

class SoftDelete : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.Exec(
        "INSERT INTO scb.foretag (pe_org_nr, namn, foretagsnamn, juridisk_form, ftgstat, jestat, "
        "sni_kod_1, sni_kod_2, sni_kod_3, sni_kod_4, sni_kod_5, storleksklass_anstallda, "
        "gatuadress, co_adress, postnr, postort, lan_kod, kommun_kod, momsreg, f_skatt, "
        "arbetsgivarreg, reklamsparr, reg_datum, content_hash, source_file, created_at, "
        "updated_at) VALUES "
        "('165560000001', 'ACME AB', 'Acme Konsult', '49', '1', '1', '62010', '70220', '1', "
        "'2', '3', '05', 'Storgatan 1', 'c/o Berg', '41301', 'Göteborg', '14', '1480', true, "
        "true, false, true, '2001-02-03', 'h1', 'scb_2024.txt', '2024-01-02 03:04:05+00', "
        "'2024-02-03 04:05:06+00')");
    db_.Exec(
        "INSERT INTO scb.foretag (pe_org_nr, content_hash, deleted_at) VALUES "
        "('165560000002', 'h2', '2024-03-01 00:00:00+00'), ('165560000003', 'h3', NULL)");
  }

  std::string Call(const std::string& key) const {
    return db_.Value("SELECT scb.archive_foretag_soft_delete(" + key +
                     ", 'DELETED_FROM_SOURCE', 'scb_2025.txt')::text");
  }
  std::string Count(const std::string& table) const {
    return db_.Value("SELECT count(*) FROM " + table);
  }

  PgDatabase db_;
};

TEST_F(SoftDelete, ArchivesRecordsAndMarksTheActiveRow) {
  const Rows before = db_.Rows(std::string("SELECT id, ") + kCopied +
                               " FROM scb.foretag WHERE pe_org_nr = '165560000001'");
  ASSERT_EQ(Call("'165560000001'"), "true");

  // The row keeps every value and gets its deletion time.
  EXPECT_EQ(db_.Rows(std::string("SELECT id, ") + kCopied +
                     " FROM scb.foretag WHERE pe_org_nr = '165560000001'"),
            before);
  EXPECT_EQ(db_.Value("SELECT (deleted_at > now() - interval '1 minute')::text FROM scb.foretag "
                      "WHERE pe_org_nr = '165560000001'"),
            "true");
  // Archive, change row and deletion carry the one time of the call.
  EXPECT_EQ(db_.Value("SELECT (a.archived_at = f.deleted_at AND c.changed_at = f.deleted_at)::text "
                      "FROM scb.foretag f, scb.foretag_archive a, scb.foretag_changelog c "
                      "WHERE f.pe_org_nr = '165560000001'"),
            "true");

  // The archive holds the version as it was, with the reason and the file that removed it.
  EXPECT_EQ(db_.Rows(std::string("SELECT original_id, ") + kCopied + " FROM scb.foretag_archive"),
            before);
  EXPECT_EQ(db_.Rows("SELECT archived_reason, archived_source_file FROM scb.foretag_archive"),
            (Rows{{"DELETED_FROM_SOURCE", "scb_2025.txt"}}));

  // One DELETE change row with the last hash, in the form the UPDATE rows use.
  EXPECT_EQ(db_.Rows("SELECT entity_id::text, natural_key, operation, changed_by, source_file, "
                     "old_values, coalesce(new_values, 'NULL'), "
                     "coalesce(changed_fields::text, 'NULL') FROM scb.foretag_changelog"),
            (Rows{{before[0][0], "165560000001", "DELETE", "scb-import", "scb_2025.txt",
                   "{\"content_hash\":\"h1\"}", "NULL", "NULL"}}));

  // The other rows are left alone.
  EXPECT_EQ(db_.Rows("SELECT pe_org_nr, coalesce((deleted_at = '2024-03-01 00:00:00+00')::text, "
                     "'active') FROM scb.foretag WHERE pe_org_nr <> '165560000001' "
                     "ORDER BY pe_org_nr"),
            (Rows{{"165560000002", "true"}, {"165560000003", "active"}}));
}

TEST_F(SoftDelete, NothingToDoAnswersFalseAndWritesNothing) {
  ASSERT_EQ(Call("'165560000001'"), "true");
  // Already soft-deleted (by this call or long ago), never stored, or no number at all.
  for (const std::string key :
       {"'165560000001'", "'165560000002'", "'199999999999'", "''", "NULL"}) {
    EXPECT_EQ(Call(key), "false") << key;
  }
  EXPECT_EQ(Count("scb.foretag_archive"), "1");
  EXPECT_EQ(Count("scb.foretag_changelog"), "1");
  EXPECT_EQ(db_.Value("SELECT (deleted_at = '2024-03-01 00:00:00+00')::text FROM scb.foretag "
                      "WHERE pe_org_nr = '165560000002'"),
            "true");
}

TEST_F(SoftDelete, ARevivedRowIsArchivedAgainAsItIsThen) {
  ASSERT_EQ(Call("'165560000003'"), "true");
  db_.Exec(
      "UPDATE scb.foretag SET deleted_at = NULL, content_hash = 'h3b' "
      "WHERE pe_org_nr = '165560000003'");
  ASSERT_EQ(Call("'165560000003'"), "true");
  EXPECT_EQ(db_.Rows("SELECT content_hash FROM scb.foretag_archive ORDER BY id"),
            (Rows{{"h3"}, {"h3b"}}));
  EXPECT_EQ(db_.Rows("SELECT old_values FROM scb.foretag_changelog ORDER BY id"),
            (Rows{{"{\"content_hash\":\"h3\"}"}, {"{\"content_hash\":\"h3b\"}"}}));
}

// The indexes a bulk load drops are those the migrations made, and its restore makes them
// again exactly so, also when it runs twice or after a drop that did not happen.
TEST(SecondaryIndexes, DropAndRestoreGiveBackTheMigratedIndexes) {
  const auto indexes = SecondaryIndexes();
  std::vector<std::string> names;
  for (const auto& i : indexes) names.push_back(i.name);
  ASSERT_EQ(names, (std::vector<std::string>{"scbforetag_content_hash", "scbforetag_kommun_kod",
                                             "scbforetag_juridisk_form", "scbforetag_sni_kod_1",
                                             "scbforetag_deleted_at"}));

  PgDatabase db;
  const std::string definitions =
      "SELECT indexname, indexdef FROM pg_indexes WHERE schemaname = 'scb' AND "
      "tablename = 'foretag' ORDER BY indexname";
  const Rows migrated = db.Rows(definitions);
  const std::vector<std::string> columns = {"content_hash", "kommun_kod", "juridisk_form",
                                            "sni_kod_1", "deleted_at"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(db.Value("SELECT indexdef FROM pg_indexes WHERE indexname = '" + names[i] + "'"),
              "CREATE INDEX " + names[i] + " ON scb.foretag USING btree (" + columns[i] + ")");
  }

  for (int round = 0; round < 2; ++round) {
    for (const auto& i : indexes) db.Exec(i.drop);
  }
  EXPECT_EQ(db.Rows("SELECT indexname FROM pg_indexes WHERE schemaname = 'scb' AND "
                    "tablename = 'foretag' AND indexdef NOT LIKE '%UNIQUE%'"),
            Rows{});
  for (int round = 0; round < 2; ++round) {
    for (const auto& i : indexes) db.Exec(i.create);
  }
  EXPECT_EQ(db.Rows(definitions), migrated);
}

}  // namespace
}  // namespace dv::importer::scb
