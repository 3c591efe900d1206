/*
 * Turns create mutations into inserts. A single Save fills defaults, passes the mutation through
 * the hooks, and in the innermost step checks it, describes the row as a CreateSpec and sends it.
 * The bulk Save nests the hook chains of its builders inside one another, so that the last one
 * reached sends all rows at once and the ids are handed out as the calls return.
 */
#include "entity/create.h"

#include <fmt/core.h>

#include "entity/errors.h"
#include "entity/hooks.h"
#include "entity/schema/entities.h"
#include "entity/schema/validate.h"

namespace dv::entity {

bool HeldEdge(const schema::Entity& e, const schema::Edge& edge) {
  return edge.column_owner == e.id;
}

Error WriteError(const Error& err) {
  if (IsConstraintViolation(err)) return ConstraintError(err);
  return err;
}

Status CheckFields(const Mutation& m, bool required) {
  const schema::Entity& e = m.Entity();
  for (std::size_t i = 0; i < e.fields.size(); ++i) {
    const schema::Field& f = e.fields[i];
    const auto& v = m.Get(i);
    if (!v) {
      // Absence is an error only when the caller asks for required fields; otherwise the field is
      // passed over without running its validators.
      if (required && f.Required()) {
        return ValidationError(f.name, Error(fmt::format("{}missing required field \"{}.{}\"",
                                                         kPrefix, e.name, f.name)));
      }
      continue;
    }
    // Stays OK for a field that is neither an enumeration nor has validators.
    Status st;
    if (f.kind == schema::Kind::kEnum) {
      st = schema::ValidateEnum(e, f, v->Text());
    } else if (f.HasValidators()) {
      st = schema::Validate(f, v->Text());
    }
    if (!st.ok()) {
      return ValidationError(
          f.name, st.error().Wrap(fmt::format("{}validator failed for field \"{}.{}\"", kPrefix,
                                              e.name, f.name)));
    }
  }
  return {};
}

namespace {

std::optional<FieldValue> DefaultValue(const schema::Entity& e, const schema::Field& f) {
  switch (f.def.kind) {
    case schema::DefaultKind::kNone:
      return std::nullopt;
    case schema::DefaultKind::kText:
      if (f.kind == schema::Kind::kEnum) {
        return FieldValue::Enum(e.package, f.enum_type, std::string(f.def.text));
      }
      return FieldValue::String(std::string(f.def.text));
    case schema::DefaultKind::kInt:
      // The value must carry the field's own integer kind, so the same declared default becomes an
      // Int or an Int64.
      return f.kind == schema::Kind::kInt ? FieldValue::Int(f.def.integer)
                                         : FieldValue::Int64(f.def.integer);
    case schema::DefaultKind::kBool:
      return FieldValue::Bool(f.def.boolean);
    case schema::DefaultKind::kNow:
      return FieldValue::Time(schema::Now());
  }
  return std::nullopt;
}

// Fills `rec` from the mutation and describes the insert.
CreateSpec MakeCreateSpec(const Config& config, const RecordType& type, const Mutation& m, void* rec) {
  const schema::Entity& e = *type.entity;
  *type.config(rec) = std::shared_ptr<const Config>(m.Config());
  CreateSpec spec;
  spec.schema = config.SchemaOf(e.id);
  spec.table = std::string(e.table);
  for (std::size_t i = 0; i < e.fields.size(); ++i) {
    const auto& v = m.Get(i);
    // An absent field is left out of both the record and the column list, so the insert does not
    // mention it.
    if (!v) continue;
    WriteField(type, rec, i, *v);
    spec.columns.emplace_back(std::string(e.fields[i].name), ArgOf(*v));
  }
  for (std::size_t k = 0; k < e.edges.size(); ++k) {
    const schema::Edge& edge = e.edges[k];
    const std::vector<std::int64_t> ids = m.EdgeIDs(k);
    if (ids.empty()) continue;
    // A file's download with id 7 adds the key column with value 7 to this insert; a download's
    // files 3 and 4 become one EdgeSpec with both ids, because the key lies in the files' table.
    if (HeldEdge(e, edge)) {
      spec.columns.emplace_back(std::string(edge.column), sql::Arg::Int(ids[0]));
      for (std::size_t c = 0; c < e.foreign_keys.size(); ++c) {
        // The record keeps the key as well, since loading this edge later reads it from there.
        if (e.foreign_keys[c] == edge.column) *type.foreign_key(rec, c) = ids[0];
      }
      continue;
    }
    const schema::Entity& holder = schema::Describe(edge.column_owner);
    spec.edges.push_back(EdgeSpec{edge.relation, config.SchemaOf(holder.id),
                                  std::string(holder.table), std::string(edge.column), ids});
  }
  return spec;
}

}  // namespace

CreateBuilder::CreateBuilder(ConfigPtr config, const RecordType& type)
    : CreateBuilder(config, type,
                    std::make_shared<entity::Mutation>(config, *type.entity, MutationOp::kOpCreate)) {}

// Copies the entity's hooks at construction. The list is read through config_, which is declared
// before hooks_ and therefore already set, while the parameter has been moved from.
CreateBuilder::CreateBuilder(ConfigPtr config, const RecordType& type, std::shared_ptr<entity::Mutation> m)
    : config_(std::move(config)),
      type_(&type),
      hooks_(config_->HooksOf(type.entity->id)),
      mutation_(std::move(m)) {}

void CreateBuilder::Defaults() {
  const schema::Entity& e = *type_->entity;
  for (std::size_t i = 0; i < e.fields.size(); ++i) {
    // A value already present wins, so running this a second time changes nothing.
    if (mutation_->Get(i)) continue;
    if (auto v = DefaultValue(e, e.fields[i])) mutation_->Set(i, std::move(*v));
  }
}

Status CreateBuilder::Check() const { return CheckFields(*mutation_, true); }

Result<Value> CreateBuilder::Save(const Context& ctx) {
  // Defaults come before the hooks so that hooks see them; the check for required fields runs
  // inside the chain, so a hook may still supply a missing one.
  Defaults();
  return WithHooks(
      ctx, [this](const Context& c) { return SqlSave(c); }, *mutation_, hooks_, Value::Tag::kRecord);
}

Result<Value> CreateBuilder::SqlSave(const Context& ctx) {
  DV_TRY(Check());
  DV_ASSIGN(sql::Driver * d, DriverOf(*config_));
  auto rec = type_->make();
  CreateSpec spec = MakeCreateSpec(*config_, *type_, *mutation_, rec.get());
  Status st = GraphCreate(ctx, *d, spec);
  if (!st.ok()) return WriteError(st.error());
  *type_->id(rec.get()) = spec.id;
  // Set only after the insert succeeded, so hooks can read the new id once the step they wrap has
  // returned.
  mutation_->SetID(spec.id);
  mutation_->MarkDone();
  return Value::Record(*type_->entity, std::move(rec));
}

CreateBulkBuilder::CreateBulkBuilder(ConfigPtr config, const RecordType& type,
                                     std::vector<CreateBuilder*> builders, std::optional<Error> err)
    : config_(std::move(config)),
      type_(&type),
      builders_(std::move(builders)),
      err_(std::move(err)) {}

Result<Value> CreateBulkBuilder::Save(const Context& ctx) {
  if (err_) return *err_;
  const std::size_t n = builders_.size();
  std::vector<std::shared_ptr<void>> records;
  records.reserve(n);
  for (std::size_t i = 0; i < n; ++i) records.push_back(type_->make());
  // Returns before chains[0] is called, which does not exist for an empty list.
  if (n == 0) return Value::Records(*type_->entity, std::move(records));
  DV_ASSIGN(sql::Driver * d, DriverOf(*config_));

  // Both vectors get their full size now because the closures below refer to their elements by
  // index and reference.
  std::vector<CreateSpec> specs(n);
  std::vector<MutationHandler> chains(n);
  // With three builders, chain 0 prepares row 0 and calls chain 1, which prepares row 1 and calls
  // chain 2; that one sends all three specs. Ids are then set for rows 2, 1 and 0 as the calls
  // return.
  for (std::size_t i = 0; i < n; ++i) {
    CreateBuilder& b = *builders_[i];
    b.Defaults();
    // Capturing locals by reference works because the chains run and are destroyed within this
    // Save; i is copied because the loop changes it.
    MutationHandler innermost = [&, i](const Context& c, Mutation& m) -> Result<Value> {
      CreateBuilder& bi = *builders_[i];
      DV_TRY(CheckMutation(bi.Mutation(), m));
      // A hook may pass on a mutation other than the builder's own, so its contents are taken over
      // before checking and describing the row.
      bi.Mutation().CopyFrom(m);
      DV_TRY(bi.Check());
      void* rec = records[i].get();
      specs[i] = MakeCreateSpec(*config_, *type_, bi.Mutation(), rec);
      if (i + 1 < n) {
        // A failure in any later row comes back through here, leaving this row without an id and
        // not marked done.
        DV_TRY(chains[i + 1](ctx, builders_[i + 1]->Mutation()));
      } else {
        Status st = GraphBatchCreate(c, *d, specs);
        if (!st.ok()) return WriteError(st.error());
      }
      *type_->id(rec) = specs[i].id;
      bi.Mutation().SetID(specs[i].id);
      bi.Mutation().MarkDone();
      return Value::Record(*type_->entity, records[i]);
    };
    // All chains are built before the first one runs, because each calls its successor; a hook
    // list that is refused therefore fails before anything is sent.
    DV_ASSIGN(chains[i], ChainHooks(std::move(innermost), b.Hooks()));
  }
  DV_TRY(chains[0](ctx, builders_[0]->Mutation()));
  // The list comes from the records made above; the values returned through the chains are not
  // used for it.
  return Value::Records(*type_->entity, std::move(records));
}

}  // namespace dv::entity
