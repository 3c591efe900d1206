// The SQL of one table family (main table, change log, archive), written once from its
// description (desc.h): the data columns in the description's order, each of the parameter
// type its declaration gives. A record hands its values over in that order, followed by its
// geometry when the table has one (X and Y of a point, or the WKT text of a multipolygon), its
// content hash and its source; that order is the parameter order of every statement here.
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
#include "sync/desc.h"

namespace dv::sync {

// The operations a change row records.
enum class ChangeOp { kInsert, kUpdate, kDelete };

class TableSql {
 public:
  struct Column {
    std::string name;
    std::string type;  // of the parameter: text, timestamptz, int8, float8, bool
  };

  // A description whose columns its tables lack is a mistake of the program: std::logic_error.
  explicit TableSql(TableDesc desc);

  const TableDesc& Desc() const { return desc_; }
  const database::TableName& Table() const { return table_; }
  const database::TableName& ChangelogTable() const { return changelog_; }
  bool Archived() const { return desc_.archive_rule != Archive::kNone; }
  const std::vector<Column>& Columns() const { return columns_; }
  // Number of values of one record: data columns, geometry, content hash, source.
  std::size_t Values() const { return columns_.size() + GeomValues() + 2; }
  // How many values the geometry takes: 2 for a point, 1 for a multipolygon, 0 without one.
  std::size_t GeomValues() const;
  // Position of the geometry among a record's values.
  std::size_t GeomAt() const { return columns_.size(); }
  // The natural key of a row named alias.
  std::string KeyOf(std::string_view alias) const;

  // id, natural key, content_hash and whether active, of every row whose key column is in
  // $1 (text[]), oldest first; for tables keyed by one text column. (A join with the keys
  // rather than "= ANY($1)": the planner then probes the key's index however small the table
  // was when the statement was planned, instead of comparing every row with every key.)
  const database::Statement& SelectByKeys() const;
  // id, natural key and content_hash of the active rows of a scope ($1) or, without a scope
  // column, of the whole table; oldest first.
  const database::Statement& SelectScope() const { return select_scope_; }
  // id and natural key of the same rows: the candidates of a soft deletion.
  const database::Statement& SelectScopeKeys() const { return select_scope_keys_; }
  // INSERT of one record ($1.. its values) RETURNING id.
  const database::Statement& InsertRow() const { return insert_row_; }
  // UPDATE of one row: the values of the columns it sets ($1..), then the row's id. With
  // revive the soft-deleted row becomes active again (deleted_at NULL).
  const database::Statement& UpdateRow(bool revive) const {
    return revive ? revive_row_ : update_row_;
  }
  // One change row: ($1 entity id, $2 natural key, $3 source).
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
  // Moves the staged rows into the table and gives each an INSERT change row (source $1), in
  // one statement; the change row names the row by its (first) key column.
  const database::Statement& InsertStaged() const;
  // $1 new ids drawn from the table's id sequence, one per row.
  const database::Statement& NextIds() const { return next_ids_; }
  // The columns of the change rows written by COPY: entity_id, natural_key, operation, the
  // source column, changed_by.
  std::vector<std::string> ChangeCopyColumns() const;
  // Copies rows to the archive: $1 id (or ids, int8[]), $2 the source of the removal.
  const database::Statement& ArchiveRows(bool many) const;
  // Archive::kFunction: $1 key (the row's id with archive_args), $2 reason, $3 source; one
  // boolean (no row when the row of the id is gone). many (natural keys only): $1 the keys
  // (text[]), one boolean per key, in their order, from one statement.
  const database::Statement& ArchiveCall(bool many = false) const;
  // Soft-deletes: $1 id (or ids).
  const database::Statement& DeleteRows(bool many) const;
  // DELETE change rows: $1 ids, $2 natural keys, $3 source.
  const database::Statement& DeleteChanges() const { return delete_changes_; }
  // The statements that drop the fast mode's indexes, and those that re-create them.
  std::vector<std::string> DropIndexes() const;

  // The parameters of UpdateRow for a record's values and the row's id.
  database::Params UpdateParams(const database::Params& values, std::int64_t id, bool revive) const;
  // Whether UpdateRow(revive) sets the value at position i.
  bool SetsValue(std::size_t i, bool revive) const;
  // The COPY columns: the data columns, geom (with a geometry), content hash, source.
  std::vector<std::string> CopyColumns() const;

 private:
  std::string InsertSql() const;
  std::string UpdateSql(bool revive) const;
  std::string InsertManySql() const;
  std::string UpdateManySql() const;
  std::string ValueNames() const;  // v's columns for the array forms
  std::string CopyList() const;    // the COPY columns, quoted, for SQL
  std::string GeomExpr(const std::vector<std::string>& refs) const;
  // The geometry's array parameters and their names in v, numbered from *p on.
  void GeomArrays(int* p, std::vector<std::string>& arrays, std::vector<std::string>& names,
                  std::vector<std::string>& refs) const;
  std::string ChangeRowSql(ChangeOp op) const;
  // Whether an update leaves data column i as stored when the record gives NULL.
  bool KeptWhenNull(std::size_t i) const;
  std::string SourceType() const;  // the parameter type of the source column
  std::string ScopeSql(std::string_view what) const;
  std::optional<database::Statement> ArchiveSql(std::string_view where) const;

  TableDesc desc_;
  entity::schema::Geometry geom_;
  database::TableName table_;
  database::TableName changelog_;
  std::optional<database::TableName> archive_;
  std::vector<Column> columns_;
  std::string changed_by_;  // quoted literal
  database::Statement insert_row_, update_row_, revive_row_;
  database::Statement change_insert_, change_update_, change_delete_;
  database::TableName stage_;
  database::Statement insert_many_, update_many_, next_ids_;
  std::optional<database::Statement> insert_staged_, select_by_keys_;
  database::Statement select_scope_, select_scope_keys_;
  std::optional<database::Statement> archive_row_, archive_many_, archive_call_,
      archive_call_many_;
  database::Statement delete_row_, delete_many_, delete_changes_;
};

}  // namespace dv::sync
