/*
 * Predicts a run's counts without writing. Each batch is split in two: a key already seen is
 * judged in memory against its previous occurrence, and a key seen for the first time is looked up
 * through fetch and sorted by Classify. The writer is there only to complete the lane that fetch
 * receives.
 */
#include "sync/dry_run.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "database/pinned.h"
#include "sync/writer.h"

namespace dv::sync {

Result<Stats> DryRun(const Context& ctx, database::Pool pool, const RunSpec& spec,
                     const RecordSet& set, Stats stats,
                     std::chrono::steady_clock::time_point start) {
  const TableSql& table = *spec.table;
  database::PinnedSession session(pool);  // never pinned: each statement takes a free connection
  TableWriter writer(table, session, set, false);
  Lane lane{&session, &writer};
  const FetchRows fetch = spec.fetch ? spec.fetch : FetchByKeys();
  // A batch size of 0 would keep the loop below from advancing.
  const std::size_t batch = std::max<std::size_t>(spec.batch_size, 1);
  // The last occurrence of each key seen so far.
  std::unordered_map<std::string_view, std::size_t> seen;
  // The map's keys are views, so the texts behind set.Key must stay valid until the loop ends.
  seen.reserve(set.size());
  for (std::size_t from = 0; from < set.size(); from += batch) {
    const std::size_t to = std::min(from + batch, set.size());
    std::vector<std::size_t> first;
    for (std::size_t i = from; i < to; ++i) {
      auto [it, added] = seen.try_emplace(set.Key(i), i);
      if (added) {
        first.push_back(i);
        continue;
      }
      (set.Hash(it->second) == set.Hash(i) ? stats.unchanged : stats.updated) += 1;
      // The next repeat is compared with this one: hashes A, B, B for one key send the first to
      // the lookup, then count one updated and one unchanged.
      it->second = i;
    }
    if (first.empty()) continue;
    auto existing = fetch(ctx, lane, first);
    if (!existing.ok()) {
      return std::move(existing).error().Wrap("fetching existing records").Wrap("processing batch");
    }
    const Classified c = Classify(set, first, *existing, table.Desc().deleted);
    stats.inserted += static_cast<std::int64_t>(c.fresh.size() + c.revive.size());
    stats.updated += static_cast<std::int64_t>(c.changed.size() + c.adopt.size());
    stats.unchanged += c.unchanged;
  }
  stats.processing_time = std::chrono::steady_clock::now() - start;
  return stats;
}

}  // namespace dv::sync
