// The query builder of every entity. Callers chain conditions, ordering, a limit, an offset,
// the distinct flag, selected fields and eager loads along the entity's edges, then run one
// terminal operation: the records (All), the first or the only one, their ids, their number,
// whether any exists, or a scan of chosen columns, aggregates or groups into a list. Each
// terminal operation runs inside the entity's interceptors: preparation (the interceptors'
// traverse steps, the check of the selected fields, the traversal), one SELECT, the rows
// scanned into records, then one further SELECT per eager-loaded edge.
//
// A traversal (Traverse) is a query of an edge's target entity over the rows that this
// query's rows point to: its statements select from the target table joined with this query's
// statement as a derived table, so that later changes to this query show in it. Its record
// list and count are DISTINCT unless Unique(false) is set.
//
// Limit and offset: the record list and the count treat 0 as unset and write, for an offset,
// LIMIT 2147483647 OFFSET n unless a limit replaces the first number; the id list and the
// scans write any limit or offset that was set, 0 included.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "entity/config.h"
#include "entity/mutation.h"
#include "entity/record.h"
#include "entity/sql/builder.h"
#include "entity/value.h"

namespace dv::entity {

// What interceptors can read of a running query: the operation ("All", "Count", "Only",
// "OnlyID", "First", "FirstID", "IDs", "Exist", "Select", "GroupBy"; the outermost operation
// names it: Exist runs its IDs as "Exist", an eager load runs as the operation that loads it),
// the entity, and the query's settings.
struct QueryContext {
  std::string op;
  std::string type;
  std::optional<bool> unique;
  std::optional<std::int64_t> limit;
  std::optional<std::int64_t> offset;
  std::vector<std::string> fields;
};

// An ordering term: adds itself to the selector.
using OrderFunc = std::function<void(sql::Selector&)>;
// An aggregate of a select or group-by scan: given the statement's selector, the text of one
// expression to select ("count(*)", "max(\"t\".\"c\")").
using AggregateFunc = std::function<std::string(sql::Selector&)>;

class ScanTarget;

class QueryBuilder {
 public:
  QueryBuilder(ConfigPtr config, const RecordType& type);

  const schema::Entity& Entity() const noexcept { return *type_->entity; }
  const RecordType& Type() const noexcept { return *type_; }
  const ConfigPtr& Config() const noexcept { return config_; }
  // "BvArsredovisningFileQuery", as "%T" prints the query's type.
  std::string TypeName() const;
  QueryContext& Ctx() noexcept { return ctx_; }
  const QueryContext& Ctx() const noexcept { return ctx_; }

  void Where(Predicate p) { predicates_.push_back(std::move(p)); }
  void Limit(std::int64_t n) { ctx_.limit = n; }
  void Offset(std::int64_t n) { ctx_.offset = n; }
  void Unique(bool on) { ctx_.unique = on; }
  void Order(OrderFunc o) { order_.push_back(std::move(o)); }
  void Select(const std::vector<std::string>& fields);
  // Replaces the selected fields: the group fields of a group-by scan.
  void GroupBy(std::vector<std::string> fields) { ctx_.fields = std::move(fields); }
  // Also read the table's foreign-key columns.
  void WithFKs(bool on) { with_fks_ = on; }

  // Eager loading: the records of All get their neighbours along the entity's k-th edge, read
  // by `q` (a query of the edge's target, with its own conditions, ordering, selected fields
  // and eager loads), replacing an earlier request for that edge.
  void WithEdge(std::size_t k, std::shared_ptr<QueryBuilder> q);
  // A new query of the target entity of the k-th edge, as the target's client makes it.
  QueryBuilder EdgeQuery(std::size_t k) const;
  // A query of the target of the `from` query's k-th edge over the rows its rows point to; it
  // refers to `from` itself, not to a copy.
  static QueryBuilder Traverse(const std::shared_ptr<QueryBuilder>& from, std::size_t k);
  // A query of the neighbours of one record (of `type`) along its k-th edge. The record's id
  // and the schema names are read from the record's own configuration when the query runs,
  // from `config` when it has none.
  static QueryBuilder Neighbors(ConfigPtr config, const RecordType& type, const void* record,
                                std::size_t k);

  // Records (a list of the entity's records, in the order the database returns them).
  Result<Value> All(const Context& ctx);
  // Record: the first, or the entity's NotFoundError.
  Result<Value> First(const Context& ctx);
  Result<std::int64_t> FirstID(const Context& ctx);
  // Record: the only one; NotFoundError for none, NotSingularError for more.
  Result<Value> Only(const Context& ctx);
  Result<std::int64_t> OnlyID(const Context& ctx);
  Result<std::vector<std::int64_t>> IDs(const Context& ctx);
  Result<std::int64_t> Count(const Context& ctx);
  Result<bool> Exist(const Context& ctx);
  // Reads the selected fields (all columns when none are), followed by the aggregates, into
  // the target (operation "Select"). DISTINCT only when Unique(true) was set.
  Status SelectScan(const Context& ctx, const std::vector<AggregateFunc>& fns, ScanTarget& dest);
  // Reads the groups of the selected fields, each followed by the aggregates over the group
  // (operation "GroupBy").
  Status GroupByScan(const Context& ctx, const std::vector<AggregateFunc>& fns, ScanTarget& dest);

  // A copy that can change without touching this one.
  QueryBuilder Clone() const;

 private:
  // Produces the selection that a traversal's statements read from.
  using PathFunc = std::function<Result<sql::Selector>(const Context&)>;

  void Record(std::string_view op);
  Status Prepare(const Context& ctx);
  Result<Value> RunAll(const Context& ctx);
  Result<Value> SqlAll(const Context& ctx);
  Result<std::vector<std::int64_t>> RunIds(const Context& ctx);
  Result<std::int64_t> RunFirstID(const Context& ctx);
  Result<std::int64_t> SqlCount(const Context& ctx);
  Status Scan(const Context& ctx, bool group, const std::vector<AggregateFunc>& fns,
              ScanTarget& dest);
  Status SqlScan(const Context& ctx, bool group, const std::vector<AggregateFunc>& fns,
                 ScanTarget& dest);
  bool ReadsForeignKeys() const;
  std::vector<std::string> ListColumns() const;
  sql::Selector BaseSelector() const;
  sql::Selector ListSelector() const;
  sql::Selector SelectSelector() const;
  // Eager loading of the k-th edge into the records (edges.cpp).
  QueryBuilder EagerQuery(std::size_t k) const;
  Status LoadEdge(const Context& ctx, std::size_t k,
                  const std::vector<std::shared_ptr<void>>& recs);
  Status LoadHeldEdge(const Context& ctx, std::size_t k,
                      const std::vector<std::shared_ptr<void>>& recs);
  Status LoadOtherEdge(const Context& ctx, std::size_t k,
                       const std::vector<std::shared_ptr<void>>& recs);

  ConfigPtr config_;
  const RecordType* type_;
  QueryContext ctx_;
  std::vector<OrderFunc> order_;
  Interceptors inters_;
  std::vector<Predicate> predicates_;
  std::vector<std::shared_ptr<QueryBuilder>> with_;  // per edge; empty when not requested
  bool with_fks_ = false;
  std::optional<sql::Selector> sql_;  // the traversal's selection, made by path_
  PathFunc path_;
};

}  // namespace dv::entity
