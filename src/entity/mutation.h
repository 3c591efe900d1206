// A mutation: the record of one pending write on one entity. The operation kind, the row meant
// (when one is), the new value of every field the caller set, amounts to add to numeric fields,
// elements to append to JSON list fields, optional fields to set to NULL, edge ids to attach,
// detach or clear, and the conditions that select the rows.
//
// One class serves all entities: the entity's declaration (schema::Entity) says which fields
// and edges exist and of which type, so "a mutation of another entity" is a check of the
// declaration, and a value of the wrong type is refused by name ("unexpected type int64 for
// field page_count"). The typed operations of each entity (SetOrgNr, AddPageCount, OldOrgNr,
// ...) are thin generated shells over the operations by field position below; hooks use the
// operations by name (Fields, SetField, AddField, ClearField, ...).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "entity/config.h"
#include "entity/schema/descriptor.h"
#include "entity/sql/builder.h"
#include "entity/value.h"

namespace dv::entity {

class Client;
class Tx;
struct RecordType;

// The kinds of writes, as bits.
enum class MutationOp : std::uint32_t {
  kOpCreate = 1,
  kOpUpdate = 2,
  kOpUpdateOne = 4,
  kOpDelete = 8,
  kOpDeleteOne = 16,
};
constexpr MutationOp operator|(MutationOp a, MutationOp b) {
  return static_cast<MutationOp>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));
}
// Whether op is one of the kinds in `kinds`.
constexpr bool Is(MutationOp op, MutationOp kinds) {
  return (static_cast<std::uint32_t>(op) & static_cast<std::uint32_t>(kinds)) != 0;
}
// "OpCreate", ...; any other value "Op(<decimal>)".
std::string OpString(MutationOp op);

// A condition on an entity's rows: adds itself to the statement being built.
using Predicate = std::function<void(sql::Selector&)>;

class Mutation {
 public:
  Mutation(ConfigPtr config, const schema::Entity& entity, MutationOp op);

  // Options of construction. WithID: the row with that id, its stored values read on first
  // demand (once). WithRecord: the row of that record, whose values are the old values.
  void WithID(std::int64_t id);
  void WithRecord(const RecordType& type, std::shared_ptr<void> record);

  const schema::Entity& Entity() const noexcept { return *entity_; }
  const ConfigPtr& Config() const noexcept { return config_; }
  // The name of the mutation's type, as "%T" prints it: "BvArsredovisningFileMutation".
  std::string TypeName() const;

  MutationOp Op() const noexcept { return op_; }
  void SetOp(MutationOp op) noexcept { op_ = op; }
  // The entity's type name: "BvArsredovisningFile".
  std::string_view Type() const noexcept { return entity_->name; }
  std::optional<std::int64_t> ID() const noexcept { return id_; }
  void SetID(std::int64_t id) noexcept { id_ = id; }
  // The ids of the rows meant: the id of a one-row mutation, else those its predicates match
  // (read from the database); "IDs is not allowed on kOpCreate operations" for a create.
  Result<std::vector<std::int64_t>> IDs(const Context& ctx);

  // Fields by their position in the declaration.
  void Set(std::size_t i, FieldValue v);
  const std::optional<FieldValue>& Get(std::size_t i) const { return values_[i]; }
  void Add(std::size_t i, const FieldValue& amount);
  const std::optional<FieldValue>& Added(std::size_t i) const { return adds_[i]; }
  void Clear(std::size_t i);
  bool Cleared(std::size_t i) const { return cleared_[i]; }
  void Append(std::size_t i, const FieldValue& elements);
  // The elements to append, or nullopt when there are none.
  std::optional<FieldValue> Appended(std::size_t i) const;
  void Reset(std::size_t i);
  // The stored value before this write, for Old<Field>: only for kOpUpdateOne with an id; a
  // nillable field without value gives nullopt. `reader` names the typed reader in messages
  // ("OldOrgNr").
  Result<std::optional<FieldValue>> Old(const Context& ctx, std::size_t i, std::string_view reader);

  // Fields by name (the generic interface that hooks use).
  std::vector<std::string_view> Fields() const;
  std::optional<FieldValue> Field(std::string_view name) const;
  Result<std::optional<FieldValue>> OldField(const Context& ctx, std::string_view name);
  Status SetField(std::string_view name, FieldValue v);
  std::vector<std::string_view> AddedFields() const;
  std::optional<FieldValue> AddedField(std::string_view name) const;
  Status AddField(std::string_view name, const FieldValue& v);
  std::vector<std::string_view> ClearedFields() const;
  bool FieldCleared(std::string_view name) const;
  Status ClearField(std::string_view name);
  Status ResetField(std::string_view name);

  // Edges by their position in the declaration. A unique edge has one id; a non-unique edge
  // sets of added and removed ids.
  void SetEdgeID(std::size_t e, std::int64_t id);
  std::optional<std::int64_t> EdgeID(std::size_t e) const { return edges_[e].id; }
  void AddEdgeIDs(std::size_t e, const std::vector<std::int64_t>& ids);
  void RemoveEdgeIDs(std::size_t e, const std::vector<std::int64_t>& ids);
  std::vector<std::int64_t> EdgeIDs(std::size_t e) const;
  std::vector<std::int64_t> RemovedEdgeIDs(std::size_t e) const;
  void ClearEdgeAt(std::size_t e) { edges_[e].cleared = true; }
  bool EdgeClearedAt(std::size_t e) const { return edges_[e].cleared; }
  void ResetEdgeAt(std::size_t e);

  // Edges by name.
  std::vector<std::string_view> AddedEdges() const;
  std::vector<std::int64_t> AddedIDs(std::string_view edge) const;
  std::vector<std::string_view> RemovedEdges() const;
  std::vector<std::int64_t> RemovedIDs(std::string_view edge) const;
  std::vector<std::string_view> ClearedEdges() const;
  bool EdgeCleared(std::string_view edge) const;
  Status ClearEdge(std::string_view edge);
  Status ResetEdge(std::string_view edge);

  void Where(Predicate p) { predicates_.push_back(std::move(p)); }
  // A selector condition as a predicate.
  void WhereP(sql::P p);
  const std::vector<Predicate>& Predicates() const noexcept { return predicates_; }

  bool Done() const noexcept { return done_; }
  void MarkDone() noexcept { done_ = true; }

  // Takes over the content of another mutation of the same entity (a hook may hand down a
  // different mutation object).
  void CopyFrom(const Mutation& o);

  // An entity client over the mutation's configuration (inside a transaction: in it).
  entity::Client Client() const;
  // The transaction the mutation runs in: "entity: mutation is not running in a transaction"
  // when it runs in none.
  Result<entity::Tx> Tx() const;

 private:
  struct EdgeSlot {
    std::optional<std::int64_t> id;
    bool cleared = false;
    std::optional<std::set<std::int64_t>> added;
    std::optional<std::set<std::int64_t>> removed;
  };
  // Loads the stored row once; later calls get the same record or error.
  struct OldValues {
    std::mutex mu;
    bool queries = false;  // reads the database (refused once the write is done)
    bool loaded = false;
    Result<std::shared_ptr<void>> result = std::shared_ptr<void>();
    std::function<Result<std::shared_ptr<void>>(const Context&)> load;
  };

  int FieldIndex(std::string_view name) const { return entity_->FieldIndex(name); }
  int EdgeIndex(std::string_view name) const;
  bool Numeric(std::size_t i) const;
  bool JsonList(std::size_t i) const;
  Result<std::shared_ptr<void>> OldRecord(const Context& ctx);

  ConfigPtr config_;
  const schema::Entity* entity_;
  MutationOp op_;
  std::optional<std::int64_t> id_;
  std::vector<std::optional<FieldValue>> values_;
  std::vector<std::optional<FieldValue>> adds_;
  std::vector<std::optional<FieldValue>> appends_;
  std::vector<bool> cleared_;
  std::vector<EdgeSlot> edges_;
  bool done_ = false;
  std::shared_ptr<OldValues> old_;
  std::vector<Predicate> predicates_;
};

// What hooks receive: the mutation of any entity.
using EntityMutation = Mutation;

}  // namespace dv::entity
