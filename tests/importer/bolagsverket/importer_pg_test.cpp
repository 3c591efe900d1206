// The company importer against the database: first load, re-run, changes, soft deletion
// through the database function, revival, dry run, records the table cannot hold, a file that
// breaks off, and fast mode (COPY with change rows, the secondary indexes put back), each the
// same on the batch path and in fast mode where the two share the behaviour.
#include "importer/bolagsverket/importer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/byte_source.h"
#include "support/capture.h"
#include "support/chunked_source.h"
#include "support/import_stats.h"
#include "support/lm_import.h"
#include "support/pg.h"

namespace dv::importer::bolagsverket {
namespace {

using testsupport::ExpectCounts;
using testsupport::PgDatabase;

constexpr std::string_view kHeader =
    "organisationsidentitet;namnskyddslopnummer;registreringsland;organisationsnamn;"
    "organisationsform;avregistreringsdatum;avregistreringsorsak;"
    "pagandeAvvecklingsEllerOmstruktureringsforfarande;registreringsdatum;"
    "verksamhetsbeskrivning;postadress\n";

// One company row of the file.
struct Row {
  std::string org = "556000-0001";
  std::string lopnummer;
  std::string names = "Exempel AB$FORETAGSNAMN-ORGNAM$2001-02-03";
  std::string form = "AB-ORGFO";
  std::string description = "Konsult";
  std::string address = "Gatan 1$$114 55$STOCKHOLM$SE-LAND";
  std::string reason;
  std::string procedures;
};

std::string Line(const Row& r) {
  return fmt::format("{}$ORGNR-IDORG;{};SE-LAND;{};{};;{};{};2001-02-03;{};{}\n", r.org,
                     r.lopnummer, r.names, r.form, r.reason, r.procedures, r.description,
                     r.address);
}

std::string File(const std::vector<Row>& rows) {
  std::string out(kHeader);
  for (const auto& r : rows) out += Line(r);
  return out;
}

// n companies 556000-0001.. with the given description.
std::vector<Row> Companies(int n, const std::string& description = "Konsult") {
  std::vector<Row> out;
  for (int i = 1; i <= n; ++i) {
    Row r;
    r.org = fmt::format("556000-{:04}", i);
    r.names = fmt::format("Bolag {} AB$FORETAGSNAMN-ORGNAM$2001-02-03|Bi {}$SARSKILT$$", i, i);
    r.description = description;
    out.push_back(r);
  }
  return out;
}

class CompanyImport : public ::testing::TestWithParam<bool> {
 protected:
  CompanyImport()
      : pool_(database::Pool::Open(db_.Url(), {.max_open = 6, .max_idle = 6}).value()) {}
  ~CompanyImport() override { (void)pool_.Close(); }

  Result<Stats> Import(const std::string& text, ImportOptions opts = {},
                       const std::string& source = "bolagsverket_bulkfil.txt",
                       Stats* partial = nullptr, bool verbose = false) {
    if (opts.batch_size == 1000) opts.batch_size = 2;
    opts.fast_mode = opts.fast_mode || GetParam();
    common::StringSource src(text);
    return CompanyImporter(pool_, opts, common::log::Logger(verbose))
        .Import(Context(), src, source, partial);
  }
  std::string Value(const std::string& sql) const { return db_.Value(sql); }

  PgDatabase db_;
  database::Pool pool_;
};

TEST_P(CompanyImport, LoadsComparesUpdatesSoftDeletesAndRevives) {
  auto rows = Companies(5);
  // A second organisation under the first number, told apart by its name-protection number.
  Row twin = rows[0];
  twin.lopnummer = "2";
  twin.names = "Tvilling AB$FORETAGSNAMN-ORGNAM$2010-01-01";
  twin.reason = "LIAV-AVORS$Likvidation avslutad";
  twin.procedures = "LI-AVOMFO$Likvidation$2021-01-01";
  rows.push_back(twin);
  ExpectCounts(Import(File(rows)), 6, 6, 0, 0, 0);
  EXPECT_EQ(Value("SELECT concat_ws('|', avregistreringsorsak_kod, avregistreringsorsak_text, "
                  "avveckling_omstrukturering::text) FROM bolagsverket.companies WHERE "
                  "namnskyddslopnummer = 2"),
            "LIAV-AVORS|Likvidation avslutad|[{\"code\": \"LI-AVOMFO\", \"text\": "
            "\"Likvidation\", \"from_date\": \"2021-01-01\"}]");

  EXPECT_EQ(Value("SELECT string_agg(org_nr || '/' || namnskyddslopnummer || '/' || "
                  "organisationsnamn, ',' ORDER BY org_nr, namnskyddslopnummer) FROM "
                  "bolagsverket.companies WHERE org_nr = '5560000001'"),
            "5560000001/0/Bolag 1 AB,5560000001/2/Tvilling AB");
  // The stored values of a new company.
  EXPECT_EQ(Value("SELECT concat_ws('|', id_type, registreringsland, organisationsnamn_alla::text, "
                  "(organisationsnamn_registreringsdatum AT TIME ZONE 'UTC')::date, organisationsform, "
                  "(registreringsdatum AT TIME ZONE 'UTC')::date, avregistreringsdatum IS NULL, "
                  "avregistreringsorsak_kod IS NULL, avveckling_omstrukturering IS NULL, "
                  "utdelningsadress, co_adress, postnummer, postort, land, length(content_hash), "
                  "source_file, deleted_at IS NULL) FROM bolagsverket.companies WHERE org_nr = "
                  "'5560000002'"),
            "ORGNR-IDORG|SE-LAND|[{\"name\": \"Bolag 2 AB\", \"type\": \"FORETAGSNAMN-ORGNAM\", "
            "\"registering_date\": \"2001-02-03\"}, {\"name\": \"Bi 2\", \"type\": \"SARSKILT\"}]|"
            "2001-02-03|AB-ORGFO|2001-02-03|t|t|t|Gatan 1||114 55|STOCKHOLM|SE-LAND|64|"
            "bolagsverket_bulkfil.txt|t");
  // One INSERT change row per company, naming it by its organisation number.
  EXPECT_EQ(Value("SELECT count(*) FROM bolagsverket.companies_changelog c JOIN "
                  "bolagsverket.companies t ON t.id = c.entity_id AND t.org_nr = c.natural_key "
                  "WHERE c.operation = 'INSERT' AND c.changed_by = 'bv_bulk_import' AND "
                  "c.source_file = 'bolagsverket_bulkfil.txt'"),
            "6");

  // The same file again: nothing changes.
  ExpectCounts(Import(File(rows)), 6, 0, 0, 6, 0);

  // One changed, the twin and company 5 gone, one new; a field outside the hash (Land) alone
  // changes nothing.
  auto next = Companies(6);
  next[1].description = "Handel";
  next[2].address = "Gatan 1$$114 55$STOCKHOLM$NO-LAND";
  next.erase(next.begin() + 4);
  ExpectCounts(Import(File(next), {}, "bv2.txt"), 5, 1, 1, 3, 2);
  EXPECT_EQ(Value("SELECT verksamhetsbeskrivning || ' ' || source_file FROM "
                  "bolagsverket.companies WHERE org_nr = '5560000002'"),
            "Handel bv2.txt");
  EXPECT_EQ(Value("SELECT land FROM bolagsverket.companies WHERE org_nr = '5560000003'"),
            "SE-LAND");
  EXPECT_EQ(Value("SELECT string_agg(natural_key || ':' || operation, ',' ORDER BY operation, "
                  "natural_key) FROM bolagsverket.companies_changelog WHERE source_file = "
                  "'bv2.txt'"),
            "5560000001:DELETE,5560000005:DELETE,5560000006:INSERT,5560000002:UPDATE");
  // Archived by the function, with the whole list of names.
  EXPECT_EQ(Value("SELECT string_agg(org_nr || '/' || namnskyddslopnummer || '/' || "
                  "archived_reason || '/' || archived_source_file || '/' || "
                  "(organisationsnamn->0->>'name'), ',' ORDER BY org_nr, namnskyddslopnummer) "
                  "FROM bolagsverket.companies_archive"),
            "5560000001/2/DELETED_FROM_SOURCE/bv2.txt/Tvilling AB,"
            "5560000005/0/DELETED_FROM_SOURCE/bv2.txt/Bolag 5 AB");
  EXPECT_EQ(Value("SELECT count(*) FROM bolagsverket.companies WHERE deleted_at IS NOT NULL"),
            "2");

  // Company 5 returns: its row is active again, with an UPDATE change row.
  const std::string id = Value("SELECT id FROM bolagsverket.companies WHERE org_nr = '5560000005'");
  next.push_back(Companies(5)[4]);
  ExpectCounts(Import(File(next), {}, "bv3.txt"), 6, 0, 1, 5, 0);
  EXPECT_EQ(Value("SELECT id || ' ' || (deleted_at IS NULL) || ' ' || source_file FROM "
                  "bolagsverket.companies WHERE org_nr = '5560000005'"),
            id + " true bv3.txt");
  EXPECT_EQ(Value("SELECT natural_key || ':' || operation FROM bolagsverket.companies_changelog "
                  "WHERE source_file = 'bv3.txt'"),
            "5560000005:UPDATE");
}

TEST_P(CompanyImport, DryRunCountsAndWritesNothing) {
  ExpectCounts(Import(File(Companies(3))), 3, 3, 0, 0, 0);
  auto next = Companies(5);
  next[0].description = "Handel";
  next.erase(next.begin() + 1);
  ExpectCounts(Import(File(next), {.dry_run = true}), 4, 2, 1, 1, 0);
  EXPECT_EQ(Value("SELECT count(*) || ' ' || count(deleted_at) || ' ' || "
                  "string_agg(verksamhetsbeskrivning, ',') FROM bolagsverket.companies"),
            "3 0 Konsult,Konsult,Konsult");
  EXPECT_EQ(Value("SELECT count(*) FROM bolagsverket.companies_changelog"), "3");
  // Fast mode is not entered: the indexes were never touched.
  EXPECT_EQ(Value("SELECT count(*) FROM pg_indexes WHERE schemaname = 'bolagsverket' AND "
                  "tablename = 'companies'"),
            "8");
}

TEST_P(CompanyImport, HeaderOnlySoftDeletesEveryActiveCompany) {
  ExpectCounts(Import(File(Companies(3))), 3, 3, 0, 0, 0);
  ExpectCounts(Import(std::string(kHeader)), 0, 0, 0, 0, 3);
  EXPECT_EQ(Value("SELECT count(*) FROM bolagsverket.companies_archive"), "3");
}

// A record the table cannot hold is counted and reported; its batch is written around it, and
// the stored company of its key is kept.
TEST_P(CompanyImport, RecordTheTableCannotHoldIsCountedAndTheRestWritten) {
  ExpectCounts(Import(File(Companies(4))), 4, 4, 0, 0, 0);
  auto rows = Companies(5, "Handel");
  rows[1].address = "Gatan 1$$114 55$" + std::string(51, 'X') + "$SE-LAND";
  rows[2].description = "bad \xff byte";
  testsupport::StdoutCapture out;
  ExpectCounts(Import(File(rows), {}, "bv2.txt", nullptr, true), 5, 1, 2, 0, 0, 2);
  const std::string said = out.Str();
  EXPECT_NE(said.find("Error processing 5560000002: entity: validator failed for field "
                      "\"BvCompany.postort\": value is greater than the required length\n"
                      "Parsed record:\nCompanyRecord{\n  OrgNr:"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("Error processing 5560000003: invalid UTF-8 in verksamhetsbeskrivning\n"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("Import completed: 1 inserted, 2 updated, 0 unchanged, 0 deleted, 2 errors"),
            std::string::npos)
      << said;
  EXPECT_EQ(Value("SELECT string_agg(verksamhetsbeskrivning, ',' ORDER BY org_nr) FROM "
                  "bolagsverket.companies WHERE deleted_at IS NULL"),
            "Handel,Konsult,Konsult,Handel,Handel");
}

// A file that breaks off: what was read is written, nothing is soft-deleted, the failure is
// returned, and the source is not asked again.
TEST_P(CompanyImport, ReadFailureStopsTheImportWithoutSoftDeleting) {
  ExpectCounts(Import(File(Companies(6))), 6, 6, 0, 0, 0);
  auto rows = Companies(3, "Handel");
  testsupport::ChunkedSource src(File(rows), 7, MakeError("read bv.txt: Input/output error"));
  Stats partial;
  auto r = CompanyImporter(pool_, {.batch_size = 2, .fast_mode = GetParam()})
               .Import(Context(), src, "bv.txt", &partial);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "reading record: read bv.txt: Input/output error");
  EXPECT_EQ(src.ReadsAfterFailure(), 0);
  EXPECT_EQ(partial.total_records, 3);
  EXPECT_EQ(partial.updated, 3);
  EXPECT_EQ(partial.errors, 1);
  EXPECT_EQ(partial.deleted, 0);
  EXPECT_EQ(Value("SELECT count(*) FROM bolagsverket.companies WHERE deleted_at IS NULL"), "6");
  EXPECT_EQ(Value("SELECT count(*) FROM bolagsverket.companies WHERE verksamhetsbeskrivning = "
                  "'Handel'"),
            "3");
}

// The rows of a large file are made records on several threads: the records the table cannot
// hold are told in file order, every other one is written, and a file that breaks off after
// its first window still writes what was read, soft-deletes nothing and fails with the
// reading's error.
TEST_P(CompanyImport, RowsReadOnSeveralThreadsKeepTheirOrder) {
  constexpr int kCompanies = 40000;  // more than two windows
  auto many = [](const std::string& description) {
    std::vector<Row> rows;
    for (int i = 0; i < kCompanies; ++i) {
      Row r;
      r.org = fmt::format("55{:04}-{:04}", i / 10000, i % 10000);
      r.description = description;
      rows.push_back(r);
    }
    return rows;
  };
  auto rows = many("Konsult");
  for (const int i : {4999, 19999, 39999}) rows[static_cast<std::size_t>(i)].description = "bad \xff";
  testsupport::StdoutCapture out;
  ExpectCounts(Import(File(rows), {.batch_size = 500}, "bv1.txt", nullptr, true), kCompanies,
               kCompanies - 3, 0, 0, 0, 3);
  const std::string said = out.Str();
  std::size_t last = 0;  // where the one before was told, plus one
  for (const std::string& key : {"5500004999", "5500019999", "5500039999"}) {
    const std::size_t at =
        said.find("Error processing " + key + ": invalid UTF-8 in verksamhetsbeskrivning\n");
    ASSERT_NE(at, std::string::npos) << key << "\n" << said.substr(0, 2000);
    EXPECT_GE(at, last) << key;
    last = at + 1;
  }

  rows = many("Handel");
  rows.resize(30000);
  testsupport::ChunkedSource src(File(rows), 4096, MakeError("read bv.txt: Input/output error"));
  Stats partial;
  auto r = CompanyImporter(pool_, {.batch_size = 500, .fast_mode = GetParam()})
               .Import(Context(), src, "bv.txt", &partial);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "reading record: read bv.txt: Input/output error");
  EXPECT_EQ(src.ReadsAfterFailure(), 0);
  EXPECT_EQ(partial.total_records, 30000);
  EXPECT_EQ(partial.updated, 29998);  // two of the three records left out before are inserted
  EXPECT_EQ(partial.inserted, 2);
  EXPECT_EQ(partial.errors, 1);
  EXPECT_EQ(partial.deleted, 0);
  EXPECT_EQ(Value("SELECT count(*) FROM bolagsverket.companies WHERE deleted_at IS NULL"),
            std::to_string(kCompanies - 3 + 2));
  EXPECT_EQ(Value("SELECT count(*) FROM bolagsverket.companies WHERE verksamhetsbeskrivning = "
                  "'Handel'"),
            "30000");
}

// Keys: a negative name-protection number is found again like any other; a key twice in one
// batch is stored once and its second occurrence compared with the first; a batch size below
// 1 makes every record a batch of its own.
TEST_P(CompanyImport, KeysAreFoundAgainWhateverTheirNumberAndRepeats) {
  auto rows = Companies(3);
  rows[1].lopnummer = "-4";
  rows.push_back(rows[2]);
  ExpectCounts(Import(File(rows), {.batch_size = 4}), 4, 3, 0, 1, 0);
  ExpectCounts(Import(File(rows), {.batch_size = 0}), 4, 0, 0, 4, 0);
  EXPECT_EQ(Value("SELECT namnskyddslopnummer FROM bolagsverket.companies WHERE org_nr = "
                  "'5560000002'"),
            "-4");
  EXPECT_EQ(Value("SELECT count(*) FROM bolagsverket.companies WHERE deleted_at IS NULL"), "3");
}

// Line breaks, tabs and backslashes inside a quoted value are stored as read, by COPY too.
TEST_P(CompanyImport, TextsAreStoredAsRead) {
  auto rows = Companies(1);
  rows[0].description = "\"Rad ett\r\nrad\ttv\u00e5 \\ slut\"";
  ExpectCounts(Import(File(rows)), 1, 1, 0, 0, 0);
  EXPECT_EQ(Value("SELECT verksamhetsbeskrivning FROM bolagsverket.companies"),
            "Rad ett\nrad\ttv\u00e5 \\ slut");
  ExpectCounts(Import(File(rows)), 1, 0, 0, 1, 0);
}

TEST_P(CompanyImport, EmptyFileIsRefused) {
  auto r = Import("");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message().rfind("parsing header: reading header: ", 0), 0u)
      << r.error().Message();
}

INSTANTIATE_TEST_SUITE_P(Paths, CompanyImport, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Fast" : "Batches"; });

// Fast mode's own steps: the verbose lines, the indexes by their real names put back, and
// rows of one COPY batch sharing their creation time.
TEST(CompanyImportFast, TellsItsStepsAndPutsTheIndexesBack) {
  PgDatabase db;
  auto pool = database::Pool::Open(db.Url(), {.max_open = 4, .max_idle = 4}).value();
  // A company stored earlier under the first number with another name-protection number.
  db.Exec("INSERT INTO bolagsverket.companies (org_nr, namnskyddslopnummer, content_hash) "
          "VALUES ('5560000001', 7, 'h')");
  testsupport::StdoutCapture out;
  const std::string text = File(Companies(3));
  common::StringSource src(text);
  auto r = CompanyImporter(pool, {.batch_size = 10, .fast_mode = true}, common::log::Logger(true))
               .Import(Context(), src, "bv.txt");
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->inserted, 3);
  EXPECT_EQ(r->deleted, 1);  // the earlier company is not in the file
  const std::string said = out.Str();
  EXPECT_EQ(said.substr(0, said.find("Found")),
            "Enabling fast mode:\n"
            "  - Setting synchronous_commit=off, work_mem=256MB, maintenance_work_mem=512MB\n"
            "  - Dropping non-essential indexes for faster inserts\n");
  EXPECT_NE(said.find("Restoring fast mode:\n"
                      "  - Recreating indexes (this may take a moment)...\n"
                      "    Creating bvcompany_content_hash...\n"
                      "    Creating bvcompany_organisationsform...\n"
                      "    Creating bvcompany_avregistreringsdatum...\n"
                      "  - Running ANALYZE on table\n"
                      "  - Restoring session settings\n"),
            std::string::npos)
      << said;
  EXPECT_EQ(db.Value("SELECT string_agg(indexname, ',' ORDER BY indexname COLLATE \"C\") FROM pg_indexes WHERE "
                     "schemaname = 'bolagsverket' AND tablename = 'companies'"),
            "bvcompany_avregistreringsdatum,bvcompany_content_hash,bvcompany_deleted_at,"
            "bvcompany_org_nr_namnskyddslopnummer,bvcompany_organisationsform,"
            "bvcompany_organisationsnamn,bvcompany_postnummer,companies_pkey");
  EXPECT_EQ(db.Value("SELECT count(DISTINCT created_at) || ' ' || count(DISTINCT updated_at) FROM "
                     "bolagsverket.companies WHERE source_file = 'bv.txt'"),
            "1 1");
  // INSERT change rows for the new rows only.
  EXPECT_EQ(db.Value("SELECT count(*) FROM bolagsverket.companies_changelog WHERE operation = "
                     "'INSERT'"),
            "3");

  // The same file again: nothing to write, so no index is dropped or made again.
  testsupport::StdoutCapture again;
  common::StringSource same(text);
  r = CompanyImporter(pool, {.batch_size = 10, .fast_mode = true}, common::log::Logger(true))
          .Import(Context(), same, "bv.txt");
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->unchanged, 3);
  EXPECT_EQ(again.Str().find("Dropping"), std::string::npos) << again.Str();
  EXPECT_EQ(again.Str().find("Creating"), std::string::npos) << again.Str();
  EXPECT_NE(again.Str().find("Import completed: 0 inserted, 0 updated, 3 unchanged"),
            std::string::npos)
      << again.Str();
  (void)pool.Close();
}

}  // namespace
}  // namespace dv::importer::bolagsverket
