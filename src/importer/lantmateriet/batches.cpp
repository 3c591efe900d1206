/*
 * Cuts the record positions into consecutive ranges and turns each into inserts, updates and
 * counts. run passes one range at a time to processBatch, which fetches the stored rows,
 * classifies the records against them and calls the writer. The counts join the caller's stats
 * after each batch, so they survive a later failure.
 */
#include "importer/lantmateriet/batches.h"

#include <algorithm>

namespace dv::importer::lantmateriet {

Result<Stats> BatchRunner::processBatch(const Context& ctx, const std::vector<std::size_t>& at) {
  Stats out;
  auto [first, again] = splitRepeats(set_, at);
  DV_ASSIGN_WRAP(const ExistingMap existing, fetch_(ctx, first), "fetching existing records");
  const Classified c = classify(set_, first, existing, revive_);
  out.Unchanged = c.unchanged;
  if (!c.fresh.empty() || !c.revive.empty()) {
    DV_TRY_WRAP(writer_.insert(ctx, c), "bulk insert");
    out.Inserted = static_cast<std::int64_t>(c.fresh.size() + c.revive.size());
  }
  if (!c.changed.empty()) {
    DV_TRY_WRAP(writer_.update(ctx, c), "bulk update");
    out.Updated = static_cast<std::int64_t>(c.changed.size());
  }
  // Repeats wait until the first occurrences are written, so the fetch inside this call finds the
  // rows just stored.
  if (!again.empty()) {
    DV_ASSIGN(const Stats more, processBatch(ctx, again));
    out.Inserted += more.Inserted;
    out.Updated += more.Updated;
    out.Unchanged += more.Unchanged;
  }
  return out;
}

Status BatchRunner::run(const Context& ctx, std::size_t batchSize, std::int64_t every,
                        std::int64_t total, const StepLog& verbose, Stats& stats) {
  const std::size_t n = set_.size();
  std::vector<std::size_t> at;
  // batchSize must be above zero, or start never advances.
  for (std::size_t start = 0; start < n; start += batchSize) {
    const std::size_t end = std::min(start + batchSize, n);
    at.clear();
    for (std::size_t i = start; i < end; ++i) at.push_back(i);
    auto r = processBatch(ctx, at);
    if (!r.ok()) return std::move(r).error().wrap("processing batch");
    stats.Inserted += r->Inserted;
    stats.Updated += r->Updated;
    stats.Unchanged += r->Unchanged;
    stats.Errors += r->Errors;
    // With 1200 records, batches of 500 and every at 1000, end is 500, 1000 and 1200, and only
    // 1000 is logged.
    if (static_cast<std::int64_t>(end) % every == 0) {
      verbose("Progress: {}/{} records\n", end, total);
    }
  }
  return {};
}

}  // namespace dv::importer::lantmateriet
