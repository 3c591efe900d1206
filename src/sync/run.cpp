#include "sync/run.h"

#include <algorithm>
#include <memory>
#include <string_view>
#include <thread>
#include <unordered_set>

#include <fmt/format.h>

#include "common/text.h"

namespace dv::sync {
namespace {

// Drops (or re-creates) the fast mode's indexes on the lane; a failure is told, never fatal.
void ChangeIndexes(const Context& ctx, const TableSql& table, Lane& lane, const Notes& notes,
                   bool creating) {
  const auto& indexes = table.Desc().fast.indexes;
  const auto drops = table.DropIndexes();
  for (std::size_t i = 0; i < indexes.size(); ++i) {
    auto r = lane.db->Ex().Exec(ctx, creating ? std::string(indexes[i].create) : drops[i]);
    if (!r.ok() && notes.index_failed) notes.index_failed(indexes[i].name, r.error(), creating);
  }
}

// The texts the run locks are named by: the table, and the table with a scope.
std::string LockKey(const TableSql& table, const std::string* scope) {
  std::string key = "dorvelanth sync " + table.Table().Quoted();
  if (scope != nullptr) {
    key += '\x1f';
    key += *scope;
  }
  return key;
}

// Takes one lock, telling waiting the first time this run has to wait.
Status TakeLock(const Context& ctx, database::PinnedSession& db, const std::string& key,
                bool shared, const std::function<void()>& wait) {
  DV_ASSIGN(const bool got, db.TryLock(ctx, key, shared));
  if (got) return {};
  wait();
  return db.Lock(ctx, key, shared);
}

}  // namespace

Status LockScope(const Context& ctx, database::PinnedSession& db, const TableSql& table,
                 const std::optional<std::string>& scope,
                 const std::function<void(std::string_view what)>& waiting) {
  const std::string what =
      scope ? fmt::format("{} {} {}", table.Table().Display(), table.Desc().scope_column,
                          common::Quote(*scope))
            : table.Table().Display();
  bool told = false;
  auto wait = [&] {
    if (!told && waiting) waiting(what);
    told = true;
  };
  // Always the table's lock first: no two runs can wait for each other.
  DV_TRY_WRAP(TakeLock(ctx, db, LockKey(table, nullptr), scope.has_value(), wait),
              "waiting for another run of " + what);
  if (scope) {
    DV_TRY_WRAP(TakeLock(ctx, db, LockKey(table, &*scope), false, wait),
                "waiting for another run of " + what);
  }
  return {};
}

Result<Stats> Run(const Context& ctx, database::Pool pool, const RunSpec& spec,
                  const RecordSet& set, Stats stats, std::chrono::steady_clock::time_point start,
                  Stats* partial) {
  const TableSql& table = *spec.table;
  const Notes& notes = spec.notes;
  // The first lane pins a connection for the whole run (it holds the run's lock), in fast
  // mode every lane does: never more lanes than the pool may open.
  const int max_open = pool.Options().max_open;
  std::size_t count = LaneCount(set.size(), spec.batch_size);
  if (max_open > 0) count = std::min<std::size_t>(count, max_open);
  // Finding the rows to soft-delete needs a connection beside the pinned ones.
  const bool find_aside = max_open <= 0 || static_cast<std::size_t>(max_open) > count;

  if (spec.fast && notes.fast_mode_on) notes.fast_mode_on();
  Lanes lanes(pool, table, set, spec.fast);
  if (Status open = lanes.Open(ctx, count); !open.ok()) {
    lanes.Close();
    return spec.fast ? open.error().Wrap("enabling fast mode") : open.error();
  }
  Lane& main = lanes.Main();
  if (Status locked = LockScope(ctx, *main.db, table, spec.scope, notes.waiting); !locked.ok()) {
    lanes.Close();
    return locked.error();
  }
  if (spec.fast) ChangeIndexes(ctx, table, main, notes, false);
  if (notes.before_batches) notes.before_batches();

  // The rows the source no longer holds are found while the batches run.
  Result<std::vector<Candidate>> missing = std::vector<Candidate>{};
  std::jthread finding;  // joined on every way out
  if (find_aside) finding = std::jthread([&] { missing = spec.soft_delete.find(ctx, pool); });
  BatchRunner runner(lanes.All(), set, spec.fetch ? spec.fetch : FetchByKeys(),
                     table.Desc().deleted);
  const std::size_t total = set.size();
  Status st = runner.Run(
      ctx, spec.batch_size,
      [&](std::size_t end) {
        if (notes.progress) notes.progress(end, total);
      },
      stats);
  if (finding.joinable()) {
    finding.join();
  } else if (st.ok()) {
    missing = spec.soft_delete.find(ctx, main.db->Ex());
  }
  if (st.ok()) {
    Result<std::int64_t> deleted = std::int64_t{0};
    if (!missing.ok()) {
      deleted = missing.error();
    } else if (!missing->empty()) {
      if (notes.soft_deleting) notes.soft_deleting(missing->size());
      deleted = main.writer->SoftDelete(ctx, *missing, spec.soft_delete.source);
    }
    if (deleted.ok()) {
      stats.deleted = *deleted;
    } else {
      st = std::move(deleted).error().Wrap("soft-deleting missing records");
    }
  }
  // The processing time ends with the soft deletion: fast mode is undone after the
  // completion note, as the source's run is done by then.
  if (st.ok()) {
    stats.processing_time = std::chrono::steady_clock::now() - start;
    if (notes.completed) notes.completed(stats);
  }
  if (spec.fast) {
    if (notes.fast_mode_off) notes.fast_mode_off();
    ChangeIndexes(ctx, table, main, notes, true);
    // Refreshes the planner statistics after the load; a failure, such as that of a
    // cancelled context, is passed over.
    if (table.Desc().fast.analyze)
      (void)main.db->Ex().Exec(ctx, "ANALYZE " + table.Table().Quoted());
  }
  lanes.Close();
  if (!st.ok()) {
    if (partial) *partial = stats;
    return st.error();
  }
  return stats;
}

FetchRows FetchByKeys() {
  return [](const Context& ctx, Lane& lane, const std::vector<std::size_t>& at) {
    return lane.writer->FetchByKeys(ctx, at);
  };
}

SoftDeletion SoftDeleteOfScope(const TableSql& table, database::Param scope,
                               const std::vector<std::string_view>& keys, database::Param source) {
  database::Params params;
  if (!table.Desc().scope_column.empty()) params.push_back(std::move(scope));
  return SoftDeletion{
      .find = [&table, params, &keys](const Context& ctx,
                                      database::Executor& ex) -> Result<std::vector<Candidate>> {
        const std::unordered_set<std::string_view> seen(keys.begin(), keys.end());
        return MissingRows(ctx, ex, table.SelectScopeKeys(), params, seen,
                           [](const database::Row& row) { return row.Get<std::string>(1); });
      },
      .source = std::move(source)};
}

}  // namespace dv::sync
