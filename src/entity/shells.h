// The typed faces of the generic builders, shared by every entity's generated shells
// (entity/<package>_ops.h): each entity's <Entity>Create, <Entity>Query, <Entity>Client, ...
// derive from these templates with the entity's record, predicate and mutation view, and add
// only their setters. Every operation here forwards to the generic runtime; the X forms throw
// ErrorException instead of returning the error.
//
// A builder is a handle: copies share one builder, so that a chain of steps can be kept
// (auto q = client.X.Query().Where(...).Limit(10);). A query that must change apart from
// another is made with Clone().
#pragma once

#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "entity/client_ops.h"
#include "entity/create.h"
#include "entity/delete.h"
#include "entity/entity_client.h"
#include "entity/errors.h"
#include "entity/mutation.h"
#include "entity/predicate.h"
#include "entity/query.h"
#include "entity/record.h"
#include "entity/scan.h"
#include "entity/selector.h"
#include "entity/update.h"
#include "entity/value.h"

namespace dv::entity {

// The typed value of a field value.
template <class T>
T FromFieldValue(const FieldValue& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    return v.Text();
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return v.Integer();
  } else if constexpr (std::is_same_v<T, double>) {
    return v.Real();
  } else if constexpr (std::is_same_v<T, bool>) {
    return v.Boolean();
  } else if constexpr (std::is_same_v<T, common::Timestamp>) {
    return v.Time();
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    return v.Strings();
  } else if constexpr (std::is_same_v<T, std::vector<schema::OrgName>>) {
    return v.OrgNames();
  } else if constexpr (std::is_same_v<T, std::vector<schema::AvvOmstr>>) {
    return v.AvvOmstrs();
  } else if constexpr (std::is_same_v<T, std::vector<schema::SNIKod>>) {
    return v.SniKoder();
  } else if constexpr (std::is_same_v<T, schema::JSONMap>) {
    return v.Map();
  } else {
    static_assert(std::is_base_of_v<schema::EnumValue, T>, "not a field type");
    return T(v.Text());
  }
}
template <class T>
std::optional<T> FromField(const std::optional<FieldValue>& v) {
  if (!v) return std::nullopt;
  return FromFieldValue<T>(*v);
}
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// The old value of a field (Old<Field>): the plain value, or for a nillable field an optional.
template <class T>
Result<T> OldValue(Mutation& m, const Context& ctx, std::size_t i, std::string_view reader) {
  DV_ASSIGN(auto v, m.Old(ctx, i, reader));
  if constexpr (IsOptional<T>::value) {
    if (!v) return T{};
    return T(FromFieldValue<typename T::value_type>(*v));
  } else {
    return FromFieldValue<T>(*v);
  }
}

// The generic operations of every typed mutation view (<Entity>Mutation). A view of a
// builder's mutation keeps the mutation alive; a view of a mutation handed to a hook borrows it.
class MutationView {
 public:
  explicit MutationView(Mutation& m) : m_(&m) {}
  explicit MutationView(std::shared_ptr<Mutation> m) : m_(m.get()), keep_(std::move(m)) {}
  Mutation& Generic() const noexcept { return *m_; }
  Mutation* operator->() const noexcept { return m_; }

 protected:
  Mutation* m_;

 private:
  std::shared_ptr<Mutation> keep_;
};

// A builder's failure alone (the Exec forms).
inline Status Outcome(const Result<Value>& r) {
  if (!r.ok()) return r.error();
  return {};
}

// What the faces of the write builders share: the builder they hold, and conditions (Where)
// for those that take them.
template <class B, class Self>
class WriteOps {
 public:
  explicit WriteOps(B b) : b_(std::make_shared<B>(std::move(b))) {}
  entity::Mutation& GenericMutation() noexcept { return b_->Mutation(); }

 protected:
  Self& Derived() noexcept { return static_cast<Self&>(*this); }
  std::shared_ptr<B> b_;
};

template <class B, class Pred, class Self>
class ConditionalOps : public WriteOps<B, Self> {
 public:
  using WriteOps<B, Self>::WriteOps;
  template <class... P>
  Self& Where(P&&... ps) {
    (this->b_->Mutation().Where(Pred(std::forward<P>(ps)).fn), ...);
    return this->Derived();
  }
};

template <class Rec, class MView, class Self>
class CreateOps : public WriteOps<CreateBuilder, Self> {
 public:
  using WriteOps<CreateBuilder, Self>::WriteOps;

  MView Mutation() { return MView(this->b_->SharedMutation()); }
  Result<Rec> Save(const Context& ctx) { return TakeRecord<Rec>(this->b_->Save(ctx)); }
  Rec SaveX(const Context& ctx) { return Save(ctx).ValueOrThrow(); }
  Status Exec(const Context& ctx) { return Outcome(this->b_->Save(ctx)); }
  void ExecX(const Context& ctx) { Exec(ctx).ValueOrThrow(); }
  CreateBuilder& Builder() noexcept { return *this->b_; }

 protected:
  entity::Mutation& Mut() noexcept { return this->b_->Mutation(); }
};

template <class Rec, class TCreate>
class CreateBulkOps {
 public:
  CreateBulkOps(ConfigPtr config, const RecordType& type, std::vector<TCreate> builders,
                std::optional<Error> err = std::nullopt)
      : config_(std::move(config)), type_(&type), builders_(std::move(builders)), err_(err) {}

  Result<std::vector<Rec>> Save(const Context& ctx) {
    std::vector<CreateBuilder*> ptrs;
    ptrs.reserve(builders_.size());
    for (auto& b : builders_) ptrs.push_back(&b.Builder());
    CreateBulkBuilder bulk(config_, *type_, std::move(ptrs), err_);
    return TakeRecords<Rec>(bulk.Save(ctx));
  }
  std::vector<Rec> SaveX(const Context& ctx) { return Save(ctx).value_or_throw(); }
  Status Exec(const Context& ctx) {
    auto r = Save(ctx);
    if (!r.ok()) return std::move(r).error();
    return {};
  }
  void ExecX(const Context& ctx) { Exec(ctx).value_or_throw(); }

 private:
  ConfigPtr config_;
  const RecordType* type_;
  std::vector<TCreate> builders_;
  std::optional<Error> err_;
};

template <class MView, class Pred, class Self>
class UpdateOps : public ConditionalOps<UpdateBuilder, Pred, Self> {
 public:
  using ConditionalOps<UpdateBuilder, Pred, Self>::ConditionalOps;

  MView Mutation() { return MView(this->b_->SharedMutation()); }
  // The number of rows changed.
  Result<std::int64_t> Save(const Context& ctx) {
    DV_ASSIGN(Value v, this->b_->Save(ctx));
    return v.Count();
  }
  std::int64_t SaveX(const Context& ctx) { return Save(ctx).ValueOrThrow(); }
  Status Exec(const Context& ctx) { return Outcome(this->b_->Save(ctx)); }
  void ExecX(const Context& ctx) { Exec(ctx).value_or_throw(); }
};

template <class Rec, class MView, class Pred, class Self>
class UpdateOneOps : public ConditionalOps<UpdateOneBuilder, Pred, Self> {
 public:
  using ConditionalOps<UpdateOneBuilder, Pred, Self>::ConditionalOps;

  // The columns to read back (id always); by default all of them.
  template <class... S>
  Self& Select(std::string_view field, S&&... more) {
    this->b_->Select(
        std::vector<std::string>{std::string(field), std::string(std::forward<S>(more))...});
    return this->Derived();
  }
  MView Mutation() { return MView(this->b_->SharedMutation()); }
  // The row as stored after the update.
  Result<Rec> Save(const Context& ctx) { return TakeRecord<Rec>(this->b_->Save(ctx)); }
  Rec SaveX(const Context& ctx) { return Save(ctx).ValueOrThrow(); }
  Status Exec(const Context& ctx) { return Outcome(this->b_->Save(ctx)); }
  void ExecX(const Context& ctx) { Exec(ctx).ValueOrThrow(); }
};

template <class Pred, class Self>
class DeleteOps : public ConditionalOps<DeleteBuilder, Pred, Self> {
 public:
  using ConditionalOps<DeleteBuilder, Pred, Self>::ConditionalOps;

  // The number of rows deleted.
  Result<std::int64_t> Exec(const Context& ctx) {
    DV_ASSIGN(Value v, this->b_->Exec(ctx));
    return v.Count();
  }
  std::int64_t ExecX(const Context& ctx) { return Exec(ctx).ValueOrThrow(); }
};

template <class Pred, class Self>
class DeleteOneOps : public ConditionalOps<DeleteBuilder, Pred, Self> {
 public:
  using ConditionalOps<DeleteBuilder, Pred, Self>::ConditionalOps;

  // The entity's NotFoundError when no row was deleted.
  Status Exec(const Context& ctx) { return DeleteOne(*this->b_, ctx); }
  void ExecX(const Context& ctx) { Exec(ctx).ValueOrThrow(); }
};

// The scans and value helpers of the select and group-by builders. Scan fills a list: plain
// values (std::string, std::int64_t, double, bool) from the only column of each row, records of
// the entity (Rec) by column name, or ResultRow with every column.
template <class Rec, class Self>
class SelectionOps {
 public:
  explicit SelectionOps(std::shared_ptr<Selection> s) : s_(std::move(s)) {}

  // Adds aggregate expressions, selected after the fields.
  template <class... A>
  Self& Aggregate(A&&... fns) {
    s_->Aggregate(std::vector<AggregateFunc>{AggregateFunc(std::forward<A>(fns))...});
    return static_cast<Self&>(*this);
  }
  template <class T>
  Status Scan(const Context& ctx, std::vector<T>& dest) {
    if constexpr (std::is_same_v<T, Rec>) {
      RecordsTarget target(s_->Query().Type(), s_->Query().Config());
      Status st = s_->Scan(ctx, target);
      for (auto& p : target.Records()) dest.push_back(std::move(*static_cast<Rec*>(p.get())));
      return st;
    } else if constexpr (std::is_same_v<T, ResultRow>) {
      RowsTarget target(dest);
      return s_->Scan(ctx, target);
    } else {
      ValuesTarget target(dest);
      return s_->Scan(ctx, target);
    }
  }
  template <class T>
  void ScanX(const Context& ctx, std::vector<T>& dest) {
    Scan(ctx, dest).ValueOrThrow();
  }

  Result<std::vector<std::string>> Strings(const Context& ctx) const { return s_->Strings(ctx); }
  Result<std::vector<std::int64_t>> Ints(const Context& ctx) const { return s_->Ints(ctx); }
  Result<std::vector<double>> Float64s(const Context& ctx) const { return s_->Float64s(ctx); }
  Result<std::vector<bool>> Bools(const Context& ctx) const { return s_->Bools(ctx); }
  Result<std::string> String(const Context& ctx) const { return s_->String(ctx); }
  Result<std::int64_t> Int(const Context& ctx) const { return s_->Int(ctx); }
  Result<double> Float64(const Context& ctx) const { return s_->Float64(ctx); }
  Result<bool> Bool(const Context& ctx) const { return s_->Bool(ctx); }
  std::vector<std::string> StringsX(const Context& ctx) const {
    return Strings(ctx).ValueOrThrow();
  }
  std::vector<std::int64_t> IntsX(const Context& ctx) const { return Ints(ctx).ValueOrThrow(); }
  std::vector<double> Float64sX(const Context& ctx) const { return Float64s(ctx).value_or_throw(); }
  std::vector<bool> BoolsX(const Context& ctx) const { return Bools(ctx).ValueOrThrow(); }
  std::string StringX(const Context& ctx) const { return String(ctx).ValueOrThrow(); }
  std::int64_t IntX(const Context& ctx) const { return Int(ctx).ValueOrThrow(); }
  double Float64X(const Context& ctx) const { return Float64(ctx).ValueOrThrow(); }
  bool BoolX(const Context& ctx) const { return Bool(ctx).ValueOrThrow(); }

 protected:
  std::shared_ptr<Selection> s_;
};

// The group-by builder: the groups of the query's selected fields, with aggregates over each.
template <class Rec, class Self>
class GroupByOps : public SelectionOps<Rec, Self> {
 public:
  explicit GroupByOps(std::shared_ptr<QueryBuilder> q)
      : SelectionOps<Rec, Self>(std::make_shared<Selection>(std::move(q), true)) {}
};

// Queries; TSelect is the entity's select builder, which acts on the same query, and TGroupBy
// its group-by builder.
template <class Rec, class Pred, class TOrder, class Self, class TSelect, class TGroupBy>
class QueryOps {
 public:
  explicit QueryOps(QueryBuilder b) : b_(std::make_shared<QueryBuilder>(std::move(b))) {}
  explicit QueryOps(std::shared_ptr<QueryBuilder> b) : b_(std::move(b)) {}

  template <class... P>
  Self& Where(P&&... ps) {
    (b_->Where(Pred(std::forward<P>(ps)).fn), ...);
    return Derived();
  }
  Self& Limit(std::int64_t n) {
    b_->Limit(n);
    return Derived();
  }
  Self& Offset(std::int64_t n) {
    b_->Offset(n);
    return Derived();
  }
  Self& Unique(bool on) {
    b_->Unique(on);
    return Derived();
  }
  template <class... O>
  Self& Order(O&&... os) {
    (b_->Order(TOrder(std::forward<O>(os)).fn), ...);
    return Derived();
  }
  // Adds fields to the selection: records then hold only id and these columns; the select
  // builder also scans them.
  template <class... S>
  TSelect Select(S&&... fields) {
    b_->Select(std::vector<std::string>{std::string(std::forward<S>(fields))...});
    return TSelect(b_);
  }
  // Groups by these fields (replacing the selection).
  template <class... S>
  TGroupBy GroupBy(std::string_view field, S&&... more) {
    b_->GroupBy(
        std::vector<std::string>{std::string(field), std::string(std::forward<S>(more))...});
    return TGroupBy(b_);
  }
  // Selects only the aggregates (with the fields selected before, if any).
  template <class... A>
  TSelect Aggregate(A&&... fns) {
    TSelect s = Select();
    s.Aggregate(std::forward<A>(fns)...);
    return s;
  }

  Result<std::vector<Rec>> All(const Context& ctx) { return TakeRecords<Rec>(b_->All(ctx)); }
  std::vector<Rec> AllX(const Context& ctx) { return All(ctx).ValueOrThrow(); }
  Result<Rec> First(const Context& ctx) { return TakeRecord<Rec>(b_->First(ctx)); }
  // No record (and no exception) when nothing matches.
  std::optional<Rec> FirstX(const Context& ctx) {
    auto r = First(ctx);
    if (!r.ok() && r.error().Is(ErrorKind::kNotFound)) return std::nullopt;
    return std::move(r).ValueOrThrow();
  }
  Result<std::int64_t> FirstID(const Context& ctx) { return b_->FirstID(ctx); }
  // 0 (and no exception) when nothing matches.
  std::int64_t FirstIDX(const Context& ctx) {
    auto r = FirstID(ctx);
    if (!r.ok() && r.error().Is(ErrorKind::kNotFound)) return 0;
    return r.ValueOrThrow();
  }
  Result<Rec> Only(const Context& ctx) { return TakeRecord<Rec>(b_->Only(ctx)); }
  Rec OnlyX(const Context& ctx) { return Only(ctx).ValueOrThrow(); }
  Result<std::int64_t> OnlyID(const Context& ctx) { return b_->OnlyID(ctx); }
  std::int64_t OnlyIDX(const Context& ctx) { return OnlyID(ctx).ValueOrThrow(); }
  Result<std::vector<std::int64_t>> IDs(const Context& ctx) { return b_->IDs(ctx); }
  std::vector<std::int64_t> IDsX(const Context& ctx) { return IDs(ctx).ValueOrThrow(); }
  Result<std::int64_t> Count(const Context& ctx) { return b_->Count(ctx); }
  std::int64_t CountX(const Context& ctx) { return Count(ctx).ValueOrThrow(); }
  Result<bool> Exist(const Context& ctx) { return b_->Exist(ctx); }
  bool ExistX(const Context& ctx) { return Exist(ctx).ValueOrThrow(); }

  // A query that can change without touching this one.
  Self Clone() const { return Self(std::make_shared<QueryBuilder>(b_->Clone())); }
  QueryBuilder& Builder() noexcept { return *b_; }
  const std::shared_ptr<QueryBuilder>& Shared() const noexcept { return b_; }

  // Eager loading of the k-th edge: a query of the target (TQuery) is made, handed to each
  // function in order, and kept; the records of All then hold their neighbours.
  template <class TQuery, class... F>
  Self& WithEdge(std::size_t k, F&&... fns) {
    auto q = std::make_shared<QueryBuilder>(b_->EdgeQuery(k));
    TQuery typed(q);
    (fns(typed), ...);
    b_->WithEdge(k, std::move(q));
    return Derived();
  }

 protected:
  Self& Derived() noexcept { return static_cast<Self&>(*this); }
  std::shared_ptr<QueryBuilder> b_;
};

// The select builder: the query with its selected fields and aggregates, scanned into lists.
template <class Rec, class Pred, class TOrder, class Self, class TGroupBy>
class SelectOps : public QueryOps<Rec, Pred, TOrder, Self, Self, TGroupBy>,
                  public SelectionOps<Rec, Self> {
 public:
  explicit SelectOps(std::shared_ptr<QueryBuilder> b)
      : QueryOps<Rec, Pred, TOrder, Self, Self, TGroupBy>(b),
        SelectionOps<Rec, Self>(std::make_shared<Selection>(b, false)) {}
  explicit SelectOps(QueryBuilder b) : SelectOps(std::make_shared<QueryBuilder>(std::move(b))) {}
  using SelectionOps<Rec, Self>::Aggregate;
};

}  // namespace dv::entity
