#include "sync/run.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_set>

#include <fmt/format.h>

#include "common/text.h"
#include "sync/ahead.h"

namespace dv::sync {
namespace {

// How long the restore after a bulk load may take: re-creating the indexes of a large table
// takes minutes, and it must not hang for ever on a lock either.
constexpr auto kRestoreLimit = std::chrono::hours(1);
// How many indexes are made at once side by side: each may take the lane's maintenance_work_mem.
constexpr std::size_t kRestoreSideBySide = 4;

// Drops the fast mode's indexes at the given positions on the lane; a failure is told, never
// fatal.
void DropIndexes(const Context& ctx, const TableSql& table, Lane& lane, const Notes& notes,
                 const std::vector<std::size_t>& which) {
  const auto& indexes = table.Desc().fast.indexes;
  const auto drops = table.DropIndexes();
  for (std::size_t i : which) {
    if (notes.index_changing) notes.index_changing(indexes[i].name, false);
    auto r = lane.db->Ex().Exec(ctx, drops[i]);
    if (!r.ok() && notes.index_failed) notes.index_failed(indexes[i].name, r.error(), false);
  }
}

std::vector<std::size_t> AllIndexes(const TableSql& table) {
  std::vector<std::size_t> out(table.Desc().fast.indexes.size());
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = i;
  return out;
}

// How many records the run is expected to write: those the stored rows in memory do not hold
// as they are, or all of them.
std::size_t ExpectedWrites(const RecordSet& set, const KnownRows* known) {
  if (known == nullptr) return set.size();
  std::size_t n = 0;
  for (std::size_t i = 0; i < set.size(); ++i) {
    const auto found = known->Find(set.Key(i), set.Hash(i));
    if (!found || !found->same) ++n;
  }
  return n;
}

// The fast mode's indexes worth dropping for a load of writes rows (see FastMode::drop_share):
// those whose table holds fewer than writes / drop_share rows by the planner's estimate (a
// table never analysed counts as empty when it has no pages, else as too large). When the
// sizes cannot be read, none.
std::vector<std::size_t> IndexesToDrop(const Context& ctx, const TableSql& table, Lane& lane,
                                       std::size_t writes) {
  const FastMode& fast = table.Desc().fast;
  if (fast.drop_share <= 0) return AllIndexes(table);
  if (writes == 0 || fast.indexes.empty()) return {};
  std::vector<std::string> names;
  for (const Index& index : fast.indexes) names.emplace_back(index.name);
  auto rows = lane.db->Ex().Query(
      ctx,
      "SELECT i.relname::text, CASE WHEN t.reltuples >= 0 THEN t.reltuples::float8 "
      "WHEN t.relpages = 0 THEN 0 ELSE 1e300 END "
      "FROM pg_class i JOIN pg_index x ON x.indexrelid = i.oid "
      "JOIN pg_class t ON t.oid = x.indrelid JOIN pg_namespace n ON n.oid = i.relnamespace "
      "WHERE n.nspname = $1 AND i.relname = ANY($2)",
      {std::string(table.Table().schema), names});
  if (!rows.ok()) return {};
  std::vector<std::size_t> out;
  for (const auto& row : *rows) {
    auto name = row.Get<std::string>(0);
    auto held = row.Get<double>(1);
    if (!name.ok() || !held.ok()) return {};
    if (static_cast<double>(writes) < fast.drop_share * *held) continue;
    for (std::size_t i = 0; i < fast.indexes.size(); ++i) {
      if (fast.indexes[i].name == *name) out.push_back(i);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Makes one index on the lane's connection, or once more on a fresh one from the pool when
// that fails (broken by a cancelled statement, say) and the time is not up.
Status MakeIndex(const Context& ctx, Lane& lane, database::Pool& pool, std::string_view create) {
  const std::string sql(create);
  auto r = lane.db->Ex().Exec(ctx, sql);
  if (!r.ok() && !ctx.Done()) r = pool.Exec(ctx, sql);
  return r.ok() ? Status() : Status(std::move(r).error());
}

// Re-creates the indexes at the given positions (side by side on the lanes, when the table
// says so; then the table is analysed as soon as its own indexes are made) and analyses the
// table, under a time limit of its own (the table's, or kRestoreLimit): the run's context may have been
// cancelled or have run out, and the indexes must come back all the same. An index that
// cannot be made on the lane's connection (broken by a cancelled statement, say) is tried
// once more on a fresh one from the pool; what fails even then is told.
void RestoreIndexes(const TableSql& table, std::vector<Lane>& lanes, database::Pool& pool,
                    const Notes& notes, const std::vector<std::size_t>& which) {
  const auto limit = table.Desc().fast.restore_limit;
  const Context ctx = Context::Background().WithTimeout(limit.count() > 0 ? limit : kRestoreLimit);
  Lane& lane = lanes.front();
  const auto& indexes = table.Desc().fast.indexes;
  const std::string analyze = "ANALYZE " + table.Table().Quoted();
  bool analyzed = false;
  if (table.Desc().fast.restore_side_by_side && lanes.size() > 1 && which.size() > 1) {
    std::vector<Status> made(which.size());
    // The main table's indexes first, the long ones among them before the others; once the
    // last of them is made, the table is analysed by the lane that made it while the other
    // tables' indexes are still being made (the ANALYZE would wait for any index of its table
    // being built, and they for it).
    std::vector<std::size_t> order(which.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      const Index& x = indexes[which[a]];
      const Index& y = indexes[which[b]];
      if (x.other_table != y.other_table) return !x.other_table;
      return x.long_build && !y.long_build;
    });
    std::size_t main_left = 0;
    for (std::size_t i : which) main_left += indexes[i].other_table ? 0 : 1;
    std::mutex mu;
    const bool analyze_early = table.Desc().fast.analyze;
    auto analyze_once = [&](Lane& on) {
      // Refreshes the planner statistics after the load; a failure is passed over.
      (void)on.db->Ex().Exec(ctx, analyze);
    };
    // With none of the table's own indexes to make, the first lane analyses it while the
    // others make the rest.
    const bool analyze_first = analyze_early && main_left == 0;
    std::atomic<std::size_t> next{0};
    auto work = [&](Lane& on) {
      if (analyze_first && &on == &lane) analyze_once(on);
      for (std::size_t n = next.fetch_add(1); n < which.size(); n = next.fetch_add(1)) {
        const std::size_t k = order[n];
        made[k] = MakeIndex(ctx, on, pool, indexes[which[k]].create);
        if (indexes[which[k]].other_table || !analyze_early) continue;
        bool last = false;
        {
          const std::lock_guard lk(mu);
          last = --main_left == 0;
        }
        if (last) analyze_once(on);
      }
    };
    {
      const std::size_t n =
          std::min({lanes.size(), which.size() + (analyze_first ? 1 : 0), kRestoreSideBySide});
      std::vector<std::jthread> workers;  // joined on every way out
      for (std::size_t l = 1; l < n; ++l) workers.emplace_back(work, std::ref(lanes[l]));
      work(lane);
    }
    analyzed = analyze_early;
    for (std::size_t k = 0; k < which.size(); ++k) {
      const std::string_view name = indexes[which[k]].name;
      if (notes.index_changing) notes.index_changing(name, true);
      if (!made[k].ok() && notes.index_failed) notes.index_failed(name, made[k].error(), true);
    }
  } else {
    for (std::size_t i : which) {
      const Index& index = table.Desc().fast.indexes[i];
      if (notes.index_changing) notes.index_changing(index.name, true);
      const Status made = MakeIndex(ctx, lane, pool, index.create);
      if (!made.ok() && notes.index_failed) notes.index_failed(index.name, made.error(), true);
    }
  }
  // Refreshes the planner statistics after the load; a failure is passed over.
  if (table.Desc().fast.analyze && !analyzed) (void)lane.db->Ex().Exec(ctx, analyze);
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

namespace {

// Run and RunWindows: the records of set, refilled by next (when given) window by window.
Result<Stats> RunSource(const Context& ctx, database::Pool pool, const RunSpec& spec,
                        const RecordSet& set, const NextWindow* next, Stats stats,
                        std::chrono::steady_clock::time_point start, Stats* partial) {
  const TableSql& table = *spec.table;
  const Notes& notes = spec.notes;
  const bool fast = spec.fast && !spec.dry_run;
  bool ended = next == nullptr;  // the source has no records beyond the set's
  if (next) {
    auto first = (*next)();
    if (!first.ok()) {
      if (partial) *partial = stats;
      return std::move(first).error();
    }
    ended = !*first;
  }
  // The first lane pins a connection for the whole run (it holds the run's lock), in fast
  // mode every lane does: never more lanes than the pool may open.
  // A run reading ahead (RunSpec::ahead) keeps one connection pinned for its lock besides.
  const int max_open = pool.Options().max_open > 0 && spec.ahead ? pool.Options().max_open - 1
                                                                  : pool.Options().max_open;
  std::size_t count = LaneCount(set.size(), spec.batch_size);
  if (spec.lanes > 0) count = std::min(count, spec.lanes);
  if (max_open > 0) count = std::min<std::size_t>(count, max_open);
  // Finding the rows to soft-delete needs a connection beside the pinned ones; with windows
  // the source's keys are complete only after the last one.
  const bool find_aside =
      !next && !spec.dry_run && (max_open <= 0 || static_cast<std::size_t>(max_open) > count);

  if (fast && notes.fast_mode_on) notes.fast_mode_on();
  Lanes lanes(pool, table, set, fast);
  if (Status open = lanes.Open(ctx, count); !open.ok()) {
    lanes.Close();
    return fast ? open.error().Wrap("enabling fast mode") : open.error();
  }
  Lane& main = lanes.Main();
  if (Status locked = spec.ahead ? spec.ahead->Locked()
                                 : LockScope(ctx, *main.db, table, spec.scope, notes.waiting);
      !locked.ok()) {
    lanes.Close();
    return locked.error();
  }
  std::optional<KnownRows> known;
  if (spec.ahead) {
    auto taken = spec.ahead->Take();
    if (!taken.ok()) {
      lanes.Close();
      if (partial) *partial = stats;
      return std::move(taken).error();
    }
    known.emplace(std::move(taken).value());
  } else if (spec.in_memory && (table.Desc().scope_column.empty() || spec.scope)) {
    // Read in parts side by side on connections the lanes leave free.
    std::size_t parts = kKnownParts;
    if (max_open > 0) {
      parts = std::min(parts, static_cast<std::size_t>(max_open) > count
                                  ? static_cast<std::size_t>(max_open) - count
                                  : std::size_t{0});
    }
    auto loaded = KnownRows::LoadInParts(
        ctx, *main.db, pool, table,
        spec.scope ? database::Param(*spec.scope) : database::Param(std::nullopt), parts);
    if (!loaded.ok()) {
      lanes.Close();
      if (partial) *partial = stats;
      return std::move(loaded).error().Wrap("reading the stored rows");
    }
    known.emplace(std::move(loaded).value());
  }
  // A table that holds no row at all (a first load) has nothing to look up: with the
  // table's own lookup by key, the first occurrences of the keys are written without one.
  // A table holding rows of other scopes is looked up as ever, since a key may move between
  // scopes. Any doubt (the question fails) means looking up.
  bool nothing_stored = false;
  if (!spec.fetch) {
    auto empty = main.db->Ex().Query(
        ctx, "SELECT NOT EXISTS (SELECT FROM " + table.Table().Quoted() + ")");
    if (empty.ok() && !empty->empty()) {
      auto none = (*empty)[0].Get<bool>(0);
      nothing_stored = none.ok() && *none;
    }
  }
  const bool missing_known = known && spec.soft_delete.find_known;
  // Fast mode's indexes go before the first write: at once, or when a batch first writes.
  const bool lazy = fast && table.Desc().fast.drop_on_write;
  std::mutex drop_mu;
  // Under drop_mu while the batches run: whether fast mode's indexes were dealt with (and the
  // table is analysed at the end), and which of them were dropped.
  bool dropped = false;
  std::vector<std::size_t> dropping;
  if (fast && !lazy) {
    dropping = table.Desc().fast.drop_share > 0
                   ? IndexesToDrop(ctx, table, main,
                                   ExpectedWrites(set, known ? &*known : nullptr))
                   : AllIndexes(table);
    DropIndexes(ctx, table, main, notes, dropping);
    dropped = true;
  }
  if (notes.before_batches) notes.before_batches();

  // The rows the source no longer holds are found while the batches run.
  Result<std::vector<Candidate>> missing = std::vector<Candidate>{};
  std::jthread finding;  // joined on every way out
  if (find_aside && !missing_known) {
    finding = std::jthread([&] { missing = spec.soft_delete.find(ctx, pool); });
  }
  Status st;
  std::size_t done = 0;  // records of the windows before
  for (;;) {
    BatchRunner runner(lanes.All(), set, spec.fetch ? spec.fetch : FetchByKeys(),
                       table.Desc().deleted);
    runner.SetDryRun(spec.dry_run);
    if (known) runner.SetKnown(&*known);
    // Only the first window: a later one's keys may be those an earlier one wrote.
    runner.SetNothingStored(nothing_stored && done == 0);
    if (lazy) {
      runner.SetBeforeWrite([&](Lane& lane) {
        const std::lock_guard lk(drop_mu);
        if (dropped) return;
        dropping = AllIndexes(table);
        DropIndexes(ctx, table, lane, notes, dropping);
        dropped = true;
      });
    }
    const std::size_t total = done + set.size();
    st = runner.Run(
        ctx, spec.batch_size,
        [&](std::size_t end) {
          if (notes.progress) notes.progress(done + end, total);
        },
        stats);
    if (!st.ok()) break;
    if (next && notes.window_done) notes.window_done(stats);
    if (ended) break;
    done = total;
    auto more = (*next)();
    if (!more.ok()) {
      st = std::move(more).error();
      break;
    }
    if (!*more) break;
  }
  if (finding.joinable()) {
    finding.join();
  } else if (st.ok() && !spec.dry_run) {
    missing = missing_known ? spec.soft_delete.find_known(*known)
                            : spec.soft_delete.find(ctx, main.db->Ex());
  }
  if (st.ok() && !spec.dry_run) {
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
  if (fast) {
    if (notes.fast_mode_off) notes.fast_mode_off();
    // A run that dropped nothing has nothing to put back, nor a load to analyse.
    if (dropped) RestoreIndexes(table, lanes.All(), pool, notes, dropping);
  }
  lanes.Close();
  if (!st.ok()) {
    if (partial) *partial = stats;
    return st.error();
  }
  return stats;
}

}  // namespace

Result<Stats> Run(const Context& ctx, database::Pool pool, const RunSpec& spec,
                  const RecordSet& set, Stats stats, std::chrono::steady_clock::time_point start,
                  Stats* partial) {
  return RunSource(ctx, std::move(pool), spec, set, nullptr, stats, start, partial);
}

Result<Stats> RunWindows(const Context& ctx, database::Pool pool, const RunSpec& spec,
                         const RecordSet& set, const NextWindow& next, Stats stats,
                         std::chrono::steady_clock::time_point start, Stats* partial) {
  return RunSource(ctx, std::move(pool), spec, set, &next, stats, start, partial);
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
      .find_known = [&keys](const KnownRows& known) -> Result<std::vector<Candidate>> {
        return known.Missing(keys);
      },
      .source = std::move(source)};
}

}  // namespace dv::sync
