// The migration files on a real PostGIS database: applied in order to an empty database they
// create every entity table exactly as the table definitions say, plus the columns no entity
// declares and the product layer's status objects; and the tables behave as the importers and
// the data-access layer rely on.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "entity/migrate/table.h"
#include "entity/schema/entities.h"
#include "entity/schema/json_codec.h"
#include "support/catalog.h"
#include "support/migrations.h"
#include "support/pg.h"
#include "support/temp_dir.h"

namespace dv::entity::migrate {
namespace {

using testsupport::PgDatabase;
using Rows = std::vector<std::vector<std::string>>;

// Two fixtures divide the work. FreshDatabase runs ApplyMigrations once for its whole suite, and
// its tests compare what the catalog reports with strings built from Tables(), without writing a
// row. Migrated gives each test a database of its own, so its tests insert, update and delete
// freely and can count on the first generated id being 1. Statements that must be refused go
// through Failure, which turns the exception into text to search for a constraint name. The list
// below is a ready-made SQL list, parentheses included, that limits the catalog queries to the
// register schemas.
constexpr const char* kSchemas = "('bolagsverket', 'dns', 'lantmateriet', 'scb')";

// Returns void because the ASSERT macros leave the function with a bare return. An empty file list
// fails at once; otherwise the loop would do nothing and report success.
void ApplyMigrations(const PgDatabase& db) {
  const auto files = testsupport::MigrationFiles();
  ASSERT_FALSE(files.empty());
  // Stops at the first file the server refuses and prints its path, since later files may build on
  // earlier ones. The newline before COMMIT matters: without it, a file ending in a "--" comment
  // with no line break would swallow the COMMIT.
  for (const auto& f : files) {
    // One transaction per file, as the migration programs apply them.
    ASSERT_NO_THROW(db.Exec("BEGIN;\n" + testsupport::ReadFile(f) + "\nCOMMIT;")) << f;
  }
}

// The error text of a statement that must fail ("" when it succeeded).
std::string Failure(const PgDatabase& db, const std::string& sql) {
  // Only std::runtime_error is turned into text; another exception type escapes and fails the
  // test. Callers either search the text for a constraint name or, where any refusal will do,
  // compare it with "".
  try {
    db.Exec(sql);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

// Spells a declared default the way PostgreSQL prints it back, since the result is compared as
// text with the catalog. A text default of SE becomes 'SE'::character varying, an integer 0
// becomes 0, and a boolean becomes true or false. An empty result means the column has no default.
std::string DefaultExpr(const Column& c) {
  switch (c.def.kind) {
    case schema::DefaultKind::kText:
      return fmt::format("'{}'::character varying", c.def.text);
    case schema::DefaultKind::kInt:
      return std::to_string(c.def.integer);
    case schema::DefaultKind::kBool:
      return c.def.boolean ? "true" : "false";
    default:
      break;
  }
  // Other default kinds are settled by column name: a time column with one of these names is
  // expected to default to now(). Both conditions must hold, so a time column such as deleted_at
  // or completed_at yields "". A new time column that the database fills in itself must be added
  // here, or the column test fails.
  static const std::set<std::string_view> kNow = {"created_at", "updated_at", "changed_at",
                                                 "archived_at", "started_at"};
  return c.kind == schema::Kind::kTime && kNow.contains(c.name) ? "now()" : "";
}

// Columns the importers' and the product layer's own SQL use, which no entity declares.
const std::map<std::string, std::vector<std::string>> kExtraColumns = {
    {"dns.records", {"nk_hash bigint"}},
    {"lantmateriet.addresses", {"geom geometry(Point,3006)"}},
    {"lantmateriet.buildings", {"geom geometry(MultiPolygon,3006)"}},
    {"lantmateriet.kommuner", {"geom geometry(Geometry,3006)"}},
    {"lantmateriet.lan", {"geom geometry(Geometry,3006)"}},
    {"lantmateriet.placenames", {"geom geometry(Point,3006)"}},
    {"lantmateriet.properties", {"geom geometry(Geometry,3006)", "beteckning text generated"}},
    {"lantmateriet.rike", {"geom geometry(Geometry,3006)"}},
};
// Keyed by schema.table like the columns above. The entries lack the "unique " prefix, so each of
// these must be an ordinary index. A table that is absent here may have only the indexes its
// definition yields.
const std::map<std::string, std::vector<std::string>> kExtraIndexes = {
    {"dns.records", {"dnsrecord_zone_id_nk_hash_live (zone_id, nk_hash)"}},
    {"lantmateriet.addresses", {"lmaddress_geom (geom)"}},
    {"lantmateriet.buildings", {"lmbuilding_geom (geom)"}},
    {"lantmateriet.kommuner", {"lmkommun_geom (geom)"}},
    {"lantmateriet.lan", {"lmlan_geom (geom)"}},
    {"lantmateriet.placenames", {"lmplacename_geom (geom)"}},
    {"lantmateriet.properties", {"lmproperty_beteckning (beteckning)", "lmproperty_geom (geom)"}},
    {"lantmateriet.rike", {"lmrike_geom (geom)"}},
};

// Matches the separator of the catalog text: {"zone_id", "name"} gives "zone_id, name", one part
// gives itself and none gives "". The order of the parts is kept, so an index with its columns
// swapped does not compare equal.
std::string Join(std::span<const std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out += (out.empty() ? "" : ", ") + std::string(p);
  return out;
}

// The database is static because googletest makes a new fixture object for each test, while the
// migrations should run once. Tests added here must leave it unchanged, since the others see the
// same tables and the status test expects empty ones.
class FreshDatabase : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    db = new PgDatabase(false);
    ApplyMigrations(*db);
  }
  // The pointer is reset so that a repeated run of the suite starts from null and SetUpTestSuite
  // can assign a new database.
  static void TearDownTestSuite() {
    delete db;
    db = nullptr;
  }
  static PgDatabase* db;
};
PgDatabase* FreshDatabase::db = nullptr;

TEST_F(FreshDatabase, EveryTableHasTheDescribedColumns) {
  ASSERT_FALSE(HasFatalFailure());
  auto tables = testsupport::DescribeTables(*db, kSchemas);
  // The loop below walks only the defined tables, so this count is what catches a surplus table in
  // the four schemas. It has to change whenever an entity table is added or removed.
  ASSERT_EQ(tables.size(), 42u) << "the register schemas hold other tables than the entities'";

  for (const Table& t : Tables()) {
    const std::string key = fmt::format("{}.{}", schema::Describe(t.entity).schema, t.name);
    SCOPED_TRACE(key);
    // Checked before the lookup by tables[key], which would otherwise add an empty entry and
    // report a column mismatch instead of a missing table.
    ASSERT_TRUE(tables.contains(key));
    std::vector<std::string> want;
    for (const Column& c : t.columns) {
      // The generated key has one fixed form in every table, whatever its definition says about
      // type or default, so the general formatting is skipped.
      if (c.increment) {
        want.push_back("id bigint not null identity");
        continue;
      }
      // A nullable column without a default is just its name and type; a required boolean
      // defaulting to false ends in " not null default false".
      want.push_back(fmt::format("{} {}{}{}", c.name, PostgresType(c),
                                 c.nullable ? "" : " not null",
                                 DefaultExpr(c).empty() ? "" : " default " + DefaultExpr(c)));
    }
    // The comparison is between vectors, so position counts: the extra columns must come after all
    // the declared ones, in the listed order.
    if (auto it = kExtraColumns.find(key); it != kExtraColumns.end()) {
      want.insert(want.end(), it->second.begin(), it->second.end());
    }
    EXPECT_EQ(tables[key].columns, want);
  }
}

TEST_F(FreshDatabase, EveryTableHasItsIndexesAndForeignKeys) {
  ASSERT_FALSE(HasFatalFailure());
  auto tables = testsupport::DescribeTables(*db, kSchemas);
  for (const Table& t : Tables()) {
    const std::string key = fmt::format("{}.{}", schema::Describe(t.entity).schema, t.name);
    SCOPED_TRACE(key);
    // Indexes are compared as a set, because their order means nothing. The primary key is always
    // expected, so this set is never empty and a missing table cannot match by accident.
    std::set<std::string> want{fmt::format("primary {}_pkey (id)", t.name)};
    // A column marked unique is backed by a constraint index named table_column_key, which is
    // PostgreSQL's own naming. For objekt_identitet in addresses that is
    // addresses_objekt_identitet_key, the name the soft-deletion test looks for.
    for (const Column& c : t.columns) {
      if (c.unique) want.insert(fmt::format("unique {}_{}_key ({})", t.name, c.name, c.name));
    }
    for (const Index& i : t.indexes) {
      want.insert(fmt::format("{}{} ({})", i.unique ? "unique " : "", i.name, Join(i.columns)));
    }
    if (auto it = kExtraIndexes.find(key); it != kExtraIndexes.end()) {
      want.insert(it->second.begin(), it->second.end());
    }
    EXPECT_EQ(tables[key].indexes, want);
    std::set<std::string> want_fks;
    for (const ForeignKey& f : t.foreign_keys) {
      // The text built next has the delete action fixed as "n", the catalog's letter for SET NULL,
      // with "a" for no action on update. A definition with another action must stop here, before
      // it is compared with the wrong letter.
      ASSERT_EQ(f.on_delete, "SET NULL");
      want_fks.insert(fmt::format("{} ({}) references {} delete n update a", f.symbol,
                                  Join(f.columns), f.ref_table));
    }
    EXPECT_EQ(tables[key].foreign_keys, want_fks);
  }
}

TEST_F(FreshDatabase, ProductLayerStatusObjects) {
  ASSERT_FALSE(HasFatalFailure());
  // The cast to regclass raises an error if the relation does not exist, and "m" is the catalog's
  // letter for a materialized view, so a plain view or a table of that name fails too.
  EXPECT_EQ(
      db->Value("SELECT relkind::text FROM pg_class WHERE oid = 'dorvelanth.companies'::regclass"),
      "m");
  // Created empty: counting it fails until the first refresh.
  EXPECT_NE(
      Failure(*db, "SELECT COUNT(*) FROM dorvelanth.companies").find("has not been populated"),
      std::string::npos);
  EXPECT_EQ(db->Value("SELECT count(*) FROM dorvelanth.refresh_log"), "0");
}

class Migrated : public ::testing::Test {
 protected:
  PgDatabase db_;  // a copy of the template that the test cluster migrated
};

// Runs one identical INSERT before and after the row is marked deleted. The unique constraint
// covers every row, not just the live ones, so a key that returns cannot simply be inserted again
// while its old row remains.
TEST_F(Migrated, SoftDeletionDoesNotFreeAKey) {
  const std::string insert =
      "INSERT INTO lantmateriet.addresses (objekt_identitet, kommunkod, content_hash) "
      "VALUES ('a0000000-0000-0000-0000-000000000001', '0140', 'h')";
  db_.Exec(insert);
  db_.Exec("UPDATE lantmateriet.addresses SET deleted_at = now()");
  EXPECT_NE(Failure(db_, insert)
                .find("duplicate key value violates unique constraint "
                      "\"addresses_objekt_identitet_key\""),
            std::string::npos);
  // Archives repeat the key once per archived version; place names have no unique column.
  for (int i = 0; i < 2; ++i) {
    db_.Exec(
        "INSERT INTO lantmateriet.addresses_archive (original_id, objekt_identitet, kommunkod, "
        "content_hash, created_at, updated_at) VALUES (1, 'a0000000-0000-0000-0000-000000000001', "
        "'0140', 'h', now(), now())");
    db_.Exec(
        "INSERT INTO lantmateriet.placenames (lopnummer, ortnamn, content_hash) VALUES (17, 'By', "
        "'h')");
  }
  EXPECT_EQ(db_.Value("SELECT count(*) FROM lantmateriet.addresses_archive"), "2");
  EXPECT_EQ(db_.Value("SELECT count(*) FROM lantmateriet.placenames"), "2");
}

TEST_F(Migrated, CompaniesAreUniqueByNumberAndNameProtectionNumber) {
  // The statement stops inside the VALUES list; each call adds the name protection number, the
  // hash and the closing parenthesis.
  const std::string insert =
      "INSERT INTO bolagsverket.companies (org_nr, namnskyddslopnummer, content_hash) VALUES "
      "('5560000001', ";
  db_.Exec(insert + "NULL, 'h')");
  db_.Exec(insert + "NULL, 'h')");  // NULLs are not compared by a unique index
  db_.Exec(insert + "1, 'h')");
  // The table now holds three rows for this number: two with NULL and one with 1. Only the
  // repeated pair (5560000001, 1) is refused.
  EXPECT_NE(Failure(db_, insert + "1, 'h')").find("bvcompany_org_nr_namnskyddslopnummer"),
            std::string::npos);
  // LIMIT without ORDER BY is enough here, as none of the three inserts gave a country and any row
  // must show the default.
  EXPECT_EQ(db_.Value("SELECT registreringsland FROM bolagsverket.companies LIMIT 1"), "SE");
}

// Builds a chain of three rows, download 1, file 7 and one parsed report, then deletes it from the
// top. Parents are inserted first because the foreign keys are checked, and ids are given
// explicitly so that the children can name them.
TEST_F(Migrated, EdgesAreClearedWhenTheirRowGoes) {
  db_.Exec(
      "INSERT INTO bolagsverket.arsredovisning_downloads (id, zip_filename, zip_url, zip_date, "
      "created_at, "
      "updated_at) VALUES (1, 'a.zip', 'https://example.test/a.zip', now(), now(), now())");
  db_.Exec(
      "INSERT INTO bolagsverket.arsredovisning_files (id, org_nr, fiscal_year, pdf_filename, "
      "storage_path, "
      "created_at, updated_at, bv_arsredovisning_download_files) "
      "VALUES (7, '5560000001', '2023', 'a.xhtml', '/s/a', now(), now(), 1)");
  db_.Exec(
      "INSERT INTO bolagsverket.arsredovisning_parsed (org_nr, fiscal_year, report_uuid, "
      "created_at, "
      "updated_at, bv_arsredovisning_file_parsed) VALUES ('5560000001', '2023', 'u1', now(), "
      "now(), 7)");
  // The edge from report to file is one to one: a second report, with a different uuid, is still
  // refused because file 7 is already taken.
  EXPECT_NE(
      Failure(db_,
              "INSERT INTO bolagsverket.arsredovisning_parsed (org_nr, fiscal_year, report_uuid, "
              "created_at, updated_at, bv_arsredovisning_file_parsed) "
              "VALUES ('5560000001', '2023', 'u2', now(), now(), 7)")
          .find("arsredovisning_parsed_bv_arsredovisning_file_parsed_key"),
      std::string::npos);
  // No download has id 99, so the foreign key refuses the update and the file keeps pointing at
  // download 1 for the steps below.
  EXPECT_NE(
      Failure(db_,
              "UPDATE bolagsverket.arsredovisning_files SET bv_arsredovisning_download_files = 99"),
      "");
  // The database does not restrict enumeration columns; only the data-access layer does.
  db_.Exec("UPDATE bolagsverket.arsredovisning_files SET parse_status = 'no-such-status'");
  // The delete succeeds although a file still refers to the download. The file row survives with
  // its reference cleared, and coalesce turns that NULL into visible text.
  db_.Exec("DELETE FROM bolagsverket.arsredovisning_downloads");
  EXPECT_EQ(db_.Value("SELECT coalesce(bv_arsredovisning_download_files::text, 'NULL') "
                     "FROM bolagsverket.arsredovisning_files"),
            "NULL");
  db_.Exec("DELETE FROM bolagsverket.arsredovisning_files");
  EXPECT_EQ(db_.Value("SELECT coalesce(bv_arsredovisning_file_parsed::text, 'NULL') "
                     "FROM bolagsverket.arsredovisning_parsed"),
            "NULL");
}

TEST_F(Migrated, RowsWrittenWithPlainSQLGetTheirDefaults) {
  db_.Exec("INSERT INTO scb.foretag (pe_org_nr, content_hash) VALUES ('165560000001', 'h')");
  // now() is the start time of the transaction, so two columns defaulting to it in one INSERT are
  // exactly equal. That is why updated_at = created_at can be tested without a tolerance.
  EXPECT_EQ(
      db_.Rows("SELECT momsreg::text, f_skatt::text, arbetsgivarreg::text, reklamsparr::text, "
              "(created_at > now() - interval '1 minute')::text, (updated_at = created_at)::text, "
              "coalesce(deleted_at::text, 'NULL') FROM scb.foretag"),
      (Rows{{"false", "false", "false", "false", "true", "true", "NULL"}}));
  db_.Exec(
      "INSERT INTO scb.foretag_changelog (entity_id, natural_key, operation) VALUES (1, "
      "'165560000001', 'INSERT')");
  db_.Exec(
      "INSERT INTO scb.foretag_archive (original_id, pe_org_nr, content_hash, created_at, "
      "updated_at) "
      "VALUES (1, '165560000001', 'h', now(), now())");
  db_.Exec("INSERT INTO dns.zones (zone_name, source) VALUES ('se', 'iis_axfr')");
  db_.Exec("INSERT INTO dns.sync_history (zone_id, zone_name, source) VALUES (1, 'se', 'iis_axfr')");
  // The hash is the smallest bigint, which shows that the column takes signed 64-bit values down
  // to the very end of the range.
  db_.Exec(
      "INSERT INTO dns.records (zone_id, zone_name, name, ttl, type, rdata, content_hash, "
      "rdata_hash, nk_hash) "
      "VALUES (1, 'se', 'a.se.', 3600, 'A', '192.0.2.1', 'h', 'r', -9223372036854775808)");
  // Each subquery reads a table holding a single row. Joining values with || packs several
  // defaults into one string: 'idle', 0 and 0 give "idle00", and 'running' with true gives
  // "runningtrue". A missing default would make the whole string NULL.
  EXPECT_EQ(db_.Rows("SELECT (SELECT changed_at IS NOT NULL FROM scb.foretag_changelog)::text, "
                    "(SELECT archived_at IS NOT NULL FROM scb.foretag_archive)::text, "
                    "(SELECT sync_status || total_records || total_domains FROM dns.zones), "
                    "(SELECT status || (started_at IS NOT NULL) FROM dns.sync_history), "
                    "(SELECT class || nk_hash FROM dns.records)"),
            (Rows{{"true", "true", "idle00", "runningtrue", "IN-9223372036854775808"}}));
  db_.Exec(
      "INSERT INTO lantmateriet.kommuner (objekt_identitet, kommunkod, content_hash) VALUES ('k', "
      "'0140', 'h')");
  EXPECT_EQ(db_.Value("SELECT dataset_version FROM lantmateriet.kommuner"), "aktuell");
}

TEST_F(Migrated, WidenedColumnsHoldWhatTheDeclarationsAccept) {
  // PostgreSQL raises an error for a value longer than its varchar column instead of cutting it,
  // so the insert itself is the width test. This code is ten characters long.
  db_.Exec(
      "INSERT INTO scb.arbetsstalle (cfar_nr, pe_org_nr, tatortskod, content_hash) "
      "VALUES ('12345678', '165560000001', '0180TC1011', 'h')");
  // Copies the row with INSERT ... SELECT, so an archive column narrower than the live one would
  // fail here. Widening a column therefore means widening it in both tables.
  db_.Exec(
      "INSERT INTO scb.arbetsstalle_archive (original_id, cfar_nr, pe_org_nr, tatortskod, "
      "content_hash, "
      "created_at, updated_at) SELECT id, cfar_nr, pe_org_nr, tatortskod, content_hash, "
      "created_at, "
      "updated_at FROM scb.arbetsstalle");
  EXPECT_EQ(db_.Value("SELECT tatortskod FROM scb.arbetsstalle_archive"), "0180TC1011");
  db_.Exec(
      "INSERT INTO scb.foretag_api (pe_org_nr, foretagsstatus_kod, bolagsstatus_kod, content_hash) "
      "VALUES ('165560000001', '1234567890', '12', 'h')");
  db_.Exec(
      "INSERT INTO scb.foretag_api_archive (original_id, pe_org_nr, foretagsstatus_kod, "
      "bolagsstatus_kod, "
      "content_hash, created_at, updated_at) SELECT id, pe_org_nr, foretagsstatus_kod, "
      "bolagsstatus_kod, "
      "content_hash, created_at, updated_at FROM scb.foretag_api");
  EXPECT_EQ(
      db_.Value("SELECT foretagsstatus_kod || '/' || bolagsstatus_kod FROM scb.foretag_api_archive"),
      "1234567890/12");
}

TEST_F(Migrated, GeometriesAndTheDesignation) {
  db_.Exec(
      "INSERT INTO lantmateriet.addresses (objekt_identitet, kommunkod, content_hash, geom) "
      "VALUES ('a', '0140', 'h', ST_SetSRID(ST_MakePoint(674032.5, 6580821.25), 3006))");
  // The column type fixes the coordinate system as well as the shape: a valid point is refused
  // because it is labelled 4326 instead of 3006.
  EXPECT_NE(
      Failure(
          db_,
          "INSERT INTO lantmateriet.addresses (objekt_identitet, kommunkod, content_hash, geom) "
          "VALUES ('b', '0140', 'h', ST_SetSRID(ST_MakePoint(18.0, 59.3), 4326))"),
      "");
  // Here the coordinate system is right and only the shape is wrong, a point in a MultiPolygon
  // column.
  EXPECT_NE(
      Failure(
          db_,
          "INSERT INTO lantmateriet.buildings (objekt_identitet, kommunkod, content_hash, geom) "
          "VALUES ('b', '0140', 'h', ST_GeomFromText('POINT(1 2)', 3006))"),
      "");
  db_.Exec(
      "INSERT INTO lantmateriet.buildings (objekt_identitet, kommunkod, content_hash, geom) VALUES "
      "('b', '0140', 'h', ST_GeomFromText('MULTIPOLYGON(((0 0,1 0,1 1,0 0)))', 3006))");
  // The three rows show how missing parts affect the generated designation. All parts present
  // gives "SODERBY 1:18"; no trakt makes the whole value NULL; no enhet still gives "BY S:", with
  // the colon kept.
  db_.Exec(
      "INSERT INTO lantmateriet.properties (objekt_identitet, kommunkod, trakt, block, enhet, "
      "content_hash, geom) VALUES ('p1', '0140', 'SODERBY', '1', 18, 'h', "
      "ST_GeomFromText('POLYGON((0 0,1 0,1 1,0 0))', 3006)), "
      "('p2', '0140', NULL, '1', 2, 'h', NULL), ('p3', '0140', 'BY', 'S', NULL, 'h', NULL)");
  EXPECT_EQ(
      db_.Rows("SELECT objekt_identitet, coalesce(beteckning, 'NULL') FROM lantmateriet.properties "
              "ORDER BY objekt_identitet"),
      (Rows{{"p1", "SODERBY 1:18"}, {"p2", "NULL"}, {"p3", "BY S:"}}));
  // A generated column follows its sources: changing enhet from 18 to 19 is enough for the row to
  // be found under the new designation.
  db_.Exec("UPDATE lantmateriet.properties SET enhet = 19 WHERE objekt_identitet = 'p1'");
  EXPECT_EQ(
      db_.Value("SELECT id::text FROM lantmateriet.properties WHERE beteckning = 'SODERBY 1:19'"),
      "1");
}

TEST_F(Migrated, CompaniesViewJoinsBothRegisters) {
  db_.Exec(
      "INSERT INTO bolagsverket.companies (org_nr, organisationsnamn, content_hash) VALUES "
      "('5560000001', 'Acme AB', 'h'), ('5560000002', 'Bolag Två AB', 'h')");
  db_.Exec(
      "INSERT INTO scb.foretag (pe_org_nr, namn, kommun_kod, content_hash) VALUES "
      "('165560000001', 'ACME AB', '0180', 'h'), ('197001011234', 'Enskild Firma', '0140', 'h')");
  // The first refresh must be a plain one, because CONCURRENTLY is refused on a view that has
  // never been populated.
  db_.Exec("REFRESH MATERIALIZED VIEW dorvelanth.companies");
  // 5560000001 pairs with 165560000001, the same number behind a leading 16, and the name comes
  // from bolagsverket ("Acme AB", not "ACME AB"). A row found in one register only is kept, with
  // its flags telling which.
  EXPECT_EQ(
      db_.Rows(
          "SELECT org_nr, coalesce(pe_org_nr, 'NULL'), namn, in_bolagsverket::text, in_scb::text "
          "FROM dorvelanth.companies ORDER BY org_nr"),
      (Rows{{"197001011234", "197001011234", "Enskild Firma", "false", "true"},
            {"5560000001", "165560000001", "Acme AB", "true", "true"},
            {"5560000002", "NULL", "Bolag Två AB", "true", "false"}}));
  // Three rows become two: 5560000002 exists only in bolagsverket, so its soft deletion removes it
  // from the view.
  db_.Exec("UPDATE bolagsverket.companies SET deleted_at = now() WHERE org_nr = '5560000002'");
  db_.Exec("REFRESH MATERIALIZED VIEW CONCURRENTLY dorvelanth.companies");
  EXPECT_EQ(db_.Value("SELECT COUNT(*) FROM dorvelanth.companies"), "2");
  db_.Exec(
      "INSERT INTO dorvelanth.refresh_log (view_name, started_at, status) VALUES ('companies', "
      "now(), 'running')");
  db_.Exec(
      "UPDATE dorvelanth.refresh_log SET status = 'completed', completed_at = now(), record_count "
      "= 2, "
      "duration_ms = 5");
  EXPECT_EQ(db_.Value("SELECT status FROM dorvelanth.refresh_log WHERE view_name = 'companies' AND "
                     "status = 'completed' ORDER BY completed_at DESC LIMIT 1"),
            "completed");
}

TEST_F(Migrated, JSONColumnsReadBackTheirValues) {
  // The empty strings matter: whether or not the encoder writes them, they must come back as empty
  // strings for the final comparison to hold.
  const std::vector<schema::OrgName> names = {{"Acme AB", "FORETAGSNAMN-ORGNAM", "2001-02-03", ""},
                                              {"Acme", "SARSKILT-FORETAGSNAMN", "", "Konsult"}};
  // The JSON is placed in a quoted SQL literal as it is, so the sample names must not contain an
  // apostrophe.
  const std::string json = schema::ToJSON(names);
  db_.Exec(
      "INSERT INTO bolagsverket.companies (org_nr, organisationsnamn_alla, content_hash) VALUES "
      "('5560000001', '" +
      json + "', 'h')");
  // jsonb keeps its own member order; reading does not depend on it.
  std::vector<schema::OrgName> back;
  ASSERT_TRUE(schema::FromJSON(
                  db_.Value("SELECT organisationsnamn_alla::text FROM bolagsverket.companies"), back)
                  .ok());
  EXPECT_EQ(back, names);
}

}  // namespace
}  // namespace dv::entity::migrate
