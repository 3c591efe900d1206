// The SQL of one land-survey table family (main table, change log, archive), written once
// from the table's declaration: the columns between `objekt_identitet` (or the first
// declared field) and `content_hash`, in declared order, are the data columns. A record hands
// its values over in that order, followed by its geometry (X and Y, or WKT text), its content
// hash and its source file; that order is the parameter order of every statement here.
//
// Each write exists in two forms: one row per statement (the plain form) and a whole batch in
// one statement over arrays (unnest), which writes the rows and their change rows together.
// Both give the same rows; the batch form saves a round trip and the executor start-up per row.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/param.h"
#include "entity/schema/descriptor.h"

namespace dv::importer::lantmateriet {

// How a record's geometry reaches the database: a point from two numbers (NULL, NULL for
// none) or a multipolygon as WKT text (NULL for none).
enum class GeomInput { kPoint, kWKT };

// The operations a change row records.
enum class ChangeOp { kInsert, kUpdate, kDelete };

struct TableDef {
  const entity::schema::Entity* main = nullptr;
  const entity::schema::Entity* changelog = nullptr;
  const entity::schema::Entity* archive = nullptr;  // nullptr: removed rows are not archived
  GeomInput geom = GeomInput::kPoint;
  // Columns an in-place update leaves as they are; a revival of a soft-deleted row sets all
  // but the first of them (the natural key) anew.
  std::vector<std::string_view> keep;
  // The natural key of a row of the main table named {t}, as SQL, and the columns it reads.
  std::string key_sql = "{t}.objekt_identitet";
  std::vector<std::string_view> key_columns = {"objekt_identitet"};
};

class TableSql {
 public:
  struct Column {
    std::string name;
    std::string type;  // of the parameter: text, timestamptz, int8, float8, bool
  };

  explicit TableSql(TableDef def);

  const TableDef& Def() const { return def_; }
  const database::TableName& Table() const { return table_; }
  const database::TableName& ChangelogTable() const { return changelog_; }
  bool Archived() const { return archive_.has_value(); }
  const std::vector<Column>& Columns() const { return columns_; }
  // Number of values of one record: data columns, geometry, content hash, source file.
  std::size_t Values() const { return columns_.size() + GeomValues() + 2; }
  std::size_t GeomValues() const { return def_.geom == GeomInput::kPoint ? 2 : 1; }
  // Position of the geometry among a record's values.
  std::size_t GeomAt() const { return columns_.size(); }
  // The natural key of a row named alias.
  std::string KeyOf(std::string_view alias) const;

  // id, natural key, content_hash and whether active, of every row whose key column is in
  // $1 (text[]), oldest first; for tables keyed by one text column. (A join with the keys
  // rather than "= ANY($1)": the planner then probes the key's index however small the table
  // was when the statement was planned, instead of comparing every row with every key.)
  const database::Statement& SelectByKeys() const;
  // INSERT of one record ($1.. its values) RETURNING id.
  const database::Statement& InsertRow() const { return insert_row_; }
  // UPDATE of one row: the values of the columns it sets ($1..), then the row's id. With
  // revive the soft-deleted row becomes active again (deleted_at NULL).
  const database::Statement& UpdateRow(bool revive) const {
    return revive ? revive_row_ : update_row_;
  }
  // One change row: ($1 entity id, $2 natural key, $3 source file).
  const database::Statement& ChangeRow(ChangeOp op) const;
  // A batch of new records: $1.. one array per value, then the natural keys; the rows and
  // their INSERT change rows in one statement.
  const database::Statement& InsertMany() const { return insert_many_; }
  // A batch of in-place updates: $1 ids, $2 natural keys, then one array per value an update
  // sets; the rows and their UPDATE change rows in one statement.
  const database::Statement& UpdateMany() const { return update_many_; }
  // The staging table of the bulk load: a temporary table of the COPY columns, emptied at
  // every commit; its name, and the statement that makes it on a connection.
  const database::TableName& StageTable() const { return stage_; }
  std::string CreateStage() const;
  // Moves the staged rows into the table and gives each an INSERT change row (source file
  // $1), in one statement; for tables keyed by one column.
  const database::Statement& InsertStaged() const { return insert_staged_; }
  // Copies rows to the archive: $1 id (or ids, int8[]), $2 the source file of the removal.
  const database::Statement& ArchiveRows(bool many) const;
  // Soft-deletes: $1 id (or ids).
  const database::Statement& DeleteRows(bool many) const;
  // DELETE change rows: $1 ids, $2 natural keys, $3 source file.
  const database::Statement& DeleteChanges() const { return delete_changes_; }

  // The parameters of UpdateRow for a record's values and the row's id.
  database::Params UpdateParams(const database::Params& values, std::int64_t id, bool revive) const;
  // Whether UpdateRow(revive) sets the value at position i.
  bool SetsValue(std::size_t i, bool revive) const;
  // The COPY columns: the data columns, geom, content_hash, source_file.
  std::vector<std::string> CopyColumns() const;

 private:
  std::string InsertSql() const;
  std::string UpdateSql(bool revive) const;
  std::string InsertManySql() const;
  std::string UpdateManySql() const;
  std::string ValueNames() const;  // v's columns for the array forms
  std::string CopyList() const;    // the COPY columns, quoted, for SQL
  std::string GeomExpr(const std::vector<std::string>& refs) const;
  std::optional<database::Statement> ArchiveSql(std::string_view where) const;

  TableDef def_;
  database::TableName table_;
  database::TableName changelog_;
  std::optional<database::TableName> archive_;
  std::vector<Column> columns_;
  database::Statement insert_row_, update_row_, revive_row_;
  database::Statement change_insert_, change_update_, change_delete_;
  database::TableName stage_;
  database::Statement insert_many_, update_many_, insert_staged_;
  std::optional<database::Statement> select_by_keys_;
  std::optional<database::Statement> archive_row_, archive_many_;
  database::Statement delete_row_, delete_many_, delete_changes_;
};

}  // namespace dv::importer::lantmateriet
