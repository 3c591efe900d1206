// The stored rows of a run's scope read while its source is still being read. A source read
// from a file takes about as long as the database takes to send the scope's rows; one after
// the other they cost both, side by side only the longer. The run's lock is taken first, on a
// session of its own that keeps it until the run is over, so that the rows cannot change
// between their reading and the run's writes:
//
//   sync::StoredRowsAhead ahead(ctx, pool, table, scope, notes.waiting);  // before reading
//   ... read the source, build the set ...
//   spec.ahead = &ahead;                    // the run takes the lock and the rows from it
//   sync::Run(ctx, pool, spec, set, ...);   // ahead lives until Run has returned
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "common/context.h"
#include "common/error.h"
#include "database/pinned.h"
#include "database/pool.h"
#include "sync/known.h"
#include "sync/tablesql.h"

namespace dv::sync {

class StoredRowsAhead {
 public:
  // Whether a run can read ahead on pool: the session holding the lock stays pinned beside the
  // run's lanes, which need one connection more.
  static bool Fits(const database::Pool& pool);

  // Starts at once, on a thread of its own: pins a session, takes the scope's lock on it as
  // LockScope does (waiting told the same way), then reads the scope's active rows as
  // KnownRows::LoadInParts does.
  StoredRowsAhead(const Context& ctx, database::Pool pool, const TableSql& table,
                  std::optional<std::string> scope,
                  std::function<void(std::string_view what)> waiting);
  // A read still running is cancelled and waited for; the lock goes with the session.
  ~StoredRowsAhead();
  StoredRowsAhead(const StoredRowsAhead&) = delete;
  StoredRowsAhead& operator=(const StoredRowsAhead&) = delete;

  // Waits for the read. The lock's failure as LockScope gives it, else the rows, or why they
  // could not be read ("reading the stored rows: ..."). Once only.
  Status Locked();
  Result<KnownRows> Take();

 private:
  void Wait();

  database::Pool pool_;
  Context ctx_;
  std::function<void()> cancel_;
  database::PinnedSession session_;
  Status locked_;
  Result<KnownRows> rows_ = MakeError("the stored rows were not read");
  std::jthread thread_;
};

}  // namespace dv::sync
