// The update builders of every entity: UpdateBuilder changes every row its predicates match and
// returns their number; UpdateOneBuilder changes the row of one id and returns it as stored
// afterwards. Save applies the update default (the current time into a field such as
// updated_at that the caller did not set), runs the hooks around the inner step, which
// validates the fields present and runs the statements.
//
// A column is assigned at most once per statement: a field both set and cleared, or set and
// added to, or cleared and appended to, is refused before any statement with a message that
// names the field. A JSON list that is set and appended to is written as the set list followed
// by the appended elements.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "entity/config.h"
#include "entity/graph.h"
#include "entity/mutation.h"
#include "entity/record.h"
#include "entity/value.h"

namespace dv::entity {

class UpdateBuilder {
 public:
  UpdateBuilder(ConfigPtr config, const RecordType& type);
  // A builder over a mutation made elsewhere (the entity client's Mutate).
  UpdateBuilder(ConfigPtr config, const RecordType& type, std::shared_ptr<entity::Mutation> m);

  entity::Mutation& Mutation() noexcept { return *mutation_; }
  const std::shared_ptr<entity::Mutation>& SharedMutation() const noexcept { return mutation_; }
  // Count: the number of rows changed.
  Result<Value> Save(const Context& ctx);

 private:
  Result<Value> SqlSave(const Context& ctx);

  ConfigPtr config_;
  const RecordType* type_;
  Hooks hooks_;
  std::shared_ptr<entity::Mutation> mutation_;
};

class UpdateOneBuilder {
 public:
  // The mutation of kind kOpUpdateOne, with its id (and old values) already given.
  UpdateOneBuilder(ConfigPtr config, const RecordType& type, std::shared_ptr<entity::Mutation> m);

  entity::Mutation& Mutation() noexcept { return *mutation_; }
  const std::shared_ptr<entity::Mutation>& SharedMutation() const noexcept { return mutation_; }
  // The columns read back (id always); empty: all the entity's columns.
  void Select(std::vector<std::string> fields) { fields_ = std::move(fields); }
  // Record: the row as stored after the update.
  Result<Value> Save(const Context& ctx);

 private:
  Result<Value> SqlSave(const Context& ctx);

  ConfigPtr config_;
  const RecordType* type_;
  std::vector<std::string> fields_;
  Hooks hooks_;
  std::shared_ptr<entity::Mutation> mutation_;
};

// Sets every field that has an update default and is not set in the mutation.
void UpdateDefaults(Mutation& m);

// The update specification of a mutation, refusing a column assigned twice.
Result<UpdateSpec> MakeUpdateSpec(const Config& config, const Mutation& m);

}  // namespace dv::entity
