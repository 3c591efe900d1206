#include "entity/mutation.h"

#include <fmt/core.h>

#include "entity/record.h"

namespace dv::entity {

std::string OpString(MutationOp op) {
  switch (op) {
    case MutationOp::kOpCreate:
      return "OpCreate";
    case MutationOp::kOpUpdate:
      return "OpUpdate";
    case MutationOp::kOpUpdateOne:
      return "OpUpdateOne";
    case MutationOp::kOpDelete:
      return "OpDelete";
    case MutationOp::kOpDeleteOne:
      return "OpDeleteOne";
  }
  return fmt::format("Op({})", static_cast<std::uint32_t>(op));
}

Mutation::Mutation(ConfigPtr config, const schema::Entity& entity, MutationOp op)
    : config_(std::move(config)),
      entity_(&entity),
      op_(op),
      values_(entity.fields.size()),
      adds_(entity.fields.size()),
      appends_(entity.fields.size()),
      cleared_(entity.fields.size(), false),
      edges_(entity.edges.size()) {}

void Mutation::WithRecord(const RecordType& type, std::shared_ptr<void> record) {
  id_ = *type.id(record.get());
  old_ = std::make_shared<OldValues>();
  old_->load = [record](const Context&) -> Result<std::shared_ptr<void>> { return record; };
}

std::string Mutation::TypeName() const { return std::string(entity_->name) + "Mutation"; }

bool Mutation::Numeric(std::size_t i) const {
  const auto k = entity_->fields[i].kind;
  return k == schema::Kind::kInt || k == schema::Kind::kInt64 || k == schema::Kind::kFloat64;
}

bool Mutation::JsonList(std::size_t i) const {
  const auto& f = entity_->fields[i];
  return f.kind == schema::Kind::kJSON && f.json != schema::JSONType::kMap;
}

int Mutation::EdgeIndex(std::string_view name) const {
  for (std::size_t e = 0; e < entity_->edges.size(); ++e) {
    if (entity_->edges[e].name == name) return static_cast<int>(e);
  }
  return -1;
}

void Mutation::Set(std::size_t i, FieldValue v) {
  values_[i] = std::move(v);
  adds_[i].reset();
  appends_[i].reset();
}

void Mutation::Add(std::size_t i, const FieldValue& amount) {
  adds_[i] = adds_[i] ? adds_[i]->Plus(amount) : amount;
}

void Mutation::Clear(std::size_t i) {
  values_[i].reset();
  adds_[i].reset();
  appends_[i].reset();
  cleared_[i] = true;
}

void Mutation::Append(std::size_t i, const FieldValue& elements) {
  appends_[i] = appends_[i] ? appends_[i]->Concat(elements) : elements;
}

std::optional<FieldValue> Mutation::Appended(std::size_t i) const {
  if (!appends_[i] || appends_[i]->EmptyList()) return std::nullopt;
  return appends_[i];
}

void Mutation::Reset(std::size_t i) {
  values_[i].reset();
  adds_[i].reset();
  appends_[i].reset();
  cleared_[i] = false;
}

Result<std::optional<FieldValue>> Mutation::Old(const Context& ctx, std::size_t i,
                                                std::string_view reader) {
  if (op_ != MutationOp::kOpUpdateOne) {
    return Errorf("{} is only allowed on UpdateOne operations", reader);
  }
  if (!id_ || !old_) return Errorf("{} requires an ID field in the mutation", reader);
  auto rec = OldRecord(ctx);
  if (!rec.ok()) return rec.error().Wrap(fmt::format("querying old value for {}", reader));
  return ReadField(RecordTypeOf(entity_->id), rec->get(), i);
}

Result<std::shared_ptr<void>> Mutation::OldRecord(const Context& ctx) {
  std::lock_guard<std::mutex> lock(old_->mu);
  if (!old_->loaded) {
    if (old_->queries && done_) {
      old_->result = MakeError("querying old values post mutation is not allowed");
    } else {
      old_->result = old_->load(ctx);
    }
    old_->loaded = true;
  }
  return old_->result;
}

std::vector<std::string_view> Mutation::Fields() const {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < values_.size(); ++i) {
    if (values_[i]) out.push_back(entity_->fields[i].name);
  }
  return out;
}

std::optional<FieldValue> Mutation::Field(std::string_view name) const {
  const int i = FieldIndex(name);
  if (i < 0) return std::nullopt;
  return values_[static_cast<std::size_t>(i)];
}

Result<std::optional<FieldValue>> Mutation::OldField(const Context& ctx, std::string_view name) {
  const int i = FieldIndex(name);
  if (i < 0) return Errorf("unknown {} field {}", entity_->name, name);
  const auto idx = static_cast<std::size_t>(i);
  return Old(ctx, idx, "Old" + std::string(entity_->fields[idx].member));
}

Status Mutation::SetField(std::string_view name, FieldValue v) {
  const int i = FieldIndex(name);
  if (i < 0) return Errorf("unknown {} field {}", entity_->name, name);
  const auto idx = static_cast<std::size_t>(i);
  if (!v.Fits(*entity_, entity_->fields[idx])) {
    return Errorf("unexpected type {} for field {}", v.TypeName(), name);
  }
  Set(idx, std::move(v));
  return {};
}

std::vector<std::string_view> Mutation::AddedFields() const {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < adds_.size(); ++i) {
    if (adds_[i]) out.push_back(entity_->fields[i].name);
  }
  return out;
}

std::optional<FieldValue> Mutation::AddedField(std::string_view name) const {
  const int i = FieldIndex(name);
  if (i < 0 || !Numeric(static_cast<std::size_t>(i))) return std::nullopt;
  return adds_[static_cast<std::size_t>(i)];
}

Status Mutation::AddField(std::string_view name, const FieldValue& v) {
  const int i = FieldIndex(name);
  if (i < 0 || !Numeric(static_cast<std::size_t>(i))) {
    return Errorf("unknown {} numeric field {}", entity_->name, name);
  }
  const auto idx = static_cast<std::size_t>(i);
  if (!v.Fits(*entity_, entity_->fields[idx])) {
    return Errorf("unexpected type {} for field {}", v.TypeName(), name);
  }
  Add(idx, v);
  return {};
}

std::vector<std::string_view> Mutation::ClearedFields() const {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < cleared_.size(); ++i) {
    if (cleared_[i]) out.push_back(entity_->fields[i].name);
  }
  return out;
}

bool Mutation::FieldCleared(std::string_view name) const {
  const int i = FieldIndex(name);
  return i >= 0 && cleared_[static_cast<std::size_t>(i)];
}

Status Mutation::ClearField(std::string_view name) {
  const int i = FieldIndex(name);
  if (i < 0 || !entity_->fields[static_cast<std::size_t>(i)].Optional()) {
    return Errorf("unknown {} nullable field {}", entity_->name, name);
  }
  Clear(static_cast<std::size_t>(i));
  return {};
}

Status Mutation::ResetField(std::string_view name) {
  const int i = FieldIndex(name);
  if (i < 0) return Errorf("unknown {} field {}", entity_->name, name);
  Reset(static_cast<std::size_t>(i));
  return {};
}

void Mutation::SetEdgeID(std::size_t e, std::int64_t id) { edges_[e].id = id; }

void Mutation::AddEdgeIDs(std::size_t e, const std::vector<std::int64_t>& ids) {
  auto& slot = edges_[e];
  if (!slot.added) slot.added.emplace();
  slot.added->insert(ids.begin(), ids.end());
}

void Mutation::RemoveEdgeIDs(std::size_t e, const std::vector<std::int64_t>& ids) {
  auto& slot = edges_[e];
  if (!slot.removed) slot.removed.emplace();
  for (std::int64_t id : ids) {
    if (slot.added) slot.added->erase(id);
    slot.removed->insert(id);
  }
}

std::vector<std::int64_t> Mutation::EdgeIDs(std::size_t e) const {
  const auto& slot = edges_[e];
  if (entity_->edges[e].unique) {
    if (slot.id) return {*slot.id};
    return {};
  }
  if (!slot.added) return {};
  return {slot.added->begin(), slot.added->end()};
}

std::vector<std::int64_t> Mutation::RemovedEdgeIDs(std::size_t e) const {
  const auto& slot = edges_[e];
  if (!slot.removed) return {};
  return {slot.removed->begin(), slot.removed->end()};
}

void Mutation::ResetEdgeAt(std::size_t e) { edges_[e] = EdgeSlot{}; }

std::vector<std::string_view> Mutation::AddedEdges() const {
  std::vector<std::string_view> out;
  for (std::size_t e = 0; e < edges_.size(); ++e) {
    const bool added =
        entity_->edges[e].unique ? edges_[e].id.has_value() : edges_[e].added.has_value();
    if (added) out.push_back(entity_->edges[e].name);
  }
  return out;
}

std::vector<std::int64_t> Mutation::AddedIDs(std::string_view edge) const {
  const int e = EdgeIndex(edge);
  if (e < 0) return {};
  return EdgeIDs(static_cast<std::size_t>(e));
}

std::vector<std::string_view> Mutation::RemovedEdges() const {
  std::vector<std::string_view> out;
  for (std::size_t e = 0; e < edges_.size(); ++e) {
    if (!entity_->edges[e].unique && edges_[e].removed) out.push_back(entity_->edges[e].name);
  }
  return out;
}

std::vector<std::int64_t> Mutation::RemovedIDs(std::string_view edge) const {
  const int e = EdgeIndex(edge);
  if (e < 0 || entity_->edges[static_cast<std::size_t>(e)].unique) return {};
  return RemovedEdgeIDs(static_cast<std::size_t>(e));
}

std::vector<std::string_view> Mutation::ClearedEdges() const {
  std::vector<std::string_view> out;
  for (std::size_t e = 0; e < edges_.size(); ++e) {
    if (edges_[e].cleared) out.push_back(entity_->edges[e].name);
  }
  return out;
}

bool Mutation::EdgeCleared(std::string_view edge) const {
  const int e = EdgeIndex(edge);
  return e >= 0 && edges_[static_cast<std::size_t>(e)].cleared;
}

Status Mutation::ClearEdge(std::string_view edge) {
  const int e = EdgeIndex(edge);
  if (e < 0 || !entity_->edges[static_cast<std::size_t>(e)].unique) {
    return Errorf("unknown {} unique edge {}", entity_->name, edge);
  }
  ClearEdgeAt(static_cast<std::size_t>(e));
  return {};
}

Status Mutation::ResetEdge(std::string_view edge) {
  const int e = EdgeIndex(edge);
  if (e < 0) return Errorf("unknown {} edge {}", entity_->name, edge);
  ResetEdgeAt(static_cast<std::size_t>(e));
  return {};
}

void Mutation::WhereP(sql::P p) {
  predicates_.push_back([p = std::move(p)](sql::Selector& s) { s.Where(p); });
}

void Mutation::CopyFrom(const Mutation& o) {
  if (&o == this) return;
  *this = o;
}

}  // namespace dv::entity
