/*
 * Turns create, update and delete specifications into SQL statements and runs them on a driver. A
 * create or update that needs several statements passes a lambda to InTx, and the helpers take an
 * ExecQuerier, so the same code runs on a transaction or on the driver itself. Rows of the main
 * table are handled first, because their ids are what LinkEdge and ClearEdge write or match in the
 * other tables. A failure returned from inside the lambda is what undoes the statements before it,
 * so helpers report errors and leave the cleanup to InTx.
 */
#include "entity/graph.h"

#include <algorithm>
#include <map>

#include <fmt/core.h>
#include <fmt/format.h>

#include "common/text.h"
#include "entity/errors.h"
#include "entity/sql/scan.h"

namespace dv::entity {
namespace {

// PostgreSQL takes at most this many arguments in one statement.
constexpr std::size_t kMaxArgs = 65535;

std::string_view RelationName(schema::Relation r) {
  switch (r) {
    case schema::Relation::kO2O:
      return "O2O";
    case schema::Relation::kO2M:
      return "O2M";
    case schema::Relation::kM2O:
      return "M2O";
  }
  return "O2O";
}

std::string IdList(const std::vector<std::int64_t>& ids) {
  return fmt::format("[{}]", fmt::join(ids, " "));
}

sql::Args IntArgs(const std::vector<std::int64_t>& ids) {
  sql::Args out;
  out.reserve(ids.size());
  for (std::int64_t id : ids) out.push_back(sql::Arg::Int(id));
  return out;
}

// Table and column are quoted separately so that the dot between them stays a separator and does
// not become part of a name.
std::string Qualified(const std::string& table, const std::string& column) {
  return sql::Quote(table) + "." + sql::Quote(column);
}

// Points the rows of an edge's table at `id`, refusing rows that already point elsewhere.
Status LinkEdge(const Context& ctx, sql::ExecQuerier& q, const EdgeSpec& e, std::int64_t id) {
  sql::UpdateStatement up(e.schema, e.table);
  up.Set(e.column, sql::Arg::Int(id));
  // The IS NULL condition keeps the update from taking over a row that already has a value in the
  // column, even if that value is `id` itself.
  up.Where(sql::And({sql::In(Qualified(e.table, "id"), IntArgs(e.targets)),
                     sql::IsNull(Qualified(e.table, e.column))}));
  auto [text, args] = up.Query();
  auto n = q.Exec(ctx, text, args);
  if (!n.ok()) {
    return n.error().Wrap(
        fmt::format("add {} edge for table {}", RelationName(e.relation), e.table));
  }
  // Fewer changed rows than targets means that some target was skipped. With targets 4, 5 and 6
  // where 5 is already linked, n is 2, which is below 3, and the call fails although 4 and 6 were
  // updated; the caller's transaction takes those back. A target id that does not exist lowers the
  // count in the same way, and so does a repeated one, so the targets must be distinct.
  if (*n < static_cast<std::int64_t>(e.targets.size())) {
    return Error(fmt::format("one of {} is already connected to a different {}", IdList(e.targets),
                             e.column),
                 ErrorKind::kConstraint);
  }
  return {};
}

// Detaches the rows of an edge's table from the given ids (only the targets, when given).
Status ClearEdge(const Context& ctx, sql::ExecQuerier& q, const EdgeSpec& e,
                  const std::vector<std::int64_t>& ids) {
  sql::UpdateStatement up(e.schema, e.table);
  up.SetNull(e.column);
  std::vector<sql::P> conds{sql::In(Qualified(e.table, e.column), IntArgs(ids))};
  if (!e.targets.empty()) conds.push_back(sql::In(Qualified(e.table, "id"), IntArgs(e.targets)));
  up.Where(conds.size() == 1 ? conds[0] : sql::And(std::move(conds)));
  auto [text, args] = up.Query();
  auto n = q.Exec(ctx, text, args);
  if (!n.ok()) return n.error();
  return {};
}

Status SetEdges(const Context& ctx, sql::ExecQuerier& q, const UpdateSpec& spec,
                 const std::vector<std::int64_t>& ids) {
  // Clearing must come before adding: LinkEdge accepts only rows whose column is NULL, so a row
  // detached here can be linked again by the same update.
  for (const auto& e : spec.clear_edges) DV_TRY(ClearEdge(ctx, q, e, ids));
  for (const auto& e : spec.add_edges) {
    // A foreign-key column holds one id, so the targets cannot point at several updated rows.
    // `ids` must not be empty here, since ids[0] is read next; both callers see to that.
    if (ids.size() > 1)
      return Errorf("unable to link FK edge to more than 1 node: {}", IdList(ids));
    DV_TRY(LinkEdge(ctx, q, e, ids[0]));
  }
  return {};
}

sql::UpdateStatement UpdateStatement(const UpdateSpec& spec) {
  sql::UpdateStatement up(spec.schema, spec.table);
  for (const auto& c : spec.nulls) up.SetNull(c);
  for (const auto& [c, v] : spec.sets) up.Set(c, v);
  for (const auto& [c, v] : spec.adds) {
    const std::string col = Qualified(spec.table, c);
    // A NULL column counts as zero: adding 5 gives 5 where the column was NULL and 8 where it held
    // 3. Without COALESCE the sum with NULL would stay NULL.
    up.SetExpr(c,
               [col, v = v](sql::Builder& b) { b.Raw("COALESCE(").Raw(col).Raw(", 0) + ").Param(v); });
  }
  for (const auto& [c, json] : spec.appends) {
    const std::string col = Qualified(spec.table, c);
    // SQL NULL and the JSON value null are both replaced by the new array, since neither is a list
    // to extend. Appending ["b"] gives ["b"] in those cases and ["a", "b"] where the column held
    // ["a"]. The text is bound twice, so each append uses two statement arguments.
    up.SetExpr(c, [col, json = json](sql::Builder& b) {
      b.Raw("CASE WHEN (").Raw(col).Raw(" IS NULL OR ").Raw(col).Raw(" = 'null'::jsonb) THEN ");
      b.Param(sql::Arg::JSON(json)).Raw("::jsonb ELSE ").Raw(col).Raw(" || ");
      b.Param(sql::Arg::JSON(json)).Raw("::jsonb END");
    });
  }
  return up;
}

sql::P IdIs(const UpdateSpec& spec, std::int64_t id) {
  return sql::EQ(Qualified(spec.table, "id"), sql::Arg::Int(id));
}

sql::P WithPredicate(sql::P first, const sql::P& predicate) {
  if (!predicate) return first;
  // Both predicates are captured by value, so the result can be rendered after the arguments are
  // gone. The id condition is written first, and its argument therefore precedes those of the
  // predicate.
  return [first = std::move(first), predicate](sql::Builder& b) {
    first(b);
    b.Raw(" AND ");
    predicate(b);
  };
}

Error NotFound() { return Error("record not found", ErrorKind::kNotFound); }

Status InsertRows(const Context& ctx, sql::ExecQuerier& q, const sql::InsertStatement& ins,
                   std::vector<std::int64_t>& ids) {
  auto [text, args] = ins.Query();
  // The insert runs through Query, not Exec, because its RETURNING clause yields rows. Ids are
  // appended, so that several inserts can fill one list in turn.
  return q.Query(ctx, text, args, [&ids](const sql::Row& row) -> Status {
    DV_ASSIGN(std::int64_t id, sql::ParseInt(row.Text(0)));
    ids.push_back(id);
    return {};
  });
}

}  // namespace

sql::Arg ArgOf(const FieldValue& v) {
  switch (v.Kind()) {
    case ValueKind::kString:
    case ValueKind::kEnum:
      return sql::Arg::Text(v.Text());
    case ValueKind::kInt:
    case ValueKind::kInt64:
      return sql::Arg::Int(v.Integer());
    case ValueKind::kFloat64:
      return sql::Arg::Float(v.Real());
    case ValueKind::kBool:
      return sql::Arg::Bool(v.Boolean());
    case ValueKind::kTime:
      return sql::Arg::Time(v.Time());
    default:
      return sql::Arg::JSON(v.JSONText());
  }
}

Status InTx(const Context& ctx, sql::Driver& d,
            const std::function<Status(sql::ExecQuerier&)>& fn) {
  DV_ASSIGN(auto tx, d.Tx(ctx));
  Status st = fn(*tx);
  if (!st.ok()) {
    Status rb = tx->Rollback();
    if (!rb.ok()) {
      // The joined message keeps the kind and the code of the first failure, so
      // IsConstraintViolation still recognizes it after a failed rollback.
      return Error(fmt::format("{}: {}", st.error().Message(), rb.error().Message()),
                   st.error().Kind())
          .WithCode(st.error().Code());
    }
    return st;
  }
  // A failing commit is returned as the outcome of the whole call, even though fn succeeded.
  return tx->Commit();
}

Status GraphCreate(const Context& ctx, sql::Driver& d, CreateSpec& spec) {
  std::vector<CreateSpec> one;
  one.push_back(std::move(spec));
  Status st = GraphBatchCreate(ctx, d, one);
  // The specification is moved back whether or not the insert succeeded, so the caller keeps its
  // content and, on success, finds the new id in it.
  spec = std::move(one[0]);
  return st;
}

Status GraphBatchCreate(const Context& ctx, sql::Driver& d, std::vector<CreateSpec>& specs) {
  if (specs.empty()) return {};
  for (const auto& s : specs) {
    if (s.table != specs[0].table || s.schema != specs[0].schema) {
      return Errorf("more than 1 table for batch insert: {} != {}", common::Quote(specs[0].table),
                    common::Quote(s.table));
    }
  }
  // The columns: those of the single row in its order; for a batch the union, by name.
  std::vector<std::string> columns;
  if (specs.size() == 1) {
    for (const auto& [c, v] : specs[0].columns) columns.push_back(c);
  } else {
    for (const auto& s : specs) {
      for (const auto& [c, v] : s.columns) columns.push_back(c);
    }
    std::sort(columns.begin(), columns.end());
    // std::unique drops only neighbouring duplicates and therefore relies on the sort. Rows with
    // columns (b, a) and (a, c) give a, b, c.
    columns.erase(std::unique(columns.begin(), columns.end()), columns.end());
  }
  std::vector<sql::Args> rows;
  rows.reserve(specs.size());
  for (const auto& s : specs) {
    // Keys and pointers refer into the specification's own columns, which stay in place while the
    // row is put together.
    std::map<std::string_view, const sql::Arg*> given;
    for (const auto& [c, v] : s.columns) given[c] = &v;
    sql::Args row;
    row.reserve(columns.size());
    for (const auto& c : columns) {
      auto it = given.find(c);
      row.push_back(it == given.end() ? sql::Arg() : *it->second);
    }
    rows.push_back(std::move(row));
  }
  const bool with_edges =
      std::any_of(specs.begin(), specs.end(), [](const CreateSpec& s) { return !s.edges.empty(); });
  // The division rounds down, so a full statement stays within the limit: 10 columns allow 6553
  // rows, which bind 65530 arguments. Without columns each row gets its own statement, and the
  // lower bound of 1 keeps the loop below advancing.
  const std::size_t per_statement =
      columns.empty() ? 1 : std::max<std::size_t>(1, kMaxArgs / columns.size());
  const bool several = rows.size() > per_statement;

  auto run = [&](sql::ExecQuerier& q) -> Status {
    std::vector<std::int64_t> ids;
    ids.reserve(rows.size());
    for (std::size_t first = 0; first < rows.size(); first += per_statement) {
      sql::InsertStatement ins;
      ins.schema = specs[0].schema;
      ins.table = specs[0].table;
      ins.columns = columns;
      ins.returning = "id";
      const std::size_t last = std::min(rows.size(), first + per_statement);
      // Rows are moved out of the outer vector, so `run` can be executed only once.
      ins.rows.assign(std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(first)),
                      std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(last)));
      // With no columns there are no values to list, so the single empty row is dropped and the
      // statement is built without rows.
      if (ins.columns.empty() && ins.rows.size() == 1) ins.rows.clear();
      Status st = InsertRows(ctx, q, ins, ids);
      if (!st.ok()) {
        if (specs.size() == 1) return st;
        return st.error().Wrap(fmt::format("insert nodes to table {}", common::Quote(ins.table)));
      }
    }
    // Ids are matched by position: the first returned id belongs to the first specification, also
    // across several inserts.
    for (std::size_t i = 0; i < specs.size() && i < ids.size(); ++i) specs[i].id = ids[i];
    for (const auto& s : specs) {
      // Linking needs the id assigned just above, so it waits until all the rows are in.
      for (const auto& e : s.edges) DV_TRY(LinkEdge(ctx, q, e, s.id));
    }
    return {};
  };
  // A single INSERT is atomic by itself and goes straight to the driver; edges or a split batch
  // need the transaction.
  if (with_edges || several) return InTx(ctx, d, run);
  return run(d);
}

Result<std::int64_t> GraphUpdateMany(const Context& ctx, sql::Driver& d, const UpdateSpec& spec) {
  sql::UpdateStatement up = UpdateStatement(spec);
  if (spec.clear_edges.empty() && spec.add_edges.empty()) {
    if (up.Empty()) return std::int64_t{0};
    up.Where(spec.predicate);
    auto [text, args] = up.Query();
    return d.Exec(ctx, text, args);
  }
  std::int64_t count = 0;
  // The ids are read before anything changes, because the UPDATE may alter the very columns that
  // the predicate tests, and the edge statements need to know which rows were meant.
  DV_TRY(InTx(ctx, d, [&](sql::ExecQuerier& q) -> Status {
    sql::Selector sel(spec.schema, spec.table);
    sel.Select({Qualified(spec.table, "id")});
    if (spec.predicate) sel.Where(spec.predicate);
    auto [text, args] = sel.Query();
    std::vector<std::int64_t> ids;
    // A bad id is remembered separately so that it is reported as a scan failure and not wrapped
    // as a failed query.
    std::optional<Error> scan_error;
    Status st = q.Query(ctx, text, args, [&](const sql::Row& row) -> Status {
      auto id = sql::ParseInt(row.Text(0));
      if (!id.ok()) {
        scan_error = id.error().Wrap("scan node ids");
        return *scan_error;
      }
      ids.push_back(*id);
      return {};
    });
    if (scan_error) return *scan_error;
    if (!st.ok()) return st.error().Wrap(fmt::format("querying table {}", spec.table));
    // No match ends the work successfully with the count still 0, and SetEdges is never called
    // with an empty list.
    if (ids.empty()) return {};
    if (!up.Empty()) {
      up.Where(ids.size() == 1 ? sql::EQ(Qualified(spec.table, "id"), sql::Arg::Int(ids[0]))
                               : sql::In(Qualified(spec.table, "id"), IntArgs(ids)));
      auto [utext, uargs] = up.Query();
      DV_TRY(q.Exec(ctx, utext, uargs));
    }
    DV_TRY(SetEdges(ctx, q, spec, ids));
    // The count is that of the matched rows, so an update that changes only edges reports them
    // too.
    count = static_cast<std::int64_t>(ids.size());
    return {};
  }));
  return count;
}

Status GraphUpdateOne(const Context& ctx, sql::Driver& d, const UpdateSpec& spec,
                      const sql::RowFunc& scan) {
  // The caller must have set spec.id; it is dereferenced without a check.
  const std::int64_t id = *spec.id;
  return InTx(ctx, d, [&](sql::ExecQuerier& q) -> Status {
    sql::UpdateStatement up = UpdateStatement(spec);
    if (!up.Empty()) {
      up.Where(WithPredicate(IdIs(spec, id), spec.predicate));
      auto [text, args] = up.Query();
      DV_ASSIGN(std::int64_t n, q.Exec(ctx, text, args));
      // When the predicate comes with assignments and no row was changed, this query asks whether
      // the row with that id and predicate is there, before any edge is touched. Without a
      // predicate a missing row is left for the read-back below to notice.
      if (n == 0 && spec.predicate) {
        sql::Builder b;
        b.Raw("SELECT EXISTS (SELECT * FROM ").Raw(sql::QuoteTable(spec.schema, spec.table));
        b.Raw(" WHERE ");
        WithPredicate(IdIs(spec, id), spec.predicate)(b);
        b.Raw(")");
        auto [etext, eargs] = b.Take();
        bool exists = false;
        DV_TRY(q.Query(ctx, etext, eargs, [&exists](const sql::Row& row) -> Status {
          DV_ASSIGN(exists, sql::ParseBool(row.Text(0)));
          return {};
        }));
        if (!exists) return NotFound();
      }
    }
    DV_TRY(SetEdges(ctx, q, spec, {id}));
    sql::Selector sel(spec.schema, spec.table);
    std::vector<std::string> cols;
    for (const auto& c : spec.columns) cols.push_back(Qualified(spec.table, c));
    sel.Select(std::move(cols));
    // The read-back goes by id alone, since the update may just have changed a column that the
    // predicate tests.
    sel.Where(IdIs(spec, id));
    auto [text, args] = sel.Query();
    bool found = false;
    Status st = q.Query(ctx, text, args, [&](const sql::Row& row) -> Status {
      found = true;
      auto r = scan(row);
      if (!r.ok()) return r.error().Wrap("failed scanning rows");
      return {};
    });
    // A query or scan failure is returned before `found` is looked at, so it is not mistaken for a
    // missing row.
    DV_TRY(st);
    if (!found) return NotFound();
    return {};
  });
}

Result<std::int64_t> GraphDelete(const Context& ctx, sql::Driver& d, const std::string& schema,
                                 const std::string& table, const sql::P& predicate) {
  sql::DeleteStatement del{schema, table, predicate};
  auto [text, args] = del.Query();
  // One statement needs no explicit transaction, so it runs on the driver directly.
  return d.Exec(ctx, text, args);
}

}  // namespace dv::entity
