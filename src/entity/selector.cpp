/*
 * Runs the shared query and collects its rows, either into a caller's target or as plain values.
 * Each typed helper passes its type and a name for messages to List, or to One, which builds on
 * List and insists on a single value.
 */
#include "entity/selector.h"

#include <fmt/core.h>

#include "entity/errors.h"

namespace dv::entity {

Status Selection::Scan(const Context& ctx, ScanTarget& dest) const {
  // The aggregates gathered so far go along in both cases; group_, fixed at construction, decides
  // which statement is built.
  return group_ ? q_->GroupByScan(ctx, fns_, dest) : q_->SelectScan(ctx, fns_, dest);
}

template <class T>
Result<std::vector<T>> Selection::List(const Context& ctx, std::string_view name) const {
  // An empty selection is not refused: the statement then reads every column, and the scan
  // tells what does not fit.
  if (q_->Ctx().fields.size() > 1) {
    // Only the query's fields are counted, not the aggregates in fns_, so one field plus an
    // aggregate gets past this check and on to the scan.
    return MakeError(
        Prefixed(fmt::format("{} is not achievable when selecting more than 1 field", name)));
  }
  std::vector<T> out;
  ValuesTarget dest(out);
  DV_TRY(Scan(ctx, dest));
  return out;
}

template <class T>
Result<T> Selection::One(const Context& ctx, std::string_view name) const {
  // Reads the whole result before counting, so a query matching many rows fetches them all just to
  // fail.
  DV_ASSIGN(std::vector<T> values, List<T>(ctx, name));
  switch (values.size()) {
    case 1:
      // For bool, values[0] is a vector<bool> proxy object; T(...) turns it into a plain value.
      return T(values[0]);
    case 0:
      return NotFoundError(q_->Entity().label);
    default:
      return MakeError(Prefixed(
          fmt::format("{} returned {} results when one was expected", name, values.size())));
  }
}

Result<std::vector<std::string>> Selection::Strings(const Context& ctx) const {
  return List<std::string>(ctx, "Strings");
}
Result<std::vector<std::int64_t>> Selection::Ints(const Context& ctx) const {
  return List<std::int64_t>(ctx, "Ints");
}
Result<std::vector<double>> Selection::Float64s(const Context& ctx) const {
  return List<double>(ctx, "Float64s");
}
Result<std::vector<bool>> Selection::Bools(const Context& ctx) const {
  return List<bool>(ctx, "Bools");
}
Result<std::string> Selection::String(const Context& ctx) const {
  // Passes the list helper's name, since One and List both put it in their messages.
  return One<std::string>(ctx, "Strings");
}
Result<std::int64_t> Selection::Int(const Context& ctx) const {
  return One<std::int64_t>(ctx, "Ints");
}
Result<double> Selection::Float64(const Context& ctx) const { return One<double>(ctx, "Float64s"); }
Result<bool> Selection::Bool(const Context& ctx) const { return One<bool>(ctx, "Bools"); }

}  // namespace dv::entity
