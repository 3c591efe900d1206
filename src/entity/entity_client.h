// The per-entity client in its generic form: the factory of one entity's builders, the place
// where hooks and interceptors are registered for that entity alone, the fetch of one row by
// id, and the runner of a mutation of that entity handed to the entity client's Mutate. The
// typed clients (BvArsredovisningFileClient, ...) are thin shells over it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "entity/config.h"
#include "entity/value.h"

namespace dv::entity {

class CreateBuilder;
class UpdateBuilder;
class UpdateOneBuilder;
class DeleteBuilder;
class QueryBuilder;
class Mutation;
struct RecordType;

// The record type of an entity (generated with the entities; see record.h).
const RecordType& RecordTypeOf(schema::EntityId id);

class EntityClient {
 public:
  EntityClient(ConfigPtr config, const RecordType& type);

  const ConfigPtr& Config() const noexcept { return config_; }
  const RecordType& Type() const noexcept { return *type_; }
  const schema::Entity& Entity() const noexcept { return *entity_; }

  // Appends to this entity's lists, shared by every client of the same NewClient call.
  void Use(const std::vector<MutationHook>& hooks) const;
  void Intercept(const std::vector<QueryInterceptor>& inters) const;
  const Hooks& HookList() const;
  const Interceptors& InterceptorList() const;

  CreateBuilder Create() const;
  UpdateBuilder Update() const;
  // The row of the record; its old values are the record's.
  UpdateOneBuilder UpdateOne(const void* record) const;
  // The row of the id; its old values are read on first demand.
  UpdateOneBuilder UpdateOneID(std::int64_t id) const;
  DeleteBuilder Delete() const;
  DeleteBuilder DeleteOneID(std::int64_t id) const;
  QueryBuilder Query() const;
  // Record: the row of the id, or the entity's NotFoundError (runs as the operation "Only").
  Result<Value> Get(const Context& ctx, std::int64_t id) const;

  // Runs a mutation of this entity by its kind: the created or updated record, or the number
  // of rows changed or deleted.
  Result<Value> Mutate(const Context& ctx, std::shared_ptr<Mutation> m) const;

 private:
  ConfigPtr config_;
  const RecordType* type_;
  const schema::Entity* entity_;
};

}  // namespace dv::entity
