/*
 * Runs deletes through the entity's hooks and reports the number of rows removed. The mutation
 * gathers predicates until the innermost step turns them into one condition; a delete by id is the
 * same path with an id predicate added.
 */
#include "entity/delete.h"

#include "entity/create.h"
#include "entity/errors.h"
#include "entity/graph.h"
#include "entity/hooks.h"

namespace dv::entity {

DeleteBuilder::DeleteBuilder(ConfigPtr config, const RecordType& type)
    : DeleteBuilder(config, type,
                    std::make_shared<entity::Mutation>(config, *type.entity, MutationOp::kOpDelete)) {}

DeleteBuilder::DeleteBuilder(ConfigPtr config, const RecordType& type, std::shared_ptr<entity::Mutation> m)
    : config_(std::move(config)),
      type_(&type),
      hooks_(config_->HooksOf(type.entity->id)),
      mutation_(std::move(m)) {}

void DeleteBuilder::OneID(std::int64_t id) {
  mutation_->Where([id](sql::Selector& s) { s.Where(sql::EQ(s.C("id"), sql::Arg::Int(id))); });
  // The predicate selects the row; the id is also recorded on the mutation itself, where hooks can
  // read it.
  mutation_->SetID(id);
  mutation_->SetOp(MutationOp::kOpDeleteOne);
}

Result<Value> DeleteBuilder::Exec(const Context& ctx) {
  return WithHooks(
      ctx, [this](const Context& c) { return SqlExec(c); }, *mutation_, hooks_, Value::Tag::kCount);
}

Result<Value> DeleteBuilder::SqlExec(const Context& ctx) {
  const schema::Entity& e = *type_->entity;
  const std::string schema = config_->SchemaOf(e.id);
  const std::string table(e.table);
  sql::P where;
  // The selector serves only to collect the condition. Without predicates it stays empty and the
  // delete covers the whole table.
  if (!mutation_->Predicates().empty()) {
    sql::Selector sel(schema, table);
    for (const auto& p : mutation_->Predicates()) p(sel);
    where = sel.WhereP();
  }
  auto d = DriverOf(*config_);
  // A missing driver becomes a failed count instead of an early return, so MarkDone runs on either
  // outcome.
  Result<std::int64_t> n =
      d.ok() ? GraphDelete(ctx, **d, schema, table, where) : Result<std::int64_t>(d.error());
  mutation_->MarkDone();
  if (!n.ok()) return WriteError(n.error());
  return Value::Count(*n);
}

Status DeleteOne(DeleteBuilder& b, const Context& ctx) {
  DV_ASSIGN(Value v, b.Exec(ctx));
  if (v.Count() == 0) return NotFoundError(b.Mutation().Entity().label);
  return {};
}

}  // namespace dv::entity
