// A unit of work that may need session settings of its own. Until it is pinned, its statements
// run on the pool: each statement or transaction takes whichever connection is free. Pinned,
// it holds one connection: the settings are made on it, every statement of the unit runs on
// it, and before it goes back to the pool the settings are reset under a short time limit of
// their own (the unit's context may have ended). A connection whose reset fails is closed
// rather than pooled, so no later work ever runs with `synchronous_commit = off` or
// `session_replication_role = replica` by accident.
//
//   database::PinnedSession s(pool);
//   DV_TRY(s.Pin(ctx, database::BulkLoadSettings()));
//   DV_ASSIGN(auto tx, s.Begin(ctx));   // on the pinned connection
//   s.Release();                        // also on destruction
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "database/pool.h"

namespace dv::database {

struct SessionSetting {
  std::string_view name;
  std::string_view value;  // SQL text of the value: a fixed text of the program, never input
};

// Settings of a bulk load: no synchronous commit, larger sort and maintenance memory.
const std::vector<SessionSetting>& BulkLoadSettings();
// The replication role "replica": the server skips ordinary triggers (and with them
// foreign-key checks) for the session. Needs a superuser.
const std::vector<SessionSetting>& ReplicaSettings();

class PinnedSession {
 public:
  explicit PinnedSession(Pool& pool) : pool_(pool) {}
  ~PinnedSession() { Release(); }
  PinnedSession(const PinnedSession&) = delete;
  PinnedSession& operator=(const PinnedSession&) = delete;

  // Pins a connection and makes the settings on it, in order. On failure nothing stays
  // pinned and nothing is changed on any pooled connection.
  Status Pin(const Context& ctx, const std::vector<SessionSetting>& settings = {});
  bool Pinned() const { return conn_.has_value(); }

  // Where the unit's statements run: the pinned connection, else the pool.
  Executor& Ex();
  Result<Tx> Begin(const Context& ctx);

  // PostgreSQL's session-level advisory lock named by key (a text of the program's, hashed
  // into the server's 64-bit lock space), shared or exclusive, on the pinned connection. It
  // is held until the connection goes back to the pool, whose reset of the session (or the
  // connection's closing) gives it up. TryLock answers at once whether it got the lock; Lock
  // waits for it, until the context ends. Both need a pinned session.
  Result<bool> TryLock(const Context& ctx, std::string_view key, bool shared);
  Status Lock(const Context& ctx, std::string_view key, bool shared);

  // Resets the settings made by Pin and gives the connection back (closed when the reset
  // fails). Nothing happens when nothing is pinned.
  void Release();

 private:
  Pool& pool_;
  std::optional<Conn> conn_;
  std::vector<std::string> changed_;
};

}  // namespace dv::database
