#include "sync/ahead.h"

#include <algorithm>
#include <utility>

#include "sync/run.h"

namespace dv::sync {

bool StoredRowsAhead::Fits(const database::Pool& pool) {
  // The locking session, and at least one lane beside it.
  return pool.Options().Allows(3);
}

StoredRowsAhead::StoredRowsAhead(const Context& ctx, database::Pool pool, const TableSql& table,
                                 std::optional<std::string> scope,
                                 std::function<void(std::string_view what)> waiting)
    : pool_(std::move(pool)), session_(pool_) {
  auto [child, cancel] = ctx.WithCancel();
  ctx_ = std::move(child);
  cancel_ = std::move(cancel);
  thread_ = std::jthread([this, &table, scope = std::move(scope),
                          waiting = std::move(waiting)] {
    if (Status pinned = session_.Pin(ctx_); !pinned.ok()) {
      locked_ = std::move(pinned);
      return;
    }
    if (Status locked = LockScope(ctx_, session_, table, scope, waiting); !locked.ok()) {
      locked_ = std::move(locked);
      return;
    }
    // The parts' connections go back to the pool before the run's lanes take theirs; the
    // locking session stays pinned meanwhile.
    std::size_t parts = kKnownParts;
    const int max_open = pool_.Options().max_open;
    if (max_open > 0) parts = std::min<std::size_t>(parts, static_cast<std::size_t>(max_open - 1));
    auto loaded = KnownRows::LoadInParts(
        ctx_, session_, pool_, table,
        scope ? database::Param(*scope) : database::Param(std::nullopt), parts);
    if (!loaded.ok()) {
      rows_ = std::move(loaded).error().Wrap("reading the stored rows");
      return;
    }
    rows_ = std::move(loaded).value();
  });
}

StoredRowsAhead::~StoredRowsAhead() {
  cancel_();  // a read still running stops; one that has ended is not touched
  if (thread_.joinable()) thread_.join();
  session_.Release();
}

void StoredRowsAhead::Wait() {
  if (thread_.joinable()) thread_.join();
}

Status StoredRowsAhead::Locked() {
  Wait();
  return locked_;
}

Result<KnownRows> StoredRowsAhead::Take() {
  Wait();
  if (!locked_.ok()) return locked_.error();
  return std::move(rows_);
}

}  // namespace dv::sync
