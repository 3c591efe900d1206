// The per-entity client in its typed form, shared by every entity's generated client
// (<Entity>Client in entity/<package>_client.h). Light enough for the entity client to hold all
// 42; the builders it returns are complete where entity/<package>_ops.h is included.
#pragma once

#include <cstdint>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "entity/config.h"
#include "entity/entity_client.h"
#include "entity/value.h"

namespace dv::entity {

template <class Rec>
Result<Rec> TakeRecord(Result<Value> r) {
  if (!r.ok()) return std::move(r).error();
  return std::move(r->template As<Rec>());
}
template <class Rec>
Result<std::vector<Rec>> TakeRecords(Result<Value> r) {
  if (!r.ok()) return std::move(r).error();
  std::vector<Rec> out;
  out.reserve(r->Records().size());
  for (auto& p : r->Records()) out.push_back(std::move(*static_cast<Rec*>(p.get())));
  return out;
}

// The per-entity client.
// (Generic is a parameter only so that the calls on it are resolved where the builders are
// complete.)
template <class Rec, class TCreate, class TCreateBulk, class TUpdate, class TUpdateOne,
          class TDelete, class TDeleteOne, class TQuery, class Generic = EntityClient>
class EntityClientOps {
 public:
  EntityClientOps(ConfigPtr config, const RecordType& type) : c_(std::move(config), type) {}

  // Registers hooks (interceptors) for this entity alone, behind those registered before.
  template <class... H>
  void Use(H&&... hooks) const {
    c_.Use(std::vector<MutationHook>{MutationHook(std::forward<H>(hooks))...});
  }
  template <class... I>
  void Intercept(I&&... inters) const {
    c_.Intercept(std::vector<QueryInterceptor>{QueryInterceptor(std::forward<I>(inters))...});
  }
  const entity::Hooks& Hooks() const { return c_.HookList(); }
  const entity::Interceptors& Interceptors() const { return c_.InterceptorList(); }

  TCreate Create() const { return TCreate(c_.Create()); }
  TCreateBulk CreateBulk(std::vector<TCreate> builders) const {
    return TCreateBulk(c_.Config(), c_.Type(), std::move(builders));
  }
  // One create builder per element of the list, each handed to the setter with its index
  // right after it was made.
  template <class List, class F>
  TCreateBulk MapCreateBulk(const List& list, F&& setter) const {
    std::vector<TCreate> builders;
    std::size_t i = 0;
    for (auto it = std::begin(list); it != std::end(list); ++it, ++i) {
      builders.push_back(Create());
      setter(builders.back(), i);
    }
    return CreateBulk(std::move(builders));
  }
  TUpdate Update() const { return TUpdate(c_.Update()); }
  TUpdateOne UpdateOne(const Rec& record) const { return TUpdateOne(c_.UpdateOne(&record)); }
  TUpdateOne UpdateOneID(std::int64_t id) const { return TUpdateOne(c_.UpdateOneID(id)); }
  TDelete Delete() const { return TDelete(c_.Delete()); }
  TDeleteOne DeleteOne(const Rec& record) const { return DeleteOneID(record.id); }
  TDeleteOne DeleteOneID(std::int64_t id) const { return TDeleteOne(c_.DeleteOneID(id)); }
  TQuery Query() const { return TQuery(c_.Query()); }
  // The row of the id, or the entity's NotFoundError.
  Result<Rec> Get(const Context& ctx, std::int64_t id) const {
    return TakeRecord<Rec>(c_.Get(ctx, id));
  }
  Rec GetX(const Context& ctx, std::int64_t id) const { return Get(ctx, id).ValueOrThrow(); }

 protected:
  const Generic& GenericClient() const noexcept { return c_; }

 private:
  Generic c_;
};

}  // namespace dv::entity
