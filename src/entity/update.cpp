/*
 * Turns a mutation into an update specification and runs it, for many rows or for one. Save fills
 * in the defaults and sends the mutation through the hooks to SqlSave, which checks the fields,
 * builds the specification and hands it to the graph functions. The specification is built only in
 * that inner step, so it includes what hooks changed in the mutation before calling on. The
 * mutation is marked done only after the graph call succeeded.
 */
#include "entity/update.h"

#include <fmt/core.h>

#include "entity/create.h"
#include "entity/errors.h"
#include "entity/hooks.h"
#include "entity/schema/entities.h"

namespace dv::entity {
namespace {

Error Twice(const schema::Entity& e, const schema::Field& f, std::string_view how) {
  return ValidationError(
      f.name, Error(fmt::format("{}field \"{}.{}\" is assigned twice in one update ({})", kPrefix,
                                e.name, f.name, how)));
}

// A failure of the graph update as the builders report it.
Error UpdateError(const schema::Entity& e, const Error& err) {
  // The message is compared as well as the kind, so a not-found error with another text goes
  // through WriteError like other failures.
  if (err.Is(ErrorKind::kNotFound) && err.Message() == "record not found") {
    return NotFoundError(e.label);
  }
  return WriteError(err);
}

}  // namespace

void UpdateDefaults(Mutation& m) {
  const schema::Entity& e = m.Entity();
  for (std::size_t i = 0; i < e.fields.size(); ++i) {
    // A value that is already set wins over the default. This runs ahead of the hooks, so they see
    // the default in place.
    if (e.fields[i].update_default_now && !m.Get(i)) m.Set(i, FieldValue::Time(schema::Now()));
  }
}

Result<UpdateSpec> MakeUpdateSpec(const Config& config, const Mutation& m) {
  const schema::Entity& e = m.Entity();
  UpdateSpec spec;
  spec.schema = config.SchemaOf(e.id);
  spec.table = std::string(e.table);
  for (std::size_t i = 0; i < e.fields.size(); ++i) {
    const schema::Field& f = e.fields[i];
    const auto& value = m.Get(i);
    const auto& added = m.Added(i);
    const auto appended = m.Appended(i);
    const bool cleared = m.Cleared(i);
    // Each of these pairs would put one column into two lists of the specification. Set together
    // with appended is not among them, because the two can be merged into one value below.
    if (cleared && value) return Twice(e, f, "set and cleared");
    if (cleared && added) return Twice(e, f, "added to and cleared");
    if (cleared && appended) return Twice(e, f, "appended to and cleared");
    if (value && added) return Twice(e, f, "set and added to");
    const std::string column(f.name);
    if (cleared) spec.nulls.push_back(column);
    if (value && appended) {
      // A set list ["a"] with ["b","c"] appended becomes the single assignment ["a","b","c"].
      spec.sets.emplace_back(column, ArgOf(value->Concat(*appended)));
    } else if (value) {
      spec.sets.emplace_back(column, ArgOf(*value));
    } else if (appended) {
      // Only the new elements are passed on here, as JSON text, since the stored list is not known
      // at this point.
      spec.appends.emplace_back(column, appended->JSONText());
    }
    if (added) spec.adds.emplace_back(column, ArgOf(*added));
  }
  for (std::size_t k = 0; k < e.edges.size(); ++k) {
    const schema::Edge& edge = e.edges[k];
    const std::vector<std::int64_t> ids = m.EdgeIDs(k);
    // A held edge is a column of this entity's own table, so it becomes a plain assignment or a
    // null. A new id takes precedence over a clear, because assigning it replaces the old one
    // anyway.
    if (HeldEdge(e, edge)) {
      if (!ids.empty()) {
        spec.sets.emplace_back(std::string(edge.column), sql::Arg::Int(ids[0]));
      } else if (m.EdgeClearedAt(k)) {
        spec.nulls.emplace_back(edge.column);
      }
      continue;
    }
    // For other edges the column sits in the table of another entity, so the entry names that
    // entity's schema and table. The base has no targets yet.
    const schema::Entity& holder = schema::Describe(edge.column_owner);
    EdgeSpec base{edge.relation,
                  config.SchemaOf(holder.id),
                  std::string(holder.table),
                  std::string(edge.column),
                  {}};
    if (m.EdgeClearedAt(k)) {
      // An entry without targets stands for clearing the whole edge. Removed ids matter only when
      // the edge is not cleared, since a full clear covers them.
      spec.clear_edges.push_back(base);
    } else if (const auto removed = m.RemovedEdgeIDs(k); !removed.empty()) {
      EdgeSpec clear = base;
      clear.targets = removed;
      spec.clear_edges.push_back(std::move(clear));
    }
    // This is independent of the clear above: an edge that is cleared and given the ids 4 and 5
    // gets one entry in clear_edges and one in add_edges.
    if (!ids.empty()) {
      EdgeSpec add = base;
      add.targets = ids;
      spec.add_edges.push_back(std::move(add));
    }
  }
  if (!m.Predicates().empty()) {
    sql::Selector sel(spec.schema, spec.table);
    // All predicates write into one selector over the entity's table, and their combined condition
    // is taken from it. Without predicates the field keeps its default.
    for (const auto& p : m.Predicates()) p(sel);
    spec.predicate = sel.WhereP();
  }
  return spec;
}

UpdateBuilder::UpdateBuilder(ConfigPtr config, const RecordType& type)
    : UpdateBuilder(config, type,
                    std::make_shared<entity::Mutation>(config, *type.entity, MutationOp::kOpUpdate)) {}

UpdateBuilder::UpdateBuilder(ConfigPtr config, const RecordType& type, std::shared_ptr<entity::Mutation> m)
    : config_(std::move(config)),
      type_(&type),
      hooks_(config_->HooksOf(type.entity->id)),
      mutation_(std::move(m)) {}

Result<Value> UpdateBuilder::Save(const Context& ctx) {
  UpdateDefaults(*mutation_);
  // The lambda captures this builder by pointer, so the builder must live until Save returns.
  return WithHooks(
      ctx, [this](const Context& c) { return SqlSave(c); }, *mutation_, hooks_, Value::Tag::kCount);
}

Result<Value> UpdateBuilder::SqlSave(const Context& ctx) {
  DV_TRY(CheckFields(*mutation_, false));
  DV_ASSIGN(UpdateSpec spec, MakeUpdateSpec(*config_, *mutation_));
  DV_ASSIGN(sql::Driver * d, DriverOf(*config_));
  auto n = GraphUpdateMany(ctx, *d, spec);
  if (!n.ok()) return UpdateError(*type_->entity, n.error());
  mutation_->MarkDone();
  return Value::Count(*n);
}

UpdateOneBuilder::UpdateOneBuilder(ConfigPtr config, const RecordType& type,
                                   std::shared_ptr<entity::Mutation> m)
    : config_(std::move(config)),
      type_(&type),
      hooks_(config_->HooksOf(type.entity->id)),
      mutation_(std::move(m)) {}

Result<Value> UpdateOneBuilder::Save(const Context& ctx) {
  UpdateDefaults(*mutation_);
  return WithHooks(
      ctx, [this](const Context& c) { return SqlSave(c); }, *mutation_, hooks_, Value::Tag::kRecord);
}

Result<Value> UpdateOneBuilder::SqlSave(const Context& ctx) {
  const schema::Entity& e = *type_->entity;
  DV_TRY(CheckFields(*mutation_, false));
  DV_ASSIGN(UpdateSpec spec, MakeUpdateSpec(*config_, *mutation_));
  // The id is looked at after the specification is built, so a column assigned twice is reported
  // ahead of a missing id.
  if (!mutation_->ID()) {
    return ValidationError("id",
                           Error(fmt::format("{}missing \"{}.id\" for update", kPrefix, e.name)));
  }
  spec.id = *mutation_->ID();
  // The id is read back whether or not it was selected, and a selected "id" is skipped below so
  // that it appears once: selecting "id" and "name" gives id, name.
  spec.columns.push_back("id");
  if (fields_.empty()) {
    for (const auto& f : e.fields) spec.columns.emplace_back(f.name);
  } else {
    for (const auto& f : fields_) {
      if (!ValidColumn(e, f)) return InvalidFieldError(f);
      if (f != "id") spec.columns.push_back(f);
    }
  }
  DV_ASSIGN(sql::Driver * d, DriverOf(*config_));
  // The record carries the builder's configuration, so one updated inside a transaction stays
  // bound to it until UnwrapConfig replaces that configuration.
  auto rec = type_->make();
  *type_->config(rec.get()) = config_;
  // The callback fills the record created above while the call runs. On failure the record is
  // dropped and only the error is returned.
  Status st = GraphUpdateOne(
      ctx, *d, spec, [&](const sql::Row& row) { return AssignRow(*type_, rec.get(), row); });
  if (!st.ok()) return UpdateError(e, st.error());
  mutation_->MarkDone();
  return Value::Record(e, std::move(rec));
}

}  // namespace dv::entity
