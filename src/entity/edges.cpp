// The query builder along the entity's edges: eager loading of neighbours into the records of
// a list, and traversals to the neighbours of a query's rows or of one record.
//
// An edge's foreign-key column lies either in this entity's table (download of a file, file of
// a parsed row) or in the target's table (files of a download, parsed row of a file). Loading
// costs one statement per edge whatever the number of records: all keys go into one IN list
// and the neighbours are matched back through maps keyed by id.
#include <map>

#include <fmt/core.h>

#include "entity/create.h"
#include "entity/errors.h"
#include "entity/predicate.h"
#include "entity/query.h"
#include "entity/schema/entities.h"

namespace dv::entity {
namespace {

// The alias of a traversal's derived table.
constexpr std::string_view kFrom = "t1";

// The position of a foreign-key column among the entity's own.
std::size_t ForeignKeyIndex(const schema::Entity& e, std::string_view column) {
  for (std::size_t c = 0; c < e.foreign_keys.size(); ++c) {
    if (e.foreign_keys[c] == column) return c;
  }
  return e.foreign_keys.size();
}

// The rows of the edge's target that the rows of `from` (a selection of the source table,
// whose columns are replaced) point to: joined on the target's id when the source table holds
// the key, on the target's key column otherwise.
sql::Selector NeighborSelection(const Config& config, const schema::Entity& source,
                                 const schema::Edge& edge, sql::Selector from) {
  const schema::Entity& target = schema::Describe(edge.target);
  sql::Selector out(config.SchemaOf(target.id), std::string(target.table));
  if (HeldEdge(source, edge)) {
    from.Select({from.C(edge.column)});
    out.JoinDerived(std::move(from), std::string(kFrom),
                    sql::ColumnsEQ(out.C("id"), sql::Selector::Alias(kFrom, edge.column)));
  } else {
    from.Select({from.C("id")});
    out.JoinDerived(std::move(from), std::string(kFrom),
                    sql::ColumnsEQ(out.C(edge.column), sql::Selector::Alias(kFrom, "id")));
  }
  return out;
}

}  // namespace

QueryBuilder QueryBuilder::EagerQuery(std::size_t k) const {
  // The request stays as the caller made it: each run adds its keys to a copy, so that a query
  // run again loads the neighbours of the rows it finds then.
  QueryBuilder q = with_[k]->Clone();
  // It runs as part of this query's operation.
  q.ctx_.op = ctx_.op;
  return q;
}

Status QueryBuilder::LoadEdge(const Context& ctx, std::size_t k,
                              const std::vector<std::shared_ptr<void>>& recs) {
  if (HeldEdge(Entity(), Entity().edges[k])) return LoadHeldEdge(ctx, k, recs);
  return LoadOtherEdge(ctx, k, recs);
}

// The key is a column of this entity's table: the neighbours are the target rows with those ids.
Status QueryBuilder::LoadHeldEdge(const Context& ctx, std::size_t k,
                                  const std::vector<std::shared_ptr<void>>& recs) {
  const schema::Edge& edge = Entity().edges[k];
  const std::size_t c = ForeignKeyIndex(Entity(), edge.column);
  std::vector<std::int64_t> keys;
  std::map<std::int64_t, std::vector<void*>> holders;
  for (const auto& rec : recs) {
    const auto& fk = *type_->foreign_key(rec.get(), c);
    if (!fk) continue;
    auto& list = holders[*fk];
    if (list.empty()) keys.push_back(*fk);
    list.push_back(rec.get());
  }
  if (keys.empty()) return {};
  QueryBuilder q = EagerQuery(k);
  q.Where([keys](sql::Selector& s) { s.Where(sql::In(s.C("id"), IntArgs(keys))); });
  DV_ASSIGN(Value found, q.RunAll(ctx));
  const RecordType& target = q.Type();
  for (const auto& n : found.Records()) {
    const std::int64_t id = *target.id(n.get());
    auto it = holders.find(id);
    if (it == holders.end()) {
      return Errorf("unexpected foreign-key \"{}\" returned {}", edge.column, id);
    }
    for (void* rec : it->second) type_->edge_add(rec, k, n);
  }
  return {};
}

// The key is a column of the target's table: the neighbours are the target rows that point to
// the records.
Status QueryBuilder::LoadOtherEdge(const Context& ctx, std::size_t k,
                                   const std::vector<std::shared_ptr<void>>& recs) {
  const schema::Edge& edge = Entity().edges[k];
  std::vector<std::int64_t> ids;
  std::map<std::int64_t, void*> by_id;
  ids.reserve(recs.size());
  for (const auto& rec : recs) {
    const std::int64_t id = *type_->id(rec.get());
    ids.push_back(id);
    by_id[id] = rec.get();
  }
  QueryBuilder q = EagerQuery(k);
  q.WithFKs(true);
  q.Where([ids, column = std::string(edge.column)](sql::Selector& s) {
    s.Where(sql::In(s.C(column), IntArgs(ids)));
  });
  DV_ASSIGN(Value found, q.RunAll(ctx));
  const RecordType& target = q.Type();
  const std::size_t c = ForeignKeyIndex(*target.entity, edge.column);
  for (const auto& n : found.Records()) {
    const std::int64_t id = *target.id(n.get());
    const auto& fk = *target.foreign_key(n.get(), c);
    if (!fk) return Errorf("foreign-key \"{}\" is nil for node {}", edge.column, id);
    auto it = by_id.find(*fk);
    if (it == by_id.end()) {
      return Errorf("unexpected referenced foreign-key \"{}\" returned {} for node {}", edge.column,
                    *fk, id);
    }
    type_->edge_add(it->second, k, n);
  }
  return {};
}

QueryBuilder QueryBuilder::Traverse(const std::shared_ptr<QueryBuilder>& from, std::size_t k) {
  QueryBuilder to = from->EdgeQuery(k);
  to.path_ = [from, k, config = to.config_](const Context& ctx) -> Result<sql::Selector> {
    DV_TRY(from->Prepare(ctx));
    return NeighborSelection(*config, from->Entity(), from->Entity().edges[k],
                              from->SelectSelector());
  };
  return to;
}

QueryBuilder QueryBuilder::Neighbors(ConfigPtr config, const RecordType& type, const void* record,
                                     std::size_t k) {
  const schema::Entity& source = *type.entity;
  const schema::Edge& edge = source.edges[k];
  QueryBuilder to(config, RecordTypeOf(edge.target));
  // What the path needs of the record, read now: the record may not outlive the query.
  void* rec = const_cast<void*>(record);
  const std::int64_t id = *type.id(rec);
  ConfigPtr own = *type.config(rec);
  to.path_ = [&source, &edge, id,
              own = own ? own : config](const Context&) -> Result<sql::Selector> {
    const schema::Entity& target = schema::Describe(edge.target);
    if (HeldEdge(source, edge)) {
      sql::Selector from(own->SchemaOf(source.id), std::string(source.table));
      from.Where(sql::EQ(from.C("id"), sql::Arg::Int(id)));
      return NeighborSelection(*own, source, edge, std::move(from));
    }
    // The target rows hold the key: no join needed.
    sql::Selector out(own->SchemaOf(target.id), std::string(target.table));
    out.Where(sql::EQ(out.C(edge.column), sql::Arg::Int(id)));
    return out;
  };
  return to;
}

}  // namespace dv::entity
