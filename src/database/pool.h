// The connection pool and the ways to run SQL on it.
//
//   Pool      a cheap, copyable handle on one pool; thread-safe. Each statement borrows an
//             idle connection (or opens one, up to the open limit, else waits) and gives it
//             back. Opening the pool connects nothing: a bad URL or an unreachable server is
//             reported by the first statement.
//   Conn      one connection pinned for a unit of work, for session settings
//             (set("synchronous_commit", "off")), temporary tables and the like. When it goes
//             back to the pool its session is reset (open transaction rolled back, settings,
//             prepared statements, temporary tables and locks discarded); a connection whose
//             reset fails is closed instead.
//   Tx        a transaction on one connection; rolled back when dropped without commit().
//   CopyWriter  COPY FROM STDIN streaming (see copy.h).
//
// Pool, Conn and Tx all offer exec / query / QueryEach / QueryValue and CopyFrom. A Conn or
// Tx is used by one thread at a time. Every call takes a Context: when it ends the statement in
// progress is cancelled on the server and the call returns the context's error ("context canceled",
// "context deadline exceeded").
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/context.h"
#include "common/duration.h"
#include "common/error.h"
#include "database/param.h"
#include "database/rows.h"

namespace dv::database {

struct PoolOptions {
  int max_open = 0;                   // most open connections; <= 0: no limit
  int max_idle = 2;                   // most idle connections kept; <= 0: none
  common::Duration max_lifetime{0};   // older connections are closed; <= 0: no age limit
  common::Duration max_idle_time{0};  // longer idle connections are closed; <= 0: no limit

  // Whether n connections may be open at once.
  bool Allows(int n) const { return max_open <= 0 || max_open >= n; }
};

struct PoolStats {
  int open = 0;                       // connections open or being opened
  int idle = 0;                       // of which idle in the pool
  int in_use = 0;                     // of which lent out
  std::int64_t connects = 0;          // connections opened so far
  std::int64_t waits = 0;             // calls that had to wait for a free connection
  std::int64_t closed_max_idle = 0;   // closed because the idle limit was reached
  std::int64_t closed_lifetime = 0;   // closed because of their age
  std::int64_t closed_idle_time = 0;  // closed because they idled too long
};

class CopyWriter;
class Tx;

namespace detail {
class Session;
struct PoolState;

// A connection lent out: owned (given back to the pool when the lease ends) or borrowed from a
// Conn or Tx that owns it.
class Lease {
 public:
  Lease() = default;
  Lease(std::shared_ptr<PoolState> pool, std::unique_ptr<detail::Session> s, bool reset);
  static Lease Borrow(detail::Session* s);
  Lease(Lease&& o) noexcept;
  Lease& operator=(Lease&& o) noexcept;
  ~Lease();

  detail::Session& Session() const { return *session_; }
  explicit operator bool() const { return session_ != nullptr; }
  bool Owning() const { return owned_ != nullptr; }
  // Gives an owned connection back to the pool; false when its reset failed and it was closed.
  bool Release();

 private:
  std::shared_ptr<PoolState> pool_;
  std::unique_ptr<detail::Session> owned_;
  detail::Session* session_ = nullptr;
  bool reset_ = false;
};
}  // namespace detail

// What Pool, Conn and Tx have in common.
class Executor {
 public:
  virtual ~Executor() = default;

  // Runs a statement; returns the number of rows it changed.
  Result<std::int64_t> Exec(const Context& ctx, std::string_view sql, const Params& params = {});
  Result<std::int64_t> Exec(const Context& ctx, const Statement& st, const Params& params = {});
  // Prepares the statement on the connection this executor runs on, so that a statement
  // that cannot be prepared is reported before any row is sent (Pool: on some pooled
  // connection, which is of little use; meant for Conn and Tx).
  Status Prepare(const Context& ctx, const Statement& st);
  // Runs a query and returns its rows.
  Result<Rows> Query(const Context& ctx, std::string_view sql, const Params& params = {});
  Result<Rows> Query(const Context& ctx, const Statement& st, const Params& params = {});

  // Runs a query and hands its rows to fn one at a time as they arrive, holding only one row
  // in memory; an error from fn stops the query and is returned.
  Status QueryEach(const Context& ctx, std::string_view sql, const Params& params,
                    const std::function<Status(const Row&)>& fn);

  // Runs COPY ... TO STDOUT (sql is the whole statement; COPY takes no parameters) and hands
  // each data row, a line of the COPY's format with its line break, to fn as it arrives; an
  // error from fn stops the COPY and is returned. Far cheaper per row than QueryEach for
  // reading many small rows.
  Status CopyOut(const Context& ctx, std::string_view sql,
                 const std::function<Status(std::string_view)>& fn);
  // The single value of a query that must return exactly one row of one column
  // (kNotFound when it returns none, kNotSingular when more).
  template <typename T>
  Result<T> QueryValue(const Context& ctx, std::string_view sql, const Params& params = {}) {
    DV_ASSIGN(auto rows, Query(ctx, sql, params));
    DV_TRY(CheckSingle(rows));
    return rows[0].Get<T>(0);
  }

  // Starts COPY FROM STDIN into the table's columns (see copy.h).
  Result<CopyWriter> CopyFrom(const Context& ctx, const TableName& table,
                               std::vector<std::string> columns);

 protected:
  // The connection a call runs on.
  virtual Result<detail::Lease> LeaseFor(const Context& ctx) = 0;

 private:
  static Status CheckSingle(const Rows& rows);
};

class Conn : public Executor {
 public:
  Conn(Conn&&) noexcept;
  Conn& operator=(Conn&&) noexcept;
  ~Conn() override;

  // Sets a run-time setting for this session (set_config(name, value, false)).
  Status Set(const Context& ctx, std::string_view name, std::string_view value);
  // Starts a transaction on this connection; the Conn must outlive it.
  Result<Tx> Begin(const Context& ctx);
  // The server process serving this connection.
  int BackendPid() const;
  // Resets the session and gives the connection back now; an error when the reset failed (the
  // connection was closed instead). Later calls on this Conn fail.
  Status Release();
  // Closes the connection instead of giving it back, for a session whose state can no longer
  // be trusted. Later calls on this Conn fail.
  void Discard();

 protected:
  Result<detail::Lease> LeaseFor(const Context& ctx) override;

 private:
  friend class Pool;
  explicit Conn(detail::Lease lease) : lease_(std::move(lease)) {}
  detail::Lease lease_;
};

class Tx : public Executor {
 public:
  Tx(Tx&&) noexcept;
  Tx& operator=(Tx&&) noexcept;
  ~Tx() override;

  // Commits under the context the transaction was started with. A transaction in which a
  // statement failed cannot commit: it is rolled back and the call fails.
  Status Commit();
  Status Rollback();
  bool Active() const { return !done_; }

 protected:
  Result<detail::Lease> LeaseFor(const Context& ctx) override;

 private:
  friend class Pool;
  friend class Conn;
  Tx(Context ctx, detail::Lease lease) : ctx_(std::move(ctx)), lease_(std::move(lease)) {}
  static Result<Tx> Start(const Context& ctx, detail::Lease lease);
  void Finish();

  Context ctx_;
  detail::Lease lease_;
  bool done_ = false;
};

class Pool : public Executor {
 public:
  // Prepares a pool for the URL (see conninfo.h for the accepted forms) without connecting.
  static Result<Pool> Open(std::string_view url, PoolOptions options);

  // Pins one connection for a unit of work.
  Result<Conn> Acquire(const Context& ctx);
  // Starts a transaction on a connection of its own.
  Result<Tx> Begin(const Context& ctx);

  PoolStats Stats() const;
  const PoolOptions& Options() const;
  // Closes idle connections and refuses new work; lent connections close when they come back.
  // Closing twice is harmless.
  Status Close();

 protected:
  Result<detail::Lease> LeaseFor(const Context& ctx) override;

 private:
  explicit Pool(std::shared_ptr<detail::PoolState> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::PoolState> state_;
};

}  // namespace dv::database
