/*
 * Turns one entity's record type and the shared config into builders, and drives a builder to its
 * result for callers that want a row by id or hand in a finished mutation. Create, Update, Delete
 * and Query return a builder without executing it; Get and Mutate take a context and run what they
 * build. The hook and interceptor lists sit in the config under the entity's id, not in the
 * client, which is why methods marked const can extend them.
 */
#include "entity/entity_client.h"

#include <fmt/core.h>

#include "common/text.h"
#include "entity/create.h"
#include "entity/delete.h"
#include "entity/errors.h"
#include "entity/mutation.h"
#include "entity/query.h"
#include "entity/record.h"
#include "entity/update.h"

namespace dv::entity {

EntityClient::EntityClient(ConfigPtr config, const RecordType& type)
    : config_(std::move(config)), type_(&type), entity_(type.entity) {}

void EntityClient::Use(const std::vector<MutationHook>& hooks) const {
  auto& list = config_->hooks->Of(Entity().id);
  list.insert(list.end(), hooks.begin(), hooks.end());
}

void EntityClient::Intercept(const std::vector<QueryInterceptor>& inters) const {
  auto& list = config_->inters->Of(Entity().id);
  list.insert(list.end(), inters.begin(), inters.end());
}

const Hooks& EntityClient::HookList() const { return config_->hooks->Of(Entity().id); }

const Interceptors& EntityClient::InterceptorList() const {
  return config_->inters->Of(Entity().id);
}

CreateBuilder EntityClient::Create() const { return CreateBuilder(config_, *type_); }

UpdateBuilder EntityClient::Update() const { return UpdateBuilder(config_, *type_); }

UpdateOneBuilder EntityClient::UpdateOne(const void* record) const {
  auto m = std::make_shared<Mutation>(config_, Entity(), MutationOp::kOpUpdateOne);
  // The mutation receives a copy made by the record type, not the caller's pointer.
  m->WithRecord(*type_, type_->copy(record));
  return UpdateOneBuilder(config_, *type_, std::move(m));
}

UpdateOneBuilder EntityClient::UpdateOneID(std::int64_t id) const {
  auto m = std::make_shared<Mutation>(config_, Entity(), MutationOp::kOpUpdateOne);
  m->WithID(id);
  return UpdateOneBuilder(config_, *type_, std::move(m));
}

DeleteBuilder EntityClient::Delete() const { return DeleteBuilder(config_, *type_); }

DeleteBuilder EntityClient::DeleteOneID(std::int64_t id) const {
  DeleteBuilder b = Delete();
  b.OneID(id);
  return b;
}

QueryBuilder EntityClient::Query() const { return QueryBuilder(config_, *type_); }

Result<Value> EntityClient::Get(const Context& ctx, std::int64_t id) const {
  QueryBuilder q = Query();
  // The id is captured by value, so the predicate does not depend on this call's frame.
  q.Where([id](sql::Selector& s) { s.Where(sql::EQ(s.C("id"), sql::Arg::Int(id))); });
  return q.Only(ctx);
}

Result<Value> EntityClient::Mutate(const Context& ctx, std::shared_ptr<Mutation> m) const {
  // Each case moves the mutation into its builder; the error at the end can still read it because
  // no case was taken by then. Both delete kinds share one builder and finish with Exec, the
  // others with Save.
  switch (m->Op()) {
    case MutationOp::kOpCreate:
      return CreateBuilder(config_, *type_, std::move(m)).Save(ctx);
    case MutationOp::kOpUpdate:
      return UpdateBuilder(config_, *type_, std::move(m)).Save(ctx);
    case MutationOp::kOpUpdateOne:
      return UpdateOneBuilder(config_, *type_, std::move(m)).Save(ctx);
    case MutationOp::kOpDelete:
    case MutationOp::kOpDeleteOne:
      return DeleteBuilder(config_, *type_, std::move(m)).Exec(ctx);
  }
  return Errorf("{}unknown {} mutation op: {}", kPrefix, Entity().name,
                common::Quote(OpString(m->Op())));
}

}  // namespace dv::entity
