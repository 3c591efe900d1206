// The delete builders of every entity: DeleteBuilder removes every row its predicates match
// (every row without predicates) and returns their number; DeleteOneBuilder removes the row of
// one id and fails with the entity's NotFoundError when there was none.
#pragma once

#include <memory>

#include "common/context.h"
#include "common/error.h"
#include "entity/config.h"
#include "entity/mutation.h"
#include "entity/record.h"
#include "entity/value.h"

namespace dv::entity {

class DeleteBuilder {
 public:
  DeleteBuilder(ConfigPtr config, const RecordType& type);
  // A builder over a mutation made elsewhere (the entity client's Mutate).
  DeleteBuilder(ConfigPtr config, const RecordType& type, std::shared_ptr<entity::Mutation> m);

  entity::Mutation& Mutation() noexcept { return *mutation_; }
  const std::shared_ptr<entity::Mutation>& SharedMutation() const noexcept { return mutation_; }
  // Count: the number of rows deleted.
  Result<Value> Exec(const Context& ctx);
  // Turns this builder into the delete of the row with that id.
  void OneID(std::int64_t id);

 private:
  Result<Value> SqlExec(const Context& ctx);

  ConfigPtr config_;
  const RecordType* type_;
  Hooks hooks_;
  std::shared_ptr<entity::Mutation> mutation_;
};

// Exec of a delete of one row: the entity's NotFoundError when no row was deleted.
Status DeleteOne(DeleteBuilder& b, const Context& ctx);

}  // namespace dv::entity
