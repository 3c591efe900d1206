// What every select builder and group-by builder shares: the query it reads through, the
// aggregate expressions added to it, the scan into a list, and the helpers that read one
// column as a list of plain values (Strings, Ints, Float64s, Bools) or as the one value that
// a query for exactly one gives (String, Int, Float64, Bool).
//
// The helpers' own messages carry the layer's prefix: a list helper refuses a selection of more
// than one field before any statement ("entity: Strings is not achievable when selecting more
// than 1 field"); a single-value helper fails with the entity's NotFoundError for no row and
// "entity: Strings returned 3 results when one was expected" for several. Scan errors pass
// unchanged.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "entity/query.h"
#include "entity/scan.h"

namespace dv::entity {

class Selection {
 public:
  // Over the query (shared: fields selected on it later count); `group` for a group-by.
  Selection(std::shared_ptr<QueryBuilder> q, bool group) : q_(std::move(q)), group_(group) {}

  QueryBuilder& Query() const noexcept { return *q_; }
  void Aggregate(const std::vector<AggregateFunc>& fns) {
    fns_.insert(fns_.end(), fns.begin(), fns.end());
  }
  // Reads every row into the target; the statement is built anew for every scan.
  Status Scan(const Context& ctx, ScanTarget& dest) const;

  Result<std::vector<std::string>> Strings(const Context& ctx) const;
  Result<std::vector<std::int64_t>> Ints(const Context& ctx) const;
  Result<std::vector<double>> Float64s(const Context& ctx) const;
  Result<std::vector<bool>> Bools(const Context& ctx) const;
  Result<std::string> String(const Context& ctx) const;
  Result<std::int64_t> Int(const Context& ctx) const;
  Result<double> Float64(const Context& ctx) const;
  Result<bool> Bool(const Context& ctx) const;

 private:
  template <class T>
  Result<std::vector<T>> List(const Context& ctx, std::string_view name) const;
  template <class T>
  Result<T> One(const Context& ctx, std::string_view name) const;

  std::shared_ptr<QueryBuilder> q_;
  std::vector<AggregateFunc> fns_;
  bool group_;
};

}  // namespace dv::entity
