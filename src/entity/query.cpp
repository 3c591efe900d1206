/*
 * Turns the settings collected on a query builder into SELECT statements and runs them inside the
 * entity's interceptors. A terminal operation records its name, Prepare settles fields and
 * traversal, and the innermost handler builds the statement from the builder the interceptors pass
 * on. Record lists and counts start from ListSelector, ids and scans from SelectSelector, and both
 * rest on BaseSelector. Settings changed by a run, such as the limit First sets, stay in ctx_
 * afterwards.
 */
#include "entity/query.h"

#include <algorithm>

#include <fmt/core.h>

#include "entity/errors.h"
#include "entity/hooks.h"
#include "entity/scan.h"
#include "entity/sql/scan.h"

namespace dv::entity {
namespace {

constexpr std::int64_t kNoLimit = 2147483647;

// Interceptors may pass on another builder than the one they received. Entities are compared by
// address, so a replacement must refer to the same schema::Entity object, not an equal copy.
Status CheckQuery(const QueryBuilder& expected, const QueryBuilder& received) {
  if (&received.Entity() != &expected.Entity()) {
    return Errorf("unexpected query type {}", received.TypeName());
  }
  return {};
}

}  // namespace

// config_ is declared before inters_, so it is set when the interceptors are looked up through it.
// The record type is kept by pointer and must outlive the builder.
QueryBuilder::QueryBuilder(ConfigPtr config, const RecordType& type)
    : config_(std::move(config)),
      type_(&type),
      inters_(config_->InterceptorsOf(type.entity->id)),
      with_(type.entity->edges.size()) {
  ctx_.type = std::string(type.entity->name);
}

std::string QueryBuilder::TypeName() const { return std::string(Entity().name) + "Query"; }

// Adds to the fields chosen so far: Select({a}) and then Select({b}) reads both, whereas GroupBy
// replaces them.
void QueryBuilder::Select(const std::vector<std::string>& fields) {
  ctx_.fields.insert(ctx_.fields.end(), fields.begin(), fields.end());
}

void QueryBuilder::Record(std::string_view op) { ctx_.op = std::string(op); }

// The order matters: a traverse step can still change this builder, so the fields are checked
// after the last step and the path is resolved after that. Each run overwrites sql_ with a fresh
// selection.
Status QueryBuilder::Prepare(const Context& ctx) {
  for (const auto& inter : inters_) {
    if (inter.Empty()) return UninitializedInterceptor();
    if (inter.traverse) DV_TRY(inter.traverse(ctx, *this));
  }
  for (const auto& f : ctx_.fields) {
    if (!ValidColumn(Entity(), f)) return InvalidFieldError(f);
  }
  if (path_) {
    DV_ASSIGN(sql::Selector sel, path_(ctx));
    sql_ = std::move(sel);
  }
  return {};
}

bool QueryBuilder::ReadsForeignKeys() const {
  if (with_fks_) return true;
  // An edge whose column lies in this entity's own table can be followed only from a record that
  // carries the key, so requesting it brings the foreign keys into the list.
  for (std::size_t k = 0; k < with_.size(); ++k) {
    if (with_[k] && Entity().edges[k].column_owner == Entity().id) return true;
  }
  return false;
}

// id comes first whether selected or not, and a name already present is not added twice: fields
// {name, id} give id, name.
std::vector<std::string> QueryBuilder::ListColumns() const {
  std::vector<std::string> cols{"id"};
  if (ctx_.fields.empty()) {
    for (const auto& f : Entity().fields) cols.emplace_back(f.name);
  } else {
    for (const auto& f : ctx_.fields) {
      if (std::find(cols.begin(), cols.end(), f) == cols.end()) cols.push_back(f);
    }
  }
  if (ReadsForeignKeys()) {
    for (std::string_view fk : Entity().foreign_keys) {
      if (std::find(cols.begin(), cols.end(), fk) == cols.end()) cols.emplace_back(fk);
    }
  }
  return cols;
}

// Works on a copy of the traversal's selection, so the conditions and ordering added here do not
// pile up in sql_.
sql::Selector QueryBuilder::BaseSelector() const {
  sql::Selector sel =
      sql_ ? *sql_ : sql::Selector(config_->SchemaOf(Entity().id), std::string(Entity().table));
  for (const auto& p : predicates_) p(sel);
  for (const auto& o : order_) o(sel);
  return sel;
}

sql::Selector QueryBuilder::ListSelector() const {
  sql::Selector sel = BaseSelector();
  std::vector<std::string> cols;
  for (const auto& c : ListColumns()) cols.push_back(sel.C(c));
  sel.Select(std::move(cols));
  // A traversal reaches a row once for every row that points to it.
  sel.Distinct(ctx_.unique.value_or(static_cast<bool>(path_)));
  const std::int64_t limit = ctx_.limit.value_or(0);
  const std::int64_t offset = ctx_.offset.value_or(0);
  if (offset != 0) {
    sel.Limit(limit != 0 ? limit : kNoLimit);
    sel.Offset(offset);
  } else if (limit != 0) {
    sel.Limit(limit);
  }
  return sel;
}

sql::Selector QueryBuilder::SelectSelector() const {
  sql::Selector sel = BaseSelector();
  std::vector<std::string> cols;
  if (ctx_.fields.empty()) {
    cols.push_back(sel.C("id"));
    for (const auto& f : Entity().fields) cols.push_back(sel.C(f.name));
  } else {
    for (const auto& f : ctx_.fields) cols.push_back(sel.C(f));
  }
  sel.Select(std::move(cols));
  sel.Distinct(ctx_.unique.value_or(false));
  // The placeholder limit is written first so that a limit that was set replaces it below: offset
  // 20 with limit 10 ends as LIMIT 10 OFFSET 20.
  if (ctx_.offset) {
    sel.Limit(kNoLimit);
    sel.Offset(*ctx_.offset);
  }
  if (ctx_.limit) sel.Limit(*ctx_.limit);
  return sel;
}

Result<Value> QueryBuilder::All(const Context& ctx) {
  Record("All");
  return RunAll(ctx);
}

// Kept apart from All so that First and Only run the same path under their own operation name. The
// statement is built from q, which need not be this builder.
Result<Value> QueryBuilder::RunAll(const Context& ctx) {
  DV_TRY(Prepare(ctx));
  QueryHandler innermost = [this](const Context& c, QueryBuilder& q) -> Result<Value> {
    DV_TRY(CheckQuery(*this, q));
    return q.SqlAll(c);
  };
  return WithInterceptors(ctx, *this, std::move(innermost), inters_, Value::Tag::kRecords,
                          "[]" + std::string(Entity().name));
}

Result<Value> QueryBuilder::SqlAll(const Context& ctx) {
  DV_ASSIGN(sql::Driver * d, DriverOf(*config_));
  auto [text, args] = ListSelector().Query();
  RecordsTarget dest(*type_, config_);
  DV_TRY(d->Query(ctx, text, args, [&dest](const sql::Row& row) { return dest.Add(row); }));
  auto& records = dest.Records();
  for (std::size_t k = 0; k < with_.size(); ++k) {
    if (!with_[k]) continue;
    // Loaded, whatever is found.
    for (const auto& rec : records) type_->loaded(rec.get())[k] = true;
  }
  // Without records there are no neighbours to look up, so the further SELECTs are skipped.
  if (!records.empty()) {
    for (std::size_t k = 0; k < with_.size(); ++k) {
      if (with_[k]) DV_TRY(LoadEdge(ctx, k, records));
    }
  }
  return Value::Records(Entity(), std::move(records));
}

Result<Value> QueryBuilder::First(const Context& ctx) {
  Limit(1);
  Record("First");
  DV_ASSIGN(Value list, RunAll(ctx));
  if (list.Records().empty()) return NotFoundError(Entity().label);
  return Value::Record(Entity(), list.Records()[0]);
}

Result<Value> QueryBuilder::Only(const Context& ctx) {
  // Two rows are enough to tell a single match from several without reading the rest.
  Limit(2);
  Record("Only");
  DV_ASSIGN(Value list, RunAll(ctx));
  switch (list.Records().size()) {
    case 0:
      return NotFoundError(Entity().label);
    case 1:
      return Value::Record(Entity(), list.Records()[0]);
    default:
      return NotSingularError(Entity().label);
  }
}

Result<std::vector<std::int64_t>> QueryBuilder::IDs(const Context& ctx) {
  Record("IDs");
  return RunIds(ctx);
}

Result<std::vector<std::int64_t>> QueryBuilder::RunIds(const Context& ctx) {
  // A traversal can reach the same id repeatedly, so DISTINCT is switched on unless the caller
  // decided. This must precede Scan, because SelectSelector does not default to it.
  if (!ctx_.unique && path_) ctx_.unique = true;
  ctx_.fields.push_back("id");
  std::vector<std::int64_t> out;
  ValuesTarget dest(out, "id");
  Status st = Scan(ctx, false, {}, dest);
  if (!st.ok()) return st.error();
  return out;
}

Result<std::int64_t> QueryBuilder::RunFirstID(const Context& ctx) {
  Limit(1);
  DV_ASSIGN(auto list, RunIds(ctx));
  if (list.empty()) return NotFoundError(Entity().label);
  return list[0];
}

Result<std::int64_t> QueryBuilder::FirstID(const Context& ctx) {
  Record("FirstID");
  return RunFirstID(ctx);
}

Result<std::int64_t> QueryBuilder::OnlyID(const Context& ctx) {
  Limit(2);
  Record("OnlyID");
  DV_ASSIGN(auto list, RunIds(ctx));
  switch (list.size()) {
    case 0:
      return NotFoundError(Entity().label);
    case 1:
      return list[0];
    default:
      return NotSingularError(Entity().label);
  }
}

Result<std::int64_t> QueryBuilder::Count(const Context& ctx) {
  Record("Count");
  DV_TRY(Prepare(ctx));
  QueryHandler innermost = [this](const Context& c, QueryBuilder& q) -> Result<Value> {
    DV_TRY(CheckQuery(*this, q));
    DV_ASSIGN(std::int64_t n, q.SqlCount(c));
    return Value::Count(n);
  };
  DV_ASSIGN(Value v,
            WithInterceptors(ctx, *this, std::move(innermost), inters_, Value::Tag::kCount, "int"));
  return v.Count();
}

Result<std::int64_t> QueryBuilder::SqlCount(const Context& ctx) {
  DV_ASSIGN(sql::Driver * d, DriverOf(*config_));
  // ListSelector supplies conditions, limit and offset; its columns are then replaced by one COUNT
  // expression. DISTINCT moves inside the parentheses, as in COUNT(DISTINCT id), because outside
  // it would apply only to the single count row.
  sql::Selector sel = ListSelector();
  std::vector<std::string> cols;
  bool distinct = sel.IsDistinct();
  if (ctx_.fields.empty()) {
    cols.push_back(sel.C("id"));
  } else {
    for (const auto& f : ctx_.fields) cols.push_back(sel.C(f));
    distinct = ctx_.unique.value_or(false);
  }
  std::string expr = distinct ? "COUNT(DISTINCT " : "COUNT(";
  for (std::size_t i = 0; i < cols.size(); ++i) {
    if (i > 0) expr += ", ";
    expr += cols[i];
  }
  expr += ")";
  sel.Select({std::move(expr)});
  sel.Distinct(false);
  sel.ClearOrder();
  auto [text, args] = sel.Query();
  // With an offset the single count row may be skipped: then nothing was counted.
  std::int64_t n = 0;
  DV_TRY(d->Query(ctx, text, args, [&n](const sql::Row& row) -> Status {
    DV_ASSIGN(n, sql::ParseInt(row.Text(0)));
    return {};
  }));
  return n;
}

Result<bool> QueryBuilder::Exist(const Context& ctx) {
  Record("Exist");
  // Only a not-found error means false; other failures are passed on, so a database error is not
  // mistaken for an empty result.
  auto id = RunFirstID(ctx);
  if (id.ok()) return true;
  if (id.error().Is(ErrorKind::kNotFound)) return false;
  return id.error().Wrap(Prefixed("check existence"));
}

Status QueryBuilder::SelectScan(const Context& ctx, const std::vector<AggregateFunc>& fns,
                                ScanTarget& dest) {
  Record("Select");
  return Scan(ctx, false, fns, dest);
}

Status QueryBuilder::GroupByScan(const Context& ctx, const std::vector<AggregateFunc>& fns,
                                 ScanTarget& dest) {
  Record("GroupBy");
  return Scan(ctx, true, fns, dest);
}

Status QueryBuilder::Scan(const Context& ctx, bool group, const std::vector<AggregateFunc>& fns,
                          ScanTarget& dest) {
  DV_TRY(Prepare(ctx));
  // fns and dest are captured by reference, so the handler must not be kept beyond this call.
  QueryHandler innermost = [this, group, &fns, &dest](const Context& c,
                                                      QueryBuilder& q) -> Result<Value> {
    DV_TRY(CheckQuery(*this, q));
    DV_TRY(q.SqlScan(c, group, fns, dest));
    return dest.Held();
  };
  return ScanWithInterceptors(ctx, *this, std::move(innermost), inters_, dest);
}

Status QueryBuilder::SqlScan(const Context& ctx, bool group, const std::vector<AggregateFunc>& fns,
                             ScanTarget& dest) {
  DV_ASSIGN(sql::Driver * d, DriverOf(*config_));
  sql::Selector sel = SelectSelector();
  // The aggregates are evaluated against the selector before the final column list is set.
  // Grouping by a with count(*) yields SELECT a, count(*) GROUP BY a. Without grouping, aggregates
  // stand alone when no field was selected and otherwise follow the fields.
  if (group) sel.Select({});
  std::vector<std::string> exprs;
  exprs.reserve(fns.size());
  for (const auto& fn : fns) exprs.push_back(fn(sel));
  if (group) {
    std::vector<std::string> keys;
    for (const auto& f : ctx_.fields) keys.push_back(sel.C(f));
    std::vector<std::string> cols = keys;
    cols.insert(cols.end(), exprs.begin(), exprs.end());
    sel.Select(std::move(cols));
    sel.GroupBy(std::move(keys));
  } else if (!exprs.empty()) {
    if (ctx_.fields.empty()) {
      sel.Select(std::move(exprs));
    } else {
      for (auto& e : exprs) sel.AppendSelect(std::move(e));
    }
  }
  auto [text, args] = sel.Query();
  return d->Query(ctx, text, args, [&dest](const sql::Row& row) { return dest.Add(row); });
}

// k must be a valid edge index, as it is not checked here. A null query withdraws an earlier
// request, since empty slots are skipped.
void QueryBuilder::WithEdge(std::size_t k, std::shared_ptr<QueryBuilder> q) {
  with_[k] = std::move(q);
}

QueryBuilder QueryBuilder::EdgeQuery(std::size_t k) const {
  return QueryBuilder(config_, RecordTypeOf(Entity().edges[k].target));
}

QueryBuilder QueryBuilder::Clone() const {
  // The member copy still shares the eager-load queries through their pointers, so each is cloned
  // in turn; otherwise a condition added to the copy's edge query would show in the original.
  QueryBuilder c = *this;
  c.with_fks_ = false;
  for (auto& w : c.with_) {
    if (w) w = std::make_shared<QueryBuilder>(w->Clone());
  }
  return c;
}

}  // namespace dv::entity
