// The bulk-file importer against a real database: what a first load stores (by the ordinary
// path and by COPY), how later files update, soft-delete and bring rows back, what a dry run
// and fast mode do and leave, and the files it refuses to act on.
#include "importer/scb/importer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "importer/scb/indexes.h"
#include "support/capture.h"
#include "support/import_stats.h"
#include "support/pg.h"

namespace dv::importer::scb {
namespace {

using testsupport::ExpectCounts;
using testsupport::PgDatabase;
using Rows = std::vector<std::vector<std::string>>;

constexpr const char* kHeader =
    "PeOrgNr\tNamn\tForetagsnamn\tJurForm\tFtgStat\tJEStat\tNg1\tNg2\tNg3\tNg4\tNg5\tGatuadress\t"
    "COAdress\tPostNr\tPostOrt\tRegDatKtid\tReklamsparrtyp\n";

// One data line: the key, the two names, the address, the date and the advertising block;
// the other columns fixed.
std::string Line(const std::string& key, const std::string& namn, const std::string& ftg,
                 const std::string& gata, const std::string& date, const std::string& reklam) {
  return key + "\t" + namn + "\t" + ftg + "\t49\t1\t1\t62010\t\t\t\t\t" + gata + "\t\t41301\t" +
         "G\xF6teborg\t" + date + "\t" + reklam + "\n";
}

ByteSource StringSource(std::string text) {
  auto pos = std::make_shared<std::size_t>(0);
  return [text = std::move(text), pos](char* buf, std::size_t n) -> Result<std::size_t> {
    const std::size_t k = std::min(n, text.size() - *pos);
    std::memcpy(buf, text.data() + *pos, k);
    *pos += k;
    return k;
  };
}

class ScbImport : public ::testing::Test {
 protected:
  ScbImport() : pool_(database::Pool::Open(db_.Url(), {.max_open = 4, .max_idle = 4}).value()) {}
  ~ScbImport() override { (void)pool_.Close(); }

  Result<Stats> Import(const std::string& text, const std::string& source, Options opts = {},
                       Stats* partial = nullptr) {
    if (opts.batch_size == 5000) opts.batch_size = 2;  // several batches in small files
    return ForetagImporter(pool_, opts).Import(Context(), StringSource(text), source, partial);
  }
  std::string Value(const std::string& sql) const { return db_.Value(sql); }
  Rows All(const std::string& sql) const { return db_.Rows(sql); }
  std::string Indexes() const {
    return Value(
        "SELECT count(*) FROM pg_indexes WHERE schemaname = 'scb' AND tablename = 'foretag' "
        "AND indexdef NOT LIKE '%UNIQUE%'");
  }

  PgDatabase db_;
  database::Pool pool_;
};

// The values a first load stores are the same whether rows go by INSERT or by COPY: the name
// falls back to the company name, the advertising block is false only for "" and "0", a text
// that is no date leaves reg_datum NULL, empty texts are NULL, and texts that COPY would read
// as escapes (backslashes, "\N", a carriage return inside a field) arrive as they were.
TEST_F(ScbImport, FirstLoadStoresTheFileByInsertAndByCopyAlike) {
  const std::string file = std::string(kHeader) +
                           Line("165560000001", "ACME AB", "Acme", "Storgatan 1", "20010203", "1") +
                           Line("165560000002", "", "Berg Konsult", "C:\\N\\t", "20230230", " 0 ") +
                           Line("165560000003", "", "", "a\rb", "2001-02-03", "00") +
                           Line("165560000004", "X \\N", "", "", "", "");
  const std::string rows_sql =
      "SELECT pe_org_nr, coalesce(namn, '<NULL>'), coalesce(foretagsnamn, '<NULL>'), "
      "coalesce(gatuadress, '<NULL>'), postort, reklamsparr::text, "
      "coalesce(to_char(reg_datum AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI'), '<NULL>'), "
      "source_file, length(content_hash)::text, coalesce(sni_kod_2, '<NULL>'), "
      "momsreg::text FROM scb.foretag ORDER BY pe_org_nr";
  const Rows expected = {
      {"165560000001", "ACME AB", "Acme", "Storgatan 1", "Göteborg", "true", "2001-02-03 00:00",
       "scb_1.txt", "64", "<NULL>", "false"},
      {"165560000002", "Berg Konsult", "Berg Konsult", "C:\\N\\t", "Göteborg", "false", "<NULL>",
       "scb_1.txt", "64", "<NULL>", "false"},
      {"165560000003", "<NULL>", "<NULL>", "a\rb", "Göteborg", "true", "<NULL>", "scb_1.txt", "64",
       "<NULL>", "false"},
      {"165560000004", "X \\N", "<NULL>", "<NULL>", "Göteborg", "false", "<NULL>", "scb_1.txt",
       "64", "<NULL>", "false"},
  };

  ExpectCounts(Import(file, "scb_1.txt"), 4, 4, 0, 0, 0);
  EXPECT_EQ(All(rows_sql), expected);
  // Each new row has its INSERT change row, written with it.
  EXPECT_EQ(All("SELECT c.natural_key, c.operation, c.changed_by, c.source_file FROM "
                "scb.foretag_changelog c JOIN scb.foretag f ON f.id = c.entity_id ORDER BY c.id"),
            (Rows{{"165560000001", "INSERT", "scb-import", "scb_1.txt"},
                  {"165560000002", "INSERT", "scb-import", "scb_1.txt"},
                  {"165560000003", "INSERT", "scb-import", "scb_1.txt"},
                  {"165560000004", "INSERT", "scb-import", "scb_1.txt"}}));
  const std::string hashes = Value("SELECT string_agg(content_hash, ',' ORDER BY pe_org_nr) FROM scb.foretag");

  // The same file by COPY into an empty table: the same rows and hashes, no change rows,
  // the indexes back, and the same file once more is unchanged throughout.
  db_.Exec("TRUNCATE scb.foretag, scb.foretag_changelog");
  ExpectCounts(Import(file, "scb_1.txt", {.fast_mode = true}), 4, 4, 0, 0, 0);
  EXPECT_EQ(All(rows_sql), expected);
  EXPECT_EQ(Value("SELECT string_agg(content_hash, ',' ORDER BY pe_org_nr) FROM scb.foretag"),
            hashes);
  EXPECT_EQ(Value("SELECT count(*) FROM scb.foretag_changelog"), "0");
  EXPECT_EQ(Indexes(), "5");
  ExpectCounts(Import(file, "scb_1.txt", {.fast_mode = true}), 4, 0, 0, 4, 0);
  ExpectCounts(Import(file, "scb_1.txt"), 4, 0, 0, 4, 0);
}

// A later file: changed rows are updated in place with an UPDATE change row (a lost date keeps
// the stored one), rows it lacks go through the soft-delete function, a key that comes back
// is made active again with the file's values, and a key twice in a batch is written once and
// then compared.
TEST_F(ScbImport, LaterFilesUpdateSoftDeleteAndRevive) {
  ExpectCounts(Import(std::string(kHeader) + Line("1", "A", "", "g1", "20010203", "") +
                          Line("2", "B", "", "g2", "", "") + Line("3", "C", "", "g3", "", ""),
                      "scb_1.txt"),
               3, 3, 0, 0, 0);
  const std::string id1 = Value("SELECT id FROM scb.foretag WHERE pe_org_nr = '1'");
  const std::string hash1 = Value("SELECT content_hash FROM scb.foretag WHERE pe_org_nr = '1'");

  // 1 changed (and its date gone), 2 missing, 3 unchanged, 4 new twice in one batch.
  ExpectCounts(Import(std::string(kHeader) + Line("1", "A2", "", "g1", "", "") +
                          Line("3", "C", "", "g3", "", "") + Line("4", "D", "", "g4", "", "") +
                          Line("4", "D2", "", "g4", "", ""),
                      "scb_2.txt", {.batch_size = 4}),
               4, 1, 2, 1, 1);
  EXPECT_EQ(All("SELECT pe_org_nr, namn, coalesce(to_char(reg_datum AT TIME ZONE 'UTC', "
                "'YYYY-MM-DD'), '<NULL>'), source_file, (deleted_at IS NULL)::text "
                "FROM scb.foretag ORDER BY pe_org_nr"),
            (Rows{{"1", "A2", "2001-02-03", "scb_2.txt", "true"},
                  {"2", "B", "<NULL>", "scb_1.txt", "false"},
                  {"3", "C", "<NULL>", "scb_1.txt", "true"},
                  {"4", "D2", "<NULL>", "scb_2.txt", "true"}}));
  EXPECT_EQ(Value("SELECT id FROM scb.foretag WHERE pe_org_nr = '1'"), id1);
  EXPECT_EQ(All("SELECT natural_key, operation, source_file FROM scb.foretag_changelog "
                "WHERE source_file = 'scb_2.txt' ORDER BY natural_key, id"),
            (Rows{{"1", "UPDATE", "scb_2.txt"},
                  {"2", "DELETE", "scb_2.txt"},
                  {"4", "INSERT", "scb_2.txt"},
                  {"4", "UPDATE", "scb_2.txt"}}));
  // An UPDATE change row holds the hash before and after, the insert none.
  EXPECT_EQ(All("SELECT natural_key, coalesce(old_values, '<NULL>'), coalesce(new_values, "
                "'<NULL>') FROM scb.foretag_changelog WHERE source_file = 'scb_2.txt' AND "
                "operation <> 'DELETE' AND natural_key = '1'"),
            (Rows{{"1", "{\"content_hash\":\"" + hash1 + "\"}",
                   "{\"content_hash\":\"" +
                       Value("SELECT content_hash FROM scb.foretag WHERE pe_org_nr = '1'") +
                       "\"}"}}));
  EXPECT_EQ(Value("SELECT count(*) FROM scb.foretag_changelog WHERE operation = 'INSERT' AND "
                  "(old_values IS NOT NULL OR new_values IS NOT NULL)"),
            "0");
  EXPECT_EQ(All("SELECT pe_org_nr, archived_reason, archived_source_file FROM scb.foretag_archive"),
            (Rows{{"2", "DELETED_FROM_SOURCE", "scb_2.txt"}}));

  // 2 returns with new values: its row is active again, with the file's values.
  const std::string id2 = Value("SELECT id FROM scb.foretag WHERE pe_org_nr = '2'");
  ExpectCounts(Import(std::string(kHeader) + Line("1", "A2", "", "g1", "", "") +
                          Line("2", "B2", "", "g2", "", "") + Line("3", "C", "", "g3", "", "") +
                          Line("4", "D2", "", "g4", "", ""),
                      "scb_3.txt"),
               4, 1, 0, 3, 0);
  EXPECT_EQ(All("SELECT id::text, namn, source_file, (deleted_at IS NULL)::text FROM scb.foretag "
                "WHERE pe_org_nr = '2'"),
            (Rows{{id2, "B2", "scb_3.txt", "true"}}));
  EXPECT_EQ(Value("SELECT count(*) FROM scb.foretag"), "4");
}

// A batch's rows and their change rows stand or fall together: when the change rows cannot be
// written, neither are the rows (new or changed), and a later run writes both.
TEST_F(ScbImport, RowsAndChangeRowsStandOrFallTogether) {
  ExpectCounts(Import(std::string(kHeader) + Line("1", "A", "", "g", "", ""), "scb_1.txt"), 1, 1,
               0, 0, 0);
  db_.Exec(
      "CREATE FUNCTION scb.refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
      "RAISE EXCEPTION 'no change rows today'; END $$; "
      "CREATE TRIGGER refuse BEFORE INSERT ON scb.foretag_changelog FOR EACH ROW EXECUTE "
      "FUNCTION scb.refuse()");
  // A changed row alone, then a new row alone (with the first unchanged).
  for (const std::string& second : {Line("1", "A2", "", "g", "", ""),
                                    Line("1", "A", "", "g", "", "") + Line("2", "B", "", "g", "", "")}) {
    auto r = Import(std::string(kHeader) + second, "scb_2.txt", {.batch_size = 10});
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().Message().find("no change rows today"), std::string::npos)
        << r.error().Message();
    EXPECT_EQ(All("SELECT pe_org_nr, namn FROM scb.foretag ORDER BY pe_org_nr"),
              (Rows{{"1", "A"}}));
  }
  const std::string later =
      std::string(kHeader) + Line("1", "A2", "", "g", "", "") + Line("2", "B", "", "g", "", "");
  db_.Exec("DROP TRIGGER refuse ON scb.foretag_changelog");
  ExpectCounts(Import(later, "scb_2.txt", {.batch_size = 10}), 2, 1, 1, 0, 0);
  EXPECT_EQ(All("SELECT natural_key, operation FROM scb.foretag_changelog ORDER BY id"),
            (Rows{{"1", "INSERT"}, {"2", "INSERT"}, {"1", "UPDATE"}}));
}

// A dry run counts what a run would do and changes nothing: no row, no change row, no index
// dropped, no soft deletion, fast mode or not.
TEST_F(ScbImport, DryRunCountsAndChangesNothing) {
  ExpectCounts(Import(std::string(kHeader) + Line("1", "A", "", "g", "", "") +
                          Line("2", "B", "", "g", "", ""),
                      "scb_1.txt"),
               2, 2, 0, 0, 0);
  const Rows before = All("SELECT * FROM scb.foretag ORDER BY id");
  const std::string later = std::string(kHeader) + Line("1", "A2", "", "g", "", "") +
                            Line("3", "C", "", "g", "", "") + Line("4", "D", "", "g", "", "");
  for (bool fast : {false, true}) {
    ExpectCounts(Import(later, "scb_2.txt", {.dry_run = true, .fast_mode = fast}), 3, 2, 1, 0, 0);
    EXPECT_EQ(All("SELECT * FROM scb.foretag ORDER BY id"), before);
    EXPECT_EQ(Value("SELECT count(*) FROM scb.foretag_changelog"), "2");
    EXPECT_EQ(Indexes(), "5");
  }
}

// Fast mode puts every index back, also when the run fails after dropping them; the indexes
// are made again if missing, and a failure to make one is warned about even when quiet.
TEST_F(ScbImport, FastModeRestoresTheIndexesOnEveryWayOut) {
  // A run that fails in its first batch: a trigger of the test's own refuses every insert.
  db_.Exec(
      "CREATE FUNCTION scb.refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
      "RAISE EXCEPTION 'refused by test'; END $$; "
      "CREATE TRIGGER refuse BEFORE INSERT ON scb.foretag FOR EACH ROW EXECUTE FUNCTION "
      "scb.refuse()");
  Stats partial;
  auto r = Import(std::string(kHeader) + Line("1", "A", "", "g", "", ""), "scb_1.txt",
                  {.fast_mode = true}, &partial);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().Message().find("refused by test"), std::string::npos) << r.error().Message();
  EXPECT_EQ(r.error().Message().rfind("processing batch: ", 0), 0u) << r.error().Message();
  EXPECT_EQ(Indexes(), "5");
  db_.Exec("DROP TRIGGER refuse ON scb.foretag");

  // An index that cannot be made again (a column it needs is gone) is warned about, quiet
  // or not, and the others still come back.
  testsupport::StdoutCapture out;
  db_.Exec("ALTER TABLE scb.foretag RENAME COLUMN kommun_kod TO kommun_kod_old");
  ExpectCounts(Import(std::string(kHeader) + Line("1", "A", "", "g", "", ""), "scb_1.txt",
                      {.fast_mode = true}),
               1, 1, 0, 0, 0);
  EXPECT_NE(out.Str().find("Warning: failed to create index scbforetag_kommun_kod: "),
            std::string::npos)
      << out.Str();
  EXPECT_EQ(Indexes(), "4");
  db_.Exec("ALTER TABLE scb.foretag RENAME COLUMN kommun_kod_old TO kommun_kod");

  // An index that a killed bulk load left dropped: a dry run says so and leaves it, a normal
  // run says so and makes it again.
  for (bool dry : {true, false}) {
    testsupport::StdoutCapture quiet;
    ExpectCounts(Import(std::string(kHeader) + Line("1", "A", "", "g", "", ""), "scb_1.txt",
                        {.dry_run = dry}),
                 1, 0, 0, 1, 0);
    EXPECT_NE(quiet.Str().find("Warning: index scbforetag_kommun_kod is missing (an earlier bulk "
                               "load did not finish)" +
                               std::string(dry ? "\n" : "; re-creating it\n")),
              std::string::npos)
        << quiet.Str();
    EXPECT_EQ(Indexes(), dry ? "4" : "5");
  }
}

// Files the importer refuses to act on, before anything is written.
TEST_F(ScbImport, RefusesBadFilesAndBatchSizes) {
  ExpectCounts(Import(std::string(kHeader) + Line("1", "A", "", "g", "", ""), "scb_1.txt"), 1, 1,
               0, 0, 0);
  // A header without "PeOrgNr".
  auto r = Import("Namn\tPostOrt\nA\tB\n", "scb_2.txt");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "parsing TSV: missing required column 'PeOrgNr' in header");
  // A batch size below 1.
  for (std::int64_t size : {0, -3}) {
    r = Import(kHeader, "scb_2.txt", {.batch_size = size});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Kind(), ErrorKind::kValidation);
    EXPECT_EQ(r.error().Message(), "batch size must be at least 1, got " + std::to_string(size));
  }
  // A file without records keeps the register and says so.
  for (const std::string& empty : {std::string(), std::string(kHeader),
                                  std::string(kHeader) + "\t\t\n   \t\n"}) {
    testsupport::StdoutCapture out;
    ExpectCounts(Import(empty, "scb_empty.txt"), 0, 0, 0, 0, 0);
    EXPECT_NE(out.Str().find("scb_empty.txt holds no records; the 1 active records are kept"),
              std::string::npos)
        << out.Str();
  }
  EXPECT_EQ(Value("SELECT count(*) FROM scb.foretag WHERE deleted_at IS NULL"), "1");
  EXPECT_EQ(Value("SELECT count(*) FROM scb.foretag_changelog"), "1");
}

// A record whose values the table cannot hold is counted in Errors and left out, with a
// warning naming its line; the rest is written, and its stored row is not soft-deleted.
TEST_F(ScbImport, RecordsOverTheirLimitsAreCountedAsErrors) {
  ExpectCounts(Import(std::string(kHeader) + Line("1", "A", "", "g", "", "") +
                          Line("2", "B", "", "g", "", ""),
                      "scb_1.txt"),
               2, 2, 0, 0, 0);
  testsupport::StdoutCapture out;
  const std::string long_name(201, 'x');
  ExpectCounts(Import(std::string(kHeader) + Line("1", long_name, "", "g", "", "") +
                          Line("2", "B2", "", "g", "", "") +
                          Line("3", "", std::string(100, '\xE5') + "x", "g", "", "") +
                          Line("4", "D", "", "g", "", ""),
                      "scb_2.txt"),
               4, 1, 1, 0, 0, 2);
  EXPECT_NE(out.Str().find("Warning: line 2: record 1 not imported: namn: "), std::string::npos)
      << out.Str();
  EXPECT_NE(out.Str().find("Warning: line 4: record 3 not imported: namn: "), std::string::npos)
      << out.Str();
  EXPECT_EQ(All("SELECT pe_org_nr, namn, (deleted_at IS NULL)::text FROM scb.foretag "
                "ORDER BY pe_org_nr"),
            (Rows{{"1", "A", "true"}, {"2", "B2", "true"}, {"4", "D", "true"}}));
}

// A file longer than a window is written window by window: a later window's keys keep their
// rows from the soft deletion, and a key of an earlier window found again later is compared
// with the row it left. A read failure after the first window stops the import with the
// reading's error: the windows before it stay written, nothing is soft-deleted.
TEST_F(ScbImport, LargeFilesAreWrittenWindowByWindow) {
  constexpr int kRecords = 40000;  // more than one window of batches of 500
  auto file = [](int from, int to, const std::string& name) {
    std::string text = kHeader;
    for (int i = from; i < to; ++i) text += Line(std::to_string(100000 + i), name, "", "g", "", "");
    return text;
  };
  ExpectCounts(Import(file(0, kRecords, "A"), "scb_1.txt", {.batch_size = 500, .fast_mode = true}),
               kRecords, kRecords, 0, 0, 0);
  EXPECT_EQ(Indexes(), "5");

  // The first key gone, the last changed, the second key once more at the end (changed there).
  std::string text = file(1, kRecords - 1, "A") + Line(std::to_string(100000 + kRecords - 1), "Z",
                                                       "", "g", "", "") +
                     Line("100001", "again", "", "g", "", "");
  ExpectCounts(Import(text, "scb_2.txt", {.batch_size = 500}), kRecords, 0, 2, kRecords - 2, 1);
  EXPECT_EQ(All("SELECT pe_org_nr, namn, (deleted_at IS NULL)::text FROM scb.foretag WHERE "
                "pe_org_nr IN ('100000', '100001', '139999') ORDER BY pe_org_nr"),
            (Rows{{"100000", "A", "false"}, {"100001", "again", "true"}, {"139999", "Z", "true"}}));

  // A line over the length limit near the end: the windows before it are written.
  text = file(0, kRecords - 1, "B") + std::string(2 << 20, 'x') + "\n";
  Stats partial;
  auto r = Import(text, "scb_3.txt", {.batch_size = 500}, &partial);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message().rfind("parsing TSV: ", 0), 0u) << r.error().Message();
  EXPECT_GT(partial.updated, 0);
  EXPECT_EQ(partial.deleted, 0);
  // 100000 is back; 139999, which the file lacks, is still active.
  EXPECT_EQ(Value("SELECT count(*) FROM scb.foretag WHERE deleted_at IS NULL"),
            std::to_string(kRecords));
  EXPECT_EQ(Value("SELECT namn FROM scb.foretag WHERE pe_org_nr = '100000'"), "B");
}

// The lines of a large file are made records on several threads: the warnings and verbose
// lines still come in file order with the lines' own numbers, blank lines and a line without
// a key counted in them, and every other record is written.
TEST_F(ScbImport, LinesReadOnSeveralThreadsKeepTheirOrderAndNumbers) {
  constexpr int kRecords = 9000;
  const std::string long_name(201, 'x');
  std::string text = kHeader;
  for (int i = 0; i < kRecords; ++i) {
    text += Line(std::to_string(200000 + i), i % 1000 == 999 ? long_name : "N", "", "g", "", "");
    if (i == 3000) text += "  \t \n";
    if (i == 5000) text += Line("", "no key", "", "g", "", "");
  }
  testsupport::StdoutCapture out;
  ExpectCounts(Import(text, "scb_1.txt", {.batch_size = 100, .verbose = true}), kRecords,
               kRecords - 9, 0, 0, 0, 9);
  const std::string said = out.Str();
  std::size_t last = 0;  // where the one before was told, plus one
  for (const std::string& want :
       {"Warning: line 1001: record 200999 not imported: namn: ",
        "Warning: line 2001: record 201999 not imported: namn: ",
        "Warning: line 3001: record 202999 not imported: namn: ",
        "Warning: line 4002: record 203999 not imported: namn: ",
        "Warning: line 5002: record 204999 not imported: namn: ",
        "Skipping line 5004: empty PeOrgNr",
        "Warning: line 6003: record 205999 not imported: namn: ",
        "Warning: line 9003: record 208999 not imported: namn: "}) {
    const std::size_t at = said.find(want);
    ASSERT_NE(at, std::string::npos) << want << "\n" << said.substr(0, 2000);
    EXPECT_GE(at, last) << want;
    last = at + 1;
  }
  EXPECT_EQ(Value("SELECT count(*) FROM scb.foretag WHERE deleted_at IS NULL"),
            std::to_string(kRecords - 9));
  EXPECT_EQ(Value("SELECT count(*) FROM scb.foretag WHERE pe_org_nr IN ('200999', '208999')"),
            "0");
}

}  // namespace
}  // namespace dv::importer::scb
