// The query builder of every entity. Callers chain conditions, ordering, a limit, an offset,
// the distinct flag and selected fields, then run one terminal operation: the records (All),
// the first or the only one, their ids, their number, or whether any exists. Each terminal
// operation runs inside the entity's interceptors: preparation (the interceptors' traverse
// steps, the check of the selected fields), one SELECT, and the rows scanned into records.
//
// Limit and offset: the record list and the count treat 0 as unset and write, for an offset,
// LIMIT 2147483647 OFFSET n unless a limit replaces the first number; the id list writes any
// limit or offset that was set, 0 included.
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
// "OnlyID", "First", "FirstID", "IDs", "Exist"), the entity, and the query's settings.
struct QueryContext {
  std::string Op;
  std::string Type;
  std::optional<bool> Unique;
  std::optional<std::int64_t> Limit;
  std::optional<std::int64_t> Offset;
  std::vector<std::string> Fields;
};

// An ordering term: adds itself to the selector.
using OrderFunc = std::function<void(sql::Selector&)>;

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
  void Limit(std::int64_t n) { ctx_.Limit = n; }
  void Offset(std::int64_t n) { ctx_.Offset = n; }
  void Unique(bool on) { ctx_.Unique = on; }
  void Order(OrderFunc o) { order_.push_back(std::move(o)); }
  void Select(const std::vector<std::string>& fields);
  // Also read the table's foreign-key columns.
  void WithFKs(bool on) { with_fks_ = on; }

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

  // A copy that can change without touching this one.
  QueryBuilder Clone() const;

 private:
  void record(std::string_view op);
  Status prepare(const Context& ctx);
  Result<Value> all(const Context& ctx);
  Result<Value> sqlAll(const Context& ctx);
  Result<std::vector<std::int64_t>> ids(const Context& ctx);
  Result<std::int64_t> firstID(const Context& ctx);
  Result<std::int64_t> sqlCount(const Context& ctx);
  std::vector<std::string> listColumns() const;
  sql::Selector baseSelector() const;
  sql::Selector listSelector() const;
  sql::Selector selectSelector() const;

  ConfigPtr config_;
  const RecordType* type_;
  QueryContext ctx_;
  std::vector<OrderFunc> order_;
  Interceptors inters_;
  std::vector<Predicate> predicates_;
  bool with_fks_ = false;
};

}  // namespace dv::entity
