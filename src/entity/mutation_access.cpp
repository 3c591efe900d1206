// How a mutation reaches the database through its own configuration: the entity client and
// transaction it gives, the ids its predicates match, and the once-only read of the stored row.
#include "entity/client.h"
#include "entity/entity_client.h"
#include "entity/errors.h"
#include "entity/mutation.h"
#include "entity/query.h"
#include "entity/record.h"

namespace dv::entity {

void Mutation::WithID(std::int64_t id) {
  id_ = id;
  old_ = std::make_shared<OldValues>();
  old_->queries = true;
  old_->load = [config = config_, entity = entity_->id,
                id](const Context& ctx) -> Result<std::shared_ptr<void>> {
    EntityClient client(config, RecordTypeOf(entity));
    DV_ASSIGN(Value v, client.Get(ctx, id));
    return v.Pointer();
  };
}

Result<std::vector<std::int64_t>> Mutation::IDs(const Context& ctx) {
  if (Is(op_, MutationOp::kOpUpdateOne | MutationOp::kOpDeleteOne) && id_) {
    return std::vector<std::int64_t>{*id_};
  }
  if (Is(op_, MutationOp::kOpUpdate | MutationOp::kOpUpdateOne | MutationOp::kOpDelete |
                  MutationOp::kOpDeleteOne)) {
    QueryBuilder q = EntityClient(config_, RecordTypeOf(entity_->id)).Query();
    for (const auto& p : predicates_) q.Where(p);
    return q.IDs(ctx);
  }
  return Errorf("IDs is not allowed on {} operations", OpString(op_));
}

entity::Client Mutation::Client() const { return entity::Client(config_); }

Result<entity::Tx> Mutation::Tx() const {
  auto drv = TxDriverOf(*config_);
  if (!drv) return MakeError(Prefixed("mutation is not running in a transaction"));
  return entity::Tx(config_, std::move(drv), Context::Background(), false);
}

}  // namespace dv::entity
