// The migration handle against real databases: into an empty database it makes the entity
// tables as the migration files make them (without what only the files add); it makes only
// what is missing, in one transaction; WriteTo writes what Create would run and changes
// nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>

#include <fmt/core.h>

#include "database/entity_driver.h"
#include "entity/client.h"
#include "entity/migrate/schema.h"
#include "entity/migrate/table.h"
#include "entity/schema/entities.h"
#include "entity/sql/recording_driver.h"
#include "support/catalog.h"
#include "support/pg.h"

namespace dv::entity::migrate {
namespace {

using testsupport::CatalogTable;
using testsupport::PgDatabase;

std::shared_ptr<database::EntityDriver> DriverOf(const PgDatabase& db) {
  auto pool = database::Pool::Open(db.Url(), database::PoolOptions{});
  if (!pool.ok()) throw std::runtime_error(pool.error().Message());
  return std::make_shared<database::EntityDriver>(std::move(pool).value());
}

bool Defined(const Table& t, std::string_view column) { return t.Column(column) != nullptr; }

// The name of a catalog line's column ("org_nr character varying(12) not null").
std::string FirstWord(const std::string& line) { return line.substr(0, line.find(' ')); }

// Whether every column an index line names is one of the definition's.
bool OnDefinedColumns(const Table& t, const std::string& index) {
  const auto open = index.find('(');
  std::string cols = index.substr(open + 1, index.size() - open - 2);
  std::size_t pos = 0;
  while (pos <= cols.size()) {
    const auto comma = cols.find(", ", pos);
    const std::string col =
        cols.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    if (!Defined(t, col)) return false;
    if (comma == std::string::npos) break;
    pos = comma + 2;
  }
  return true;
}

// A table of the migrated database as the definitions alone make it: the columns, indexes and
// database defaults that only the migration files add are left out.
CatalogTable DefinedPart(const Table& t, CatalogTable migrated) {
  CatalogTable out;
  for (auto line : migrated.columns) {
    if (!Defined(t, FirstWord(line))) continue;
    const std::string now = " default now()";
    if (auto at = line.find(now); at != std::string::npos) line.erase(at, now.size());
    out.columns.push_back(line);
  }
  for (const auto& index : migrated.indexes) {
    if (OnDefinedColumns(t, index)) out.indexes.insert(index);
  }
  out.foreign_keys = std::move(migrated.foreign_keys);
  return out;
}

TEST(SchemaCreate, MakesTheTablesOfTheMigrationFiles) {
  PgDatabase empty(false);
  PgDatabase migrated;  // the template: every migration file applied
  auto drv = DriverOf(empty);
  Client client = NewClient(Driver(drv));
  Context ctx;
  ASSERT_TRUE(client.schema.Create(ctx).ok());

  auto made = testsupport::DescribeTables(empty, "('public')");
  auto files =
      testsupport::DescribeTables(migrated, "('bolagsverket', 'dns', 'lantmateriet', 'scb')");
  ASSERT_EQ(made.size(), 42u);
  for (const Table& t : Tables()) {
    SCOPED_TRACE(t.name);
    const std::string key = fmt::format("{}.{}", schema::Describe(t.entity).schema, t.name);
    ASSERT_TRUE(files.contains(key));
    const CatalogTable want = DefinedPart(t, files[key]);
    const CatalogTable& got = made["public." + std::string(t.name)];
    EXPECT_EQ(got.columns, want.columns);
    EXPECT_EQ(got.indexes, want.indexes);
    EXPECT_EQ(got.foreign_keys, want.foreign_keys);
  }
  (void)drv->Close();
}

TEST(SchemaCreate, MakesOnlyWhatIsMissing) {
  PgDatabase db(false);
  auto pg = DriverOf(db);
  auto rec = std::make_shared<sql::RecordingDriver>(pg);
  Schema handle(rec);
  Context ctx;
  ASSERT_TRUE(handle.Create(ctx).ok());

  // Nothing missing: the schema is read, and nothing made.
  rec->Reset();
  ASSERT_TRUE(handle.Create(ctx).ok());
  for (const auto& q : rec->Queries()) EXPECT_EQ(q.rfind("SELECT ", 0), 0u) << q;
  EXPECT_EQ(rec->Queries().size(), 4u);

  // A lost index, column and foreign key come back; the rows stay.
  db.Exec(
      "INSERT INTO arsredovisning_downloads (zip_filename, zip_url, zip_date, created_at, "
      "updated_at) VALUES ('a.zip', 'https://example.invalid/a.zip', now(), now(), now())");
  db.Exec("DROP INDEX bvarsredovisningfile_org_nr");
  db.Exec("ALTER TABLE arsredovisning_files DROP COLUMN bv_arsredovisning_download_files");
  db.Exec("ALTER TABLE arsredovisning_downloads DROP COLUMN error_message");
  std::ostringstream out;
  ASSERT_TRUE(handle.WriteTo(ctx, out).ok());
  EXPECT_EQ(out.str(),
            "ALTER TABLE \"arsredovisning_downloads\" ADD COLUMN \"error_message\" character "
            "varying(1000);\n"
            "ALTER TABLE \"arsredovisning_files\" ADD COLUMN \"bv_arsredovisning_download_files\" "
            "bigint;\n"
            "CREATE INDEX \"bvarsredovisningfile_org_nr\" ON \"arsredovisning_files\" "
            "(\"org_nr\");\n"
            "ALTER TABLE \"arsredovisning_files\" ADD CONSTRAINT "
            "\"arsredovisning_files_arsredovisning_downloads_files\" FOREIGN KEY "
            "(\"bv_arsredovisning_download_files\") REFERENCES \"arsredovisning_downloads\" "
            "(\"id\") ON DELETE SET NULL;\n");
  ASSERT_TRUE(handle.Create(ctx).ok());
  std::ostringstream again;
  ASSERT_TRUE(handle.WriteTo(ctx, again).ok());
  EXPECT_EQ(again.str(), "");
  EXPECT_EQ(db.Value("SELECT count(*) FROM arsredovisning_downloads"), "1");
  (void)pg->Close();
}

TEST(SchemaCreate, WriteToChangesNothing) {
  PgDatabase db(false);
  auto pg = DriverOf(db);
  Schema handle(pg);
  std::ostringstream out;
  ASSERT_TRUE(handle.WriteTo(Context(), out).ok());
  std::string want;
  for (const auto& s : CreateStatements(Tables())) want += s + ";\n";
  EXPECT_EQ(out.str(), want);
  EXPECT_EQ(db.Value("SELECT count(*) FROM pg_class WHERE relnamespace = 'public'::regnamespace"),
            "0");
  // Without foreign keys the same, less the constraints.
  std::ostringstream no_fks;
  ASSERT_TRUE(handle.WriteTo(Context(), no_fks, {WithForeignKeys(false)}).ok());
  EXPECT_EQ(no_fks.str().find("FOREIGN KEY"), std::string::npos);
  EXPECT_NE(no_fks.str().find("CREATE TABLE \"arsredovisning_files\""), std::string::npos);
  (void)pg->Close();
}

TEST(SchemaCreate, AFailureLeavesTheDatabaseAsItWas) {
  PgDatabase db(false);
  // A table of the same name whose rows cannot take a required column.
  db.Exec("CREATE TABLE arsredovisning_files (id bigint PRIMARY KEY)");
  db.Exec("INSERT INTO arsredovisning_files VALUES (1)");
  auto pg = DriverOf(db);
  auto st = Schema(pg).Create(Context());
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().Message().find("org_nr"), std::string::npos) << st.error().Message();
  EXPECT_EQ(db.Value("SELECT string_agg(relname, ',') FROM pg_class WHERE relnamespace = "
                     "'public'::regnamespace AND relkind = 'r'"),
            "arsredovisning_files");
  (void)pg->Close();
}

TEST(SchemaCreate, AHandleWithoutDriverFailsWithTheMigrationPrefix) {
  Client client = NewClient();
  auto st = client.schema.Create(Context());
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message(), "entity/migrate: the handle has no driver");
  std::ostringstream out;
  EXPECT_EQ(client.schema.WriteTo(Context(), out).error().Message(),
            "entity/migrate: the handle has no driver");
}

}  // namespace
}  // namespace dv::entity::migrate
