// The statements of the write operations: insert one row or a batch, update many rows or one
// row with read-back, delete, and link edges whose foreign key lies in another table. The
// builders turn their mutation into a specification; these functions run it on a driver,
// inside one transaction wherever more than one statement must hold together.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "entity/schema/descriptor.h"
#include "entity/sql/builder.h"
#include "entity/sql/driver.h"
#include "entity/value.h"

namespace dv::entity {

// The statement argument of a field value (JSON values as their JSON text).
sql::Arg ArgOf(const FieldValue& v);

// An edge whose foreign-key column lies in another table than the one written.
struct EdgeSpec {
  schema::Relation relation = schema::Relation::kO2O;
  std::string schema;  // of the table that holds the column
  std::string table;
  std::string column;
  std::vector<std::int64_t> targets;  // ids of rows of that table
};

struct CreateSpec {
  std::string schema;
  std::string table;
  // The set fields in declaration order, then the foreign-key columns of this table.
  std::vector<std::pair<std::string, sql::Arg>> columns;
  std::vector<EdgeSpec> edges;
  std::int64_t id = 0;  // the id the insert returned
};

// One INSERT ... RETURNING "id"; with edges in other tables, also their updates, all in one
// transaction.
Status GraphCreate(const Context& ctx, sql::Driver& d, CreateSpec& spec);

// One multi-row INSERT of specifications of one table: the column list is the union of the
// rows' columns sorted by name, a row that leaves a column out gives NULL there. Ids are given
// to the specifications in order. A batch whose arguments exceed what one statement can carry
// goes in several INSERTs inside one transaction.
Status GraphBatchCreate(const Context& ctx, sql::Driver& d, std::vector<CreateSpec>& specs);

struct UpdateSpec {
  std::string schema;
  std::string table;
  std::vector<std::string> columns;  // read back by the one-row update
  std::optional<std::int64_t> id;    // the one-row update's row
  sql::P predicate;                  // the conditions; empty: none
  // Assignments, written in the order NULLs, sets, additions, appends.
  std::vector<std::string> nulls;
  std::vector<std::pair<std::string, sql::Arg>> sets;
  std::vector<std::pair<std::string, sql::Arg>> adds;
  std::vector<std::pair<std::string, std::string>> appends;  // column, JSON array text
  std::vector<EdgeSpec> clear_edges;  // in other tables; targets empty: every linked row
  std::vector<EdgeSpec> add_edges;
};

// The rows the predicate matches, changed; returns their number. One UPDATE when no edge of
// another table changes (none at all without assignments); otherwise ids, UPDATE and the
// edges in one transaction.
Result<std::int64_t> GraphUpdateMany(const Context& ctx, sql::Driver& d, const UpdateSpec& spec);

// The row `spec.id`, changed and read back (its columns handed to `scan`), in one transaction.
// A row that is not there, or that the predicate excludes, is a kNotFound failure.
Status GraphUpdateOne(const Context& ctx, sql::Driver& d, const UpdateSpec& spec,
                      const sql::RowFunc& scan);

// DELETE FROM the table WHERE the predicate (every row without one); returns the count.
Result<std::int64_t> GraphDelete(const Context& ctx, sql::Driver& d, const std::string& schema,
                                 const std::string& table, const sql::P& predicate);

// Runs fn in a transaction of the driver: committed when it succeeds, rolled back when it
// fails (a failing rollback adds its message: "<failure>: <rollback failure>").
Status InTx(const Context& ctx, sql::Driver& d, const std::function<Status(sql::ExecQuerier&)>& fn);

}  // namespace dv::entity
