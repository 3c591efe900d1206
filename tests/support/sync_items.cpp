/*
 * Defines two table families for sync tests, one with a point column and one without, each twice
 * over: as constant entity descriptions and as the SQL that creates the tables. The two forms must
 * agree in column names, lengths and SRID, so a change to one needs the same change in the other.
 * Items supplies rows for these tables: its constructor computes the content hashes, and Values
 * and CopyGeometry then turn single items into database parameters.
 */
#include "support/sync_items.h"

#include <array>

#include <fmt/format.h>

#include "importer/hash.h"

namespace dv::testsupport {
namespace {

using entity::schema::Entity;
using entity::schema::Field;
using entity::schema::Kind;
using entity::schema::Role;

// Shared by items and plain. The id and the point are not listed: the database numbers the rows,
// and the point is declared through the entity's geometry. Items::Values follows the order of the
// first seven fields, with X and Y put in after flag.
constexpr std::array<Field, 10> kItemFields{{
    {.name = "code", .member = "Code", .kind = Kind::kString, .limit = 20},
    {.name = "grp", .member = "Grp", .kind = Kind::kString, .limit = 10},
    {.name = "name",
     .member = "Name",
     .kind = Kind::kString,
     .limit = 50,
     .flags = entity::schema::kOptional},
    {.name = "amount", .member = "Amount", .kind = Kind::kInt, .flags = entity::schema::kOptional},
    {.name = "flag", .member = "Flag", .kind = Kind::kBool},
    {.name = "content_hash", .member = "ContentHash", .kind = Kind::kString, .limit = 64},
    {.name = "source_file", .member = "SourceFile", .kind = Kind::kString, .limit = 255},
    {.name = "created_at", .member = "CreatedAt", .kind = Kind::kTime},
    {.name = "updated_at", .member = "UpdatedAt", .kind = Kind::kTime},
    {.name = "deleted_at", .member = "DeletedAt", .kind = Kind::kTime},
}};

// The changed_at column is left out here; its default in the table, now(), fills it. natural_key
// has the same limit as code, 20, so any code fits.
constexpr std::array<Field, 5> kChangeFields{{
    {.name = "entity_id", .member = "EntityId", .kind = Kind::kInt64},
    {.name = "natural_key", .member = "NaturalKey", .kind = Kind::kString, .limit = 20},
    {.name = "operation", .member = "Operation", .kind = Kind::kString, .limit = 10},
    {.name = "source_file", .member = "SourceFile", .kind = Kind::kString, .limit = 255},
    {.name = "changed_by", .member = "ChangedBy", .kind = Kind::kString, .limit = 100},
}};

// original_id keeps the id of the archived row, since the archive numbers its own rows. Both
// families share this list, so plain_archive has a geom_wkt column as well, though its main table
// has no point.
constexpr std::array<Field, 13> kArchiveFields{{
    {.name = "original_id", .member = "OriginalId", .kind = Kind::kInt64},
    {.name = "code", .member = "Code", .kind = Kind::kString, .limit = 20},
    {.name = "grp", .member = "Grp", .kind = Kind::kString, .limit = 10},
    {.name = "name", .member = "Name", .kind = Kind::kString, .limit = 50},
    {.name = "amount", .member = "Amount", .kind = Kind::kInt},
    {.name = "geom_wkt", .member = "GeomWkt", .kind = Kind::kText},
    {.name = "content_hash", .member = "ContentHash", .kind = Kind::kString, .limit = 64},
    {.name = "source_file", .member = "SourceFile", .kind = Kind::kString, .limit = 255},
    {.name = "created_at", .member = "CreatedAt", .kind = Kind::kTime},
    {.name = "updated_at", .member = "UpdatedAt", .kind = Kind::kTime},
    {.name = "archived_at", .member = "ArchivedAt", .kind = Kind::kTime},
    {.name = "archived_reason", .member = "ArchivedReason", .kind = Kind::kString, .limit = 50},
    {.name = "archived_source_file",
     .member = "ArchivedSourceFile",
     .kind = Kind::kString,
     .limit = 255},
}};

// One table of the families; the label and package matter to no statement of the engine.
constexpr Entity Table(std::string_view name, std::string_view table, Role role,
                       std::span<const Field> fields, bool point = false) {
  // The entity only refers to the fields through a span, so they must outlive it; the constant
  // arrays above do. SRID 3006 has to match the geometry column in FamilySql, and a table without
  // a point gets kNone and 0.
  return Entity{.name = name,
                .label = table,
                .package = table,
                .table = table,
                .schema = "sync_test",
                .role = role,
                .fields = fields,
                .geometry = {.kind = point ? entity::schema::GeometryKind::kPoint
                                           : entity::schema::GeometryKind::kNone,
                             .srid = point ? 3006 : 0}};
}

constexpr Entity kItems = Table("Item", "items", Role::kMain, kItemFields, true);
constexpr Entity kItemsLog =
    Table("ItemChangelog", "items_changelog", Role::kChangelog, kChangeFields);
constexpr Entity kItemsArchive =
    Table("ItemArchive", "items_archive", Role::kArchive, kArchiveFields);
constexpr Entity kPlain = Table("Plain", "plain", Role::kMain, kItemFields);
constexpr Entity kPlainLog =
    Table("PlainChangelog", "plain_changelog", Role::kChangelog, kChangeFields);
constexpr Entity kPlainArchive =
    Table("PlainArchive", "plain_archive", Role::kArchive, kArchiveFields);

// Builds the three CREATE TABLE statements of one family. {0} is the table name, pasted in
// unquoted, so it must be a plain identifier; {1} is the geometry column with its trailing comma,
// or nothing. For "plain" and false this makes plain, plain_changelog and plain_archive with no
// geom column. The code column has no unique constraint, so a test can store the same key several
// times.
std::string FamilySql(const std::string& t, bool geometry) {
  return fmt::format(
      "CREATE TABLE sync_test.{0} (id bigserial PRIMARY KEY, code varchar(20) NOT NULL, "
      "grp varchar(10) NOT NULL, name varchar(50), amount bigint, flag boolean NOT NULL, {1}"
      "content_hash varchar(64) NOT NULL, source_file varchar(255), "
      "created_at timestamptz NOT NULL DEFAULT now(), updated_at timestamptz NOT NULL DEFAULT "
      "now(), deleted_at timestamptz);"
      "CREATE TABLE sync_test.{0}_changelog (id bigserial PRIMARY KEY, entity_id bigint NOT "
      "NULL, natural_key varchar(20) NOT NULL, operation varchar(10) NOT NULL, changed_at "
      "timestamptz NOT NULL DEFAULT now(), changed_by varchar(100), source_file varchar(255));"
      "CREATE TABLE sync_test.{0}_archive (id bigserial PRIMARY KEY, original_id bigint NOT "
      "NULL, code varchar(20), grp varchar(10), name varchar(50), amount bigint, geom_wkt text, "
      "content_hash varchar(64), source_file varchar(255), created_at timestamptz, updated_at "
      "timestamptz, archived_at timestamptz NOT NULL DEFAULT now(), archived_reason "
      "varchar(50), archived_source_file varchar(255));",
      t, geometry ? "geom geometry(Point, 3006), " : "");
}

}  // namespace

// These return references to constants that live as long as the program, so a table description
// may keep their addresses.
const Entity& ItemsEntity() { return kItems; }
const Entity& ItemsChangelog() { return kItemsLog; }
const Entity& ItemsArchive() { return kItemsArchive; }
const Entity& PlainEntity() { return kPlain; }
const Entity& PlainChangelog() { return kPlainLog; }
const Entity& PlainArchive() { return kPlainArchive; }

// The order matters: the schema comes before its tables, and the tables before the index and the
// function, whose record r has the row type of sync_test.plain. Nothing here is conditional, so a
// second call on the same database fails. The point column needs PostGIS. archive_item works on
// the plain family alone; a second call for the same code returns false once its only active row
// has deleted_at set.
void CreateItemTables(const PgDatabase& db) {
  db.Exec("CREATE SCHEMA sync_test;" + FamilySql("items", true) + FamilySql("plain", false) +
          "CREATE INDEX items_grp ON sync_test.items (grp);"
          "CREATE FUNCTION sync_test.archive_item(c text, reason text, source text) RETURNS "
          "boolean LANGUAGE plpgsql AS $$ DECLARE r sync_test.plain; BEGIN "
          "SELECT * INTO r FROM sync_test.plain WHERE code = c AND deleted_at IS NULL; "
          "IF NOT FOUND THEN RETURN false; END IF; "
          "INSERT INTO sync_test.plain_archive (original_id, code, grp, name, amount, "
          "content_hash, source_file, created_at, updated_at, archived_reason, "
          "archived_source_file) VALUES (r.id, r.code, r.grp, r.name, r.amount, r.content_hash, "
          "r.source_file, r.created_at, r.updated_at, reason, source); "
          "UPDATE sync_test.plain SET deleted_at = now() WHERE id = r.id; RETURN true; END $$;");
}

Items::Items(std::vector<Item> items, bool geometry)
    : items_(std::move(items)), geometry_(geometry) {
  for (auto& it : items_) {
    // Replaces any hash the caller set. The source is not hashed, so an item that merely comes
    // from another file keeps its hash. A missing amount counts as "" and so differs from 0, which
    // counts as "0"; a point (1.5, 2.5) counts as "1.5 2.5".
    it.content_hash = importer::HashFields(
        {it.code, it.grp, it.name, it.amount ? std::to_string(*it.amount) : "", it.flag ? "J" : "N",
         it.point ? fmt::format("{} {}", it.point->first, it.point->second) : ""});
  }
}

// Gives 7 values without geometry and 9 with it, whatever the item holds, so each value keeps its
// position.
database::Params Items::Values(std::size_t i) const {
  const Item& it = items_[i];
  database::Params v = {it.code, it.grp,
                        it.name.empty() ? database::Param(std::nullopt) : database::Param(it.name),
                        it.amount, it.flag};
  if (geometry_) {
    // A missing point still takes up two nulls; without them the hash and the source would move
    // into the places of X and Y.
    v.push_back(it.point ? database::Param(it.point->first) : database::Param(std::nullopt));
    v.push_back(it.point ? database::Param(it.point->second) : database::Param(std::nullopt));
  }
  v.emplace_back(it.content_hash);
  v.emplace_back(it.source);
  return v;
}

// Gives the point as one EWKT text where Values gives two numbers: (1.5, 2.5) becomes
// "SRID=3006;POINT(1.5 2.5)". An item without a point gives null.
database::Param Items::CopyGeometry(std::size_t i) const {
  const Item& it = items_[i];
  if (!it.point) return std::nullopt;
  return fmt::format("SRID=3006;POINT({} {})", it.point->first, it.point->second);
}

}  // namespace dv::testsupport
