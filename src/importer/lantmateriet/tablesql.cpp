#include "importer/lantmateriet/tablesql.h"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

namespace dv::importer::lantmateriet {
namespace {

using database::quote_ident;
using database::TableName;
using entity::schema::Kind;

constexpr std::string_view kChangeColumns =
    "(entity_id, natural_key, operation, source_file, changed_by)";

TableName nameOf(const entity::schema::Entity& e) {
  return TableName{std::string(e.schema), std::string(e.table)};
}

std::string paramType(Kind k) {
  switch (k) {
    case Kind::Int:
    case Kind::Int64:
      return "int8";
    case Kind::Float64:
      return "float8";
    case Kind::Bool:
      return "bool";
    case Kind::Time:
      return "timestamptz";
    default:
      return "text";
  }
}

// The declared fields before content_hash: the values a record brings, in order.
std::vector<TableSql::Column> dataColumns(const entity::schema::Entity& e) {
  std::vector<TableSql::Column> out;
  for (const auto& f : e.fields) {
    if (f.name == "content_hash") return out;
    out.push_back({std::string(f.name), paramType(f.kind)});
  }
  throw std::logic_error(fmt::format("table {} has no content_hash column", e.table));
}

std::string_view opText(ChangeOp op) {
  switch (op) {
    case ChangeOp::Insert:
      return "INSERT";
    case ChangeOp::Update:
      return "UPDATE";
    default:
      return "DELETE";
  }
}

std::string joined(const std::vector<std::string>& items, std::string_view sep = ", ") {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

std::string changeRowSql(const TableName& changelog, ChangeOp op) {
  return fmt::format("INSERT INTO {} {} VALUES ($1, $2, '{}', $3, 'lantmateriet_sync')",
                     changelog.quoted(), kChangeColumns, opText(op));
}

}  // namespace

TableSql::TableSql(TableDef def)
    : def_(std::move(def)),
      table_(nameOf(*def_.main)),
      changelog_(nameOf(*def_.changelog)),
      archive_(def_.archive ? std::optional<TableName>(nameOf(*def_.archive)) : std::nullopt),
      columns_(dataColumns(*def_.main)),
      insertRow_(insertSql()),
      updateRow_(updateSql(false)),
      reviveRow_(updateSql(true)),
      changeInsert_(changeRowSql(changelog_, ChangeOp::Insert)),
      changeUpdate_(changeRowSql(changelog_, ChangeOp::Update)),
      changeDelete_(changeRowSql(changelog_, ChangeOp::Delete)),
      stage_{"", "lm_stage_" + table_.name},
      insertMany_(insertManySql()),
      updateMany_(updateManySql()),
      insertStaged_(fmt::format(
          "WITH ins AS (INSERT INTO {0} ({1}) SELECT {1} FROM {2} RETURNING id, {3}) "
          "INSERT INTO {4} {5} SELECT ins.id, ins.{3}, 'INSERT', $1, 'lantmateriet_sync' FROM ins",
          table_.quoted(), copyList(), stage_.quoted(), quote_ident(def_.keyColumns.front()),
          changelog_.quoted(), kChangeColumns)),
      selectByKeys_(def_.keyColumns.size() != 1
                        ? std::nullopt
                        : std::optional<database::Statement>(fmt::format(
                              "SELECT t.id, t.{0}, t.content_hash, t.deleted_at IS NULL "
                              "FROM unnest($1::text[]) AS k(key) JOIN {1} t ON t.{0} = k.key "
                              "ORDER BY t.id",
                              quote_ident(def_.keyColumns.front()), table_.quoted()))),
      archiveRow_(archiveSql("id = $1")),
      archiveMany_(archiveSql("id = ANY($1::int8[]) ORDER BY id")),
      deleteRow_(fmt::format("UPDATE {} SET deleted_at = NOW() WHERE id = $1", table_.quoted())),
      deleteMany_(fmt::format("UPDATE {} SET deleted_at = NOW() WHERE id = ANY($1::int8[])",
                              table_.quoted())),
      deleteChanges_(
          fmt::format("INSERT INTO {} {} SELECT c.entity_id, c.natural_key, 'DELETE', $3, "
                      "'lantmateriet_sync' FROM unnest($1::int8[], $2::text[]) WITH ORDINALITY "
                      "AS c(entity_id, natural_key, ord) ORDER BY c.ord",
                      changelog_.quoted(), kChangeColumns)) {}

std::string TableSql::keyOf(std::string_view alias) const {
  std::string out = def_.keySql;
  for (auto at = out.find("{t}"); at != std::string::npos; at = out.find("{t}", at)) {
    out.replace(at, 3, alias);
    at += alias.size();
  }
  return out;
}

bool TableSql::setsValue(std::size_t i, bool revive) const {
  if (i >= columns_.size()) return true;
  const auto& keep = def_.keep;
  // A revival sets everything but the natural key, the first column kept.
  const auto end = revive ? keep.begin() + std::min<std::size_t>(1, keep.size()) : keep.end();
  return std::find(keep.begin(), end, columns_[i].name) == end;
}

std::optional<database::Statement> TableSql::archiveSql(std::string_view where) const {
  if (!archive_) return std::nullopt;
  std::vector<std::string> cols;
  for (const auto& c : columns_) cols.push_back(quote_ident(c.name));
  return database::Statement(fmt::format(
      "INSERT INTO {} (original_id, {}, geom_wkt, content_hash, source_file, created_at, "
      "updated_at, archived_reason, archived_source_file) SELECT id, {}, ST_AsText(geom), "
      "content_hash, source_file, created_at, updated_at, 'DELETED_FROM_SOURCE', $2 FROM {} "
      "WHERE {}",
      archive_->quoted(), joined(cols), joined(cols), table_.quoted(), where));
}

std::string TableSql::geomExpr(const std::vector<std::string>& refs) const {
  if (def_.geom == GeomInput::Point) {
    return fmt::format("ST_SetSRID(ST_MakePoint({}::float8, {}::float8), 3006)", refs[0], refs[1]);
  }
  return fmt::format("ST_SetSRID(ST_GeomFromText({}::text), 3006)", refs[0]);
}

std::string TableSql::insertSql() const {
  std::vector<std::string> cols, vals;
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    cols.push_back(quote_ident(columns_[i].name));
    vals.push_back(fmt::format("${}", i + 1));
  }
  std::vector<std::string> g;
  for (std::size_t i = 0; i < geomValues(); ++i) g.push_back(fmt::format("${}", geomAt() + i + 1));
  const std::size_t n = values();
  return fmt::format(
      "INSERT INTO {} ({}, geom, content_hash, source_file) VALUES ({}, {}, ${}, ${}) RETURNING id",
      table_.quoted(), joined(cols), joined(vals), geomExpr(g), n - 1, n);
}

std::string TableSql::updateSql(bool revive) const {
  std::vector<std::string> sets;
  int p = 0;
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (!setsValue(i, revive)) continue;
    sets.push_back(fmt::format("{} = ${}", quote_ident(columns_[i].name), ++p));
  }
  std::vector<std::string> g;
  for (std::size_t i = 0; i < geomValues(); ++i) g.push_back(fmt::format("${}", ++p));
  sets.push_back("geom = " + geomExpr(g));
  sets.push_back(fmt::format("content_hash = ${}", ++p));
  sets.push_back(fmt::format("source_file = ${}", ++p));
  sets.push_back("updated_at = NOW()");
  if (revive) sets.push_back("deleted_at = NULL");
  return fmt::format("UPDATE {} SET {} WHERE id = ${}", table_.quoted(), joined(sets), p + 1);
}

std::string TableSql::valueNames() const {
  std::vector<std::string> names;
  for (const auto& c : columns_) names.push_back(quote_ident(c.name));
  if (def_.geom == GeomInput::Point) {
    names.push_back("geom_x");
    names.push_back("geom_y");
  } else {
    names.push_back("geom_wkt");
  }
  names.push_back("content_hash");
  names.push_back("source_file");
  return joined(names);
}

std::string TableSql::insertManySql() const {
  std::vector<std::string> arrays, cols, picks;
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    arrays.push_back(fmt::format("${}::{}[]", i + 1, columns_[i].type));
    cols.push_back(quote_ident(columns_[i].name));
    picks.push_back("v." + quote_ident(columns_[i].name));
  }
  std::vector<std::string> g;
  if (def_.geom == GeomInput::Point) {
    arrays.push_back(fmt::format("${}::float8[]", geomAt() + 1));
    arrays.push_back(fmt::format("${}::float8[]", geomAt() + 2));
    g = {"v.geom_x", "v.geom_y"};
  } else {
    arrays.push_back(fmt::format("${}::text[]", geomAt() + 1));
    g = {"v.geom_wkt"};
  }
  const std::size_t n = values();
  arrays.push_back(fmt::format("${}::text[]", n - 1));
  arrays.push_back(fmt::format("${}::text[]", n));
  arrays.push_back(fmt::format("${}::text[]", n + 1));
  std::vector<std::string> returning = {"id"};
  for (auto k : def_.keyColumns) returning.push_back(quote_ident(k));
  return fmt::format(
      "WITH v AS (SELECT * FROM unnest({}) WITH ORDINALITY AS v({}, nk, ord)), "
      "ins AS (INSERT INTO {} ({}, geom, content_hash, source_file) "
      "SELECT {}, {}, v.content_hash, v.source_file FROM v ORDER BY v.ord RETURNING {}) "
      "INSERT INTO {} {} SELECT ins.id, v.nk, 'INSERT', v.source_file, 'lantmateriet_sync' "
      "FROM ins JOIN v ON {} = {} ORDER BY v.ord",
      joined(arrays), valueNames(), table_.quoted(), joined(cols), joined(picks), geomExpr(g),
      joined(returning), changelog_.quoted(), kChangeColumns, keyOf("ins"), keyOf("v"));
}

std::string TableSql::updateManySql() const {
  std::vector<std::string> arrays = {"$1::int8[]", "$2::text[]"}, names = {"id", "nk"}, sets;
  int p = 2;
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (!setsValue(i, false)) continue;
    const auto col = quote_ident(columns_[i].name);
    arrays.push_back(fmt::format("${}::{}[]", ++p, columns_[i].type));
    names.push_back(col);
    sets.push_back(fmt::format("{} = v.{}", col, col));
  }
  std::vector<std::string> g;
  if (def_.geom == GeomInput::Point) {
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
  sets.push_back("geom = " + geomExpr(g));
  sets.push_back("content_hash = v.content_hash");
  sets.push_back("source_file = v.source_file");
  sets.push_back("updated_at = NOW()");
  return fmt::format(
      "WITH v AS (SELECT * FROM unnest({}) WITH ORDINALITY AS v({}, ord)), "
      "u AS (UPDATE {} AS t SET {} FROM v WHERE t.id = v.id) "
      "INSERT INTO {} {} SELECT v.id, v.nk, 'UPDATE', v.source_file, 'lantmateriet_sync' "
      "FROM v ORDER BY v.ord",
      joined(arrays), joined(names), table_.quoted(), joined(sets), changelog_.quoted(),
      kChangeColumns);
}

const database::Statement& TableSql::changeRow(ChangeOp op) const {
  switch (op) {
    case ChangeOp::Insert:
      return changeInsert_;
    case ChangeOp::Update:
      return changeUpdate_;
    default:
      return changeDelete_;
  }
}

const database::Statement& TableSql::selectByKeys() const {
  if (!selectByKeys_) throw std::logic_error("table " + table_.display() + " has no key column");
  return *selectByKeys_;
}

const database::Statement& TableSql::archiveRows(bool many) const {
  if (!archive_) throw std::logic_error("table " + table_.display() + " has no archive");
  return many ? *archiveMany_ : *archiveRow_;
}

const database::Statement& TableSql::deleteRows(bool many) const {
  return many ? deleteMany_ : deleteRow_;
}

database::Params TableSql::updateParams(const database::Params& values, std::int64_t id,
                                        bool revive) const {
  database::Params out;
  out.reserve(values.size() + 1);
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (setsValue(i, revive)) out.push_back(values[i]);
  }
  out.emplace_back(id);
  return out;
}

std::string TableSql::copyList() const {
  std::vector<std::string> cols;
  for (const auto& c : copyColumns()) cols.push_back(quote_ident(c));
  return joined(cols);
}

std::string TableSql::createStage() const {
  return fmt::format("CREATE TEMP TABLE {} ON COMMIT DELETE ROWS AS SELECT {} FROM {} WITH NO DATA",
                     stage_.quoted(), copyList(), table_.quoted());
}

std::vector<std::string> TableSql::copyColumns() const {
  std::vector<std::string> out;
  for (const auto& c : columns_) out.push_back(c.name);
  out.insert(out.end(), {"geom", "content_hash", "source_file"});
  return out;
}

}  // namespace dv::importer::lantmateriet
