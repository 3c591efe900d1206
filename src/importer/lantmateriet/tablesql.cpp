/*
 * Builds, from one table definition, the SQL that the importers run against a main table, its
 * changelog and its optional archive. The constructor prepares the statements once, and accessors
 * hand them out. Parameters follow one order throughout: the declared columns, the geometry as one
 * text or two coordinates, the content hash, the source file. The set-based statements take one
 * array per value and write the rows and their change rows together. Updates leave out the kept
 * columns, and one predicate decides this for both the SQL and its parameters so that their
 * numbering agrees.
 */
#include "importer/lantmateriet/tablesql.h"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

namespace dv::importer::lantmateriet {
namespace {

using database::QuoteIdent;
using database::TableName;
using entity::schema::Kind;

// The change inserts below supply their values in this order.
constexpr std::string_view kChangeColumns =
    "(entity_id, natural_key, operation, source_file, changed_by)";

TableName NameOf(const entity::schema::Entity& e) {
  return TableName{std::string(e.schema), std::string(e.table)};
}

// These names serve as array casts in the set-based statements, where PostgreSQL needs the element
// type spelled out. Kinds not listed are passed as text.
std::string ParamType(Kind k) {
  switch (k) {
    case Kind::kInt:
    case Kind::kInt64:
      return "int8";
    case Kind::kFloat64:
      return "float8";
    case Kind::kBool:
      return "bool";
    case Kind::kTime:
      return "timestamptz";
    default:
      return "text";
  }
}

// The declared fields before content_hash: the values a record brings, in order.
std::vector<TableSql::Column> DataColumns(const entity::schema::Entity& e) {
  // A column's index here is also its place in a record's parameter list. Collection stops at
  // content_hash, so fields declared after it are not treated as record values; a descriptor
  // without that field is a programming error and throws.
  std::vector<TableSql::Column> out;
  for (const auto& f : e.fields) {
    if (f.name == "content_hash") return out;
    out.push_back({std::string(f.name), ParamType(f.kind)});
  }
  throw std::logic_error(fmt::format("table {} has no content_hash column", e.table));
}

std::string_view OpText(ChangeOp op) {
  switch (op) {
    case ChangeOp::kInsert:
      return "INSERT";
    case ChangeOp::kUpdate:
      return "UPDATE";
    default:
      return "DELETE";
  }
}

std::string Joined(const std::vector<std::string>& items, std::string_view sep = ", ") {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

// Takes the row id, the natural key and the source file as parameters. The operation is written
// into the text, which is why the constructor makes one statement for each operation.
std::string ChangeRowSql(const TableName& changelog, ChangeOp op) {
  return fmt::format("INSERT INTO {} {} VALUES ($1, $2, '{}', $3, 'lantmateriet_sync')",
                     changelog.Quoted(), kChangeColumns, OpText(op));
}

}  // namespace

// Members are initialised in the order the class declares them, so the definition, table names and
// columns must be declared before the statements built from them. Reading by key exists only for a
// single key column, and it also returns soft-deleted rows with a flag that tells them apart. The
// staged insert records its change rows from the ids it gets back, with the source file as its one
// parameter. Delete changes are numbered by position, so they are written in the order of the
// given arrays.
TableSql::TableSql(TableDef def)
    : def_(std::move(def)),
      table_(NameOf(*def_.main)),
      changelog_(NameOf(*def_.changelog)),
      archive_(def_.archive ? std::optional<TableName>(NameOf(*def_.archive)) : std::nullopt),
      columns_(DataColumns(*def_.main)),
      insert_row_(InsertSql()),
      update_row_(UpdateSql(false)),
      revive_row_(UpdateSql(true)),
      change_insert_(ChangeRowSql(changelog_, ChangeOp::kInsert)),
      change_update_(ChangeRowSql(changelog_, ChangeOp::kUpdate)),
      change_delete_(ChangeRowSql(changelog_, ChangeOp::kDelete)),
      stage_{"", "lm_stage_" + table_.name},
      insert_many_(InsertManySql()),
      update_many_(UpdateManySql()),
      insert_staged_(fmt::format(
          "WITH ins AS (INSERT INTO {0} ({1}) SELECT {1} FROM {2} RETURNING id, {3}) "
          "INSERT INTO {4} {5} SELECT ins.id, ins.{3}, 'INSERT', $1, 'lantmateriet_sync' FROM ins",
          table_.Quoted(), CopyList(), stage_.Quoted(), QuoteIdent(def_.key_columns.front()),
          changelog_.Quoted(), kChangeColumns)),
      select_by_keys_(def_.key_columns.size() != 1
                        ? std::nullopt
                        : std::optional<database::Statement>(fmt::format(
                              "SELECT t.id, t.{0}, t.content_hash, t.deleted_at IS NULL "
                              "FROM unnest($1::text[]) AS k(key) JOIN {1} t ON t.{0} = k.key "
                              "ORDER BY t.id",
                              QuoteIdent(def_.key_columns.front()), table_.Quoted()))),
      archive_row_(ArchiveSql("id = $1")),
      archive_many_(ArchiveSql("id = ANY($1::int8[]) ORDER BY id")),
      delete_row_(fmt::format("UPDATE {} SET deleted_at = NOW() WHERE id = $1", table_.Quoted())),
      delete_many_(fmt::format("UPDATE {} SET deleted_at = NOW() WHERE id = ANY($1::int8[])",
                              table_.Quoted())),
      delete_changes_(
          fmt::format("INSERT INTO {} {} SELECT c.entity_id, c.natural_key, 'DELETE', $3, "
                      "'lantmateriet_sync' FROM unnest($1::int8[], $2::text[]) WITH ORDINALITY "
                      "AS c(entity_id, natural_key, ord) ORDER BY c.ord",
                      changelog_.Quoted(), kChangeColumns)) {}

std::string TableSql::KeyOf(std::string_view alias) const {
  std::string out = def_.key_sql;
  // The search resumes after the inserted alias, so the replacement is not scanned again. With
  // alias "ins", "{t}.lopnummer" becomes "ins.lopnummer".
  for (auto at = out.find("{t}"); at != std::string::npos; at = out.find("{t}", at)) {
    out.replace(at, 3, alias);
    at += alias.size();
  }
  return out;
}

bool TableSql::SetsValue(std::size_t i, bool revive) const {
  // Positions past the columns are the geometry, the hash and the source file, which an update
  // sets in either mode.
  if (i >= columns_.size()) return true;
  const auto& keep = def_.keep;
  // A revival sets everything but the natural key, the first column kept.
  const auto end = revive ? keep.begin() + std::min<std::size_t>(1, keep.size()) : keep.end();
  // Not found among the kept names means the column is set. With two kept columns, a plain update
  // skips both and a revival skips only the first; with none kept, the range is empty and the
  // answer is true.
  return std::find(keep.begin(), end, columns_[i].name) == end;
}

// The condition uses $1 for one id or an array of ids, which leaves $2 for the source file in both
// forms.
std::optional<database::Statement> TableSql::ArchiveSql(std::string_view where) const {
  if (!archive_) return std::nullopt;
  std::vector<std::string> cols;
  for (const auto& c : columns_) cols.push_back(QuoteIdent(c.name));
  // The same column list names the targets and the selected values, so the two stay aligned. The
  // geometry is archived as text, which does not carry the reference system.
  return database::Statement(fmt::format(
      "INSERT INTO {} (original_id, {}, geom_wkt, content_hash, source_file, created_at, "
      "updated_at, archived_reason, archived_source_file) SELECT id, {}, ST_AsText(geom), "
      "content_hash, source_file, created_at, updated_at, 'DELETED_FROM_SOURCE', $2 FROM {} "
      "WHERE {}",
      archive_->Quoted(), Joined(cols), Joined(cols), table_.Quoted(), where));
}

// The references are parameters such as "$12" or columns such as "v.geom_x", two for a point and
// one for text. The PostGIS functions return NULL for a NULL argument, so a row without geometry
// gets a NULL geom.
std::string TableSql::GeomExpr(const std::vector<std::string>& refs) const {
  if (def_.geom == GeomInput::kPoint) {
    return fmt::format("ST_SetSRID(ST_MakePoint({}::float8, {}::float8), 3006)", refs[0], refs[1]);
  }
  return fmt::format("ST_SetSRID(ST_GeomFromText({}::text), 3006)", refs[0]);
}

std::string TableSql::InsertSql() const {
  std::vector<std::string> cols, vals;
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    cols.push_back(QuoteIdent(columns_[i].name));
    vals.push_back(fmt::format("${}", i + 1));
  }
  std::vector<std::string> g;
  // With 11 columns and a point, the columns are $1 to $11, the coordinates $12 and $13, the hash
  // $14 and the source file $15.
  for (std::size_t i = 0; i < GeomValues(); ++i) g.push_back(fmt::format("${}", GeomAt() + i + 1));
  const std::size_t n = Values();
  return fmt::format(
      "INSERT INTO {} ({}, geom, content_hash, source_file) VALUES ({}, {}, ${}, ${}) RETURNING id",
      table_.Quoted(), Joined(cols), Joined(vals), GeomExpr(g), n - 1, n);
}

std::string TableSql::UpdateSql(bool revive) const {
  std::vector<std::string> sets;
  // Counts only the parameters really used, so a skipped column leaves no gap. For properties, 14
  // columns with one kept give $1 to $13, then the text geometry $14, the hash $15, the source
  // file $16 and the id $17.
  int p = 0;
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (!SetsValue(i, revive)) continue;
    sets.push_back(fmt::format("{} = ${}", QuoteIdent(columns_[i].name), ++p));
  }
  std::vector<std::string> g;
  for (std::size_t i = 0; i < GeomValues(); ++i) g.push_back(fmt::format("${}", ++p));
  sets.push_back("geom = " + GeomExpr(g));
  sets.push_back(fmt::format("content_hash = ${}", ++p));
  sets.push_back(fmt::format("source_file = ${}", ++p));
  sets.push_back("updated_at = NOW()");
  if (revive) sets.push_back("deleted_at = NULL");
  return fmt::format("UPDATE {} SET {} WHERE id = ${}", table_.Quoted(), Joined(sets), p + 1);
}

// Names the columns of the unnested input, so the order must match the arrays in InsertManySql. A
// point has two names here although the table has one geometry column.
std::string TableSql::ValueNames() const {
  std::vector<std::string> names;
  for (const auto& c : columns_) names.push_back(QuoteIdent(c.name));
  if (def_.geom == GeomInput::kPoint) {
    names.push_back("geom_x");
    names.push_back("geom_y");
  } else {
    names.push_back("geom_wkt");
  }
  names.push_back("content_hash");
  names.push_back("source_file");
  return Joined(names);
}

std::string TableSql::InsertManySql() const {
  std::vector<std::string> arrays, cols, picks;
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    arrays.push_back(fmt::format("${}::{}[]", i + 1, columns_[i].type));
    cols.push_back(QuoteIdent(columns_[i].name));
    picks.push_back("v." + QuoteIdent(columns_[i].name));
  }
  std::vector<std::string> g;
  if (def_.geom == GeomInput::kPoint) {
    arrays.push_back(fmt::format("${}::float8[]", GeomAt() + 1));
    arrays.push_back(fmt::format("${}::float8[]", GeomAt() + 2));
    g = {"v.geom_x", "v.geom_y"};
  } else {
    arrays.push_back(fmt::format("${}::text[]", GeomAt() + 1));
    g = {"v.geom_wkt"};
  }
  const std::size_t n = Values();
  arrays.push_back(fmt::format("${}::text[]", n - 1));
  arrays.push_back(fmt::format("${}::text[]", n));
  // The natural key as the record writes it, one place after the record's values: $16 when there
  // are 15.
  arrays.push_back(fmt::format("${}::text[]", n + 1));
  // The key expression is evaluated on the returned rows, so its columns have to be returned along
  // with the id.
  std::vector<std::string> returning = {"id"};
  for (auto k : def_.key_columns) returning.push_back(QuoteIdent(k));
  // RETURNING cannot reach the input rows, so new ids are joined back to them by key. Keys must
  // therefore be unique within a batch: two inputs with one key would match crosswise and give
  // four change rows for two inserts.
  return fmt::format(
      "WITH v AS (SELECT * FROM unnest({}) WITH ORDINALITY AS v({}, nk, ord)), "
      "ins AS (INSERT INTO {} ({}, geom, content_hash, source_file) "
      "SELECT {}, {}, v.content_hash, v.source_file FROM v ORDER BY v.ord RETURNING {}) "
      "INSERT INTO {} {} SELECT ins.id, v.nk, 'INSERT', v.source_file, 'lantmateriet_sync' "
      "FROM ins JOIN v ON {} = {} ORDER BY v.ord",
      Joined(arrays), ValueNames(), table_.Quoted(), Joined(cols), Joined(picks), GeomExpr(g),
      Joined(returning), changelog_.Quoted(), kChangeColumns, KeyOf("ins"), KeyOf("v"));
}

std::string TableSql::UpdateManySql() const {
  std::vector<std::string> arrays = {"$1::int8[]", "$2::text[]"}, names = {"id", "nk"}, sets;
  // The first two parameters are the row ids and natural keys; the values are numbered from $3.
  int p = 2;
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (!SetsValue(i, false)) continue;
    const auto col = QuoteIdent(columns_[i].name);
    arrays.push_back(fmt::format("${}::{}[]", ++p, columns_[i].type));
    names.push_back(col);
    sets.push_back(fmt::format("{} = v.{}", col, col));
  }
  std::vector<std::string> g;
  if (def_.geom == GeomInput::kPoint) {
    arrays.push_back(fmt::format("${}::float8[]", ++p));
    arrays.push_back(fmt::format("${}::float8[]", ++p));
    names.insert(names.end(), {"geom_x", "geom_y"});
    g = {"v.geom_x", "v.geom_y"};
  } else {
    arrays.push_back(fmt::format("${}::text[]", ++p));
    names.push_back("geom_wkt");
    g = {"v.geom_wkt"};
  }
  arrays.push_back(fmt::format("${}::text[]", ++p));
  arrays.push_back(fmt::format("${}::text[]", ++p));
  names.insert(names.end(), {"content_hash", "source_file"});
  sets.push_back("geom = " + GeomExpr(g));
  sets.push_back("content_hash = v.content_hash");
  sets.push_back("source_file = v.source_file");
  sets.push_back("updated_at = NOW()");
  // PostgreSQL runs a data-modifying WITH part to completion even if nothing reads from it, so the
  // update takes effect although the change rows are selected from the input.
  return fmt::format(
      "WITH v AS (SELECT * FROM unnest({}) WITH ORDINALITY AS v({}, ord)), "
      "u AS (UPDATE {} AS t SET {} FROM v WHERE t.id = v.id) "
      "INSERT INTO {} {} SELECT v.id, v.nk, 'UPDATE', v.source_file, 'lantmateriet_sync' "
      "FROM v ORDER BY v.ord",
      Joined(arrays), Joined(names), table_.Quoted(), Joined(sets), changelog_.Quoted(),
      kChangeColumns);
}

const database::Statement& TableSql::ChangeRow(ChangeOp op) const {
  switch (op) {
    case ChangeOp::kInsert:
      return change_insert_;
    case ChangeOp::kUpdate:
      return change_update_;
    default:
      return change_delete_;
  }
}

const database::Statement& TableSql::SelectByKeys() const {
  // Tables with a composite key, such as place names with three key columns, end up here and need
  // a fetch of their own.
  if (!select_by_keys_) throw std::logic_error("table " + table_.Display() + " has no key column");
  return *select_by_keys_;
}

const database::Statement& TableSql::ArchiveRows(bool many) const {
  // Checked before the dereference below, as both archive statements are empty for a table without
  // an archive.
  if (!archive_) throw std::logic_error("table " + table_.Display() + " has no archive");
  return many ? *archive_many_ : *archive_row_;
}

const database::Statement& TableSql::DeleteRows(bool many) const {
  return many ? delete_many_ : delete_row_;
}

// Expects the record's full value list and drops the same positions UpdateSql skips, so both calls
// must use the same revive flag. The id goes last: 17 property values lose the kept key and gain
// the id, which makes 17 again.
database::Params TableSql::UpdateParams(const database::Params& values, std::int64_t id,
                                        bool revive) const {
  database::Params out;
  out.reserve(values.size() + 1);
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (SetsValue(i, revive)) out.push_back(values[i]);
  }
  out.emplace_back(id);
  return out;
}

std::string TableSql::CopyList() const {
  std::vector<std::string> cols;
  for (const auto& c : CopyColumns()) cols.push_back(QuoteIdent(c));
  return Joined(cols);
}

// Copies the column types of the main table but no rows, defaults or constraints. The stage
// empties itself at commit, so one table can serve successive transactions on the same connection.
std::string TableSql::CreateStage() const {
  return fmt::format("CREATE TEMP TABLE {} ON COMMIT DELETE ROWS AS SELECT {} FROM {} WITH NO DATA",
                     stage_.Quoted(), CopyList(), table_.Quoted());
}

// The geometry is a single column here because COPY delivers it finished, not as coordinates or
// text to convert. The constructor already uses this list for the staged insert, so the columns
// must be set by then.
std::vector<std::string> TableSql::CopyColumns() const {
  std::vector<std::string> out;
  for (const auto& c : columns_) out.push_back(c.name);
  out.insert(out.end(), {"geom", "content_hash", "source_file"});
  return out;
}

}  // namespace dv::importer::lantmateriet
