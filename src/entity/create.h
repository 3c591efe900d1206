// The create builders of every entity: one row (CreateBuilder) or the rows of several create
// builders in one statement (CreateBulkBuilder). Save applies the declared defaults, runs the
// entity's hooks around the inner step, which checks required fields and validators in
// declaration order and inserts; the result is the new record carrying the id the database
// assigned.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "entity/config.h"
#include "entity/graph.h"
#include "entity/mutation.h"
#include "entity/record.h"
#include "entity/value.h"

namespace dv::entity {

class CreateBuilder {
 public:
  CreateBuilder(ConfigPtr config, const RecordType& type);
  // A builder over a mutation made elsewhere (the entity client's Mutate).
  CreateBuilder(ConfigPtr config, const RecordType& type, std::shared_ptr<entity::Mutation> m);

  entity::Mutation& Mutation() noexcept { return *mutation_; }
  const std::shared_ptr<entity::Mutation>& SharedMutation() const noexcept { return mutation_; }
  const RecordType& Type() const noexcept { return *type_; }

  // Record (the new record of the entity) or the failure.
  Result<Value> Save(const Context& ctx);

  // The steps of Save, also used by the bulk builder.
  void Defaults();
  Status Check() const;
  const entity::Hooks& Hooks() const noexcept { return hooks_; }

 private:
  Result<Value> SqlSave(const Context& ctx);

  ConfigPtr config_;
  const RecordType* type_;
  entity::Hooks hooks_;
  std::shared_ptr<entity::Mutation> mutation_;
};

class CreateBulkBuilder {
 public:
  CreateBulkBuilder(ConfigPtr config, const RecordType& type, std::vector<CreateBuilder*> builders,
                    std::optional<Error> err = std::nullopt);

  // Records (one per builder, in builder order) or the failure. With no builder nothing is
  // sent and the list is empty.
  Result<Value> Save(const Context& ctx);

 private:
  ConfigPtr config_;
  const RecordType* type_;
  std::vector<CreateBuilder*> builders_;
  std::optional<Error> err_;
};

// Checks every declared field present in the mutation in declaration order: with `required`,
// a required field that is absent fails ("missing required field \"E.f\""); a present field's
// validators and enumeration check run ("validator failed for field \"E.f\": ..."). A failure
// is a ValidationError named after the column.
Status CheckFields(const Mutation& m, bool required);

// The statement argument of a mutation's field value, and whether an edge's foreign key lies
// in the entity's own table.
bool HeldEdge(const schema::Entity& e, const schema::Edge& edge);

// Maps a database failure of a write: a constraint violation becomes a ConstraintError, any
// other failure stays as it is.
Error WriteError(const Error& err);

}  // namespace dv::entity
