// One physical connection to the server. Private to the database room (it includes the client
// library's header); the rest of the program reaches connections through Pool, Conn and Tx.
//
// The connection runs in the client library's non-blocking mode and every wait is a poll() on
// its socket and on an eventfd that the caller's Context signals when it ends. When that
// happens during a statement, a cancel request goes to the server (from a short-lived thread,
// so a server that does not answer cannot hold us), and the server gets a grace period to
// report the cancellation; after it the connection is given up (marked broken) and the
// context's error is returned.
#pragma once

#include <libpq-fe.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "common/context.h"
#include "common/error.h"
#include "database/conninfo.h"
#include "database/param.h"
#include "database/rows.h"

namespace dv::database::detail {

using Clock = std::chrono::steady_clock;

// How long the server may take to answer a cancel request or a clean-up statement.
inline constexpr std::chrono::seconds kCancelGrace{5};
inline constexpr std::chrono::seconds kCleanupLimit{10};

// A context for clean-up statements (ROLLBACK, session reset, ending a COPY) that must run
// even after the caller's context has ended, bounded by kCleanupLimit.
Context CleanupContext();

class Session {
 public:
  static Result<std::unique_ptr<Session>> Connect(const Context& ctx, const ConnParams& params);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // One statement with bound parameters.
  Result<ResultHandle> Exec(const Context& ctx, std::string_view sql, const Params& params);
  // A prepared statement, prepared here first when this connection has not seen it.
  Result<ResultHandle> ExecPrepared(const Context& ctx, const Statement& st, const Params& params);
  // Prepares the statement on this connection unless it already is.
  Status Prepare(const Context& ctx, const Statement& st);

  // A query whose rows are handed to fn one at a time as they arrive, so memory stays bounded
  // however many there are. An error from fn stops the query on the server and is returned.
  Status ExecEach(const Context& ctx, std::string_view sql, const Params& params,
                   const std::function<Status(const Row&)>& fn);

  // COPY ... TO STDOUT: each data row (a line of the COPY's format, with its line break) is
  // handed to fn as it arrives, so memory stays bounded however many rows there are. An error
  // from fn stops the COPY on the server and is returned.
  Status CopyOut(const Context& ctx, std::string_view sql,
                 const std::function<Status(std::string_view)>& fn);

  // COPY FROM STDIN: the COPY statement, then data, then the end (with an error text to
  // abort it), which returns the command's result.
  Status CopyStart(const Context& ctx, std::string_view sql);
  Status CopyPut(const Context& ctx, std::string_view data);
  Result<ResultHandle> CopyEnd(const Context& ctx, const char* abort_reason);

  bool Broken() const noexcept;
  void MarkBroken() noexcept { broken_ = true; }
  // A cancel request was sent for a statement of this connection. The request travels on a
  // connection of its own and may arrive late, ending whatever runs then, and the statement
  // it was meant for may have left messages unread: such a connection is not reused.
  bool CancelRequested() const noexcept { return cancel_requested_; }
  bool InCopy() const noexcept { return in_copy_; }
  PGTransactionStatusType TxStatus() const noexcept;
  int BackendPid() const noexcept;
  // Prepared statements are gone after a session reset.
  void ForgetPrepared() { prepared_.clear(); }

  Clock::time_point created_at;
  Clock::time_point returned_at;

 private:
  class Watch;
  enum class Wake { kReady, kWoken, kTimedOut };

  Session() = default;
  Status Usable() const;
  Wake WaitSocket(short events, std::optional<Clock::time_point> deadline);
  void DrainWake();
  void SendCancel();
  // Asks the server to stop the statement in progress (once per call) and allows it a grace
  // period to answer.
  void RequestCancel();
  Status Await(const Context& ctx, bool for_write);
  Status Flush(const Context& ctx);
  // Waits for the next result of the statement; an empty handle after the last one.
  Result<ResultHandle> NextResult(const Context& ctx);
  Result<ResultHandle> Collect(const Context& ctx);
  Status SentOk(const Context& ctx, bool sent);
  Status PrepareOnce(const Context& ctx, const Statement& st);
  Result<ResultHandle> SendAndCollect(const Context& ctx, bool sent);
  Error ConnectionError(std::string_view step) const;
  Error ResultError(const Context& ctx, const PGresult* r) const;

  PGconn* conn_ = nullptr;
  int wake_fd_ = -1;
  std::shared_ptr<PGcancel> cancel_;
  bool broken_ = false;
  bool in_copy_ = false;
  bool cancel_sent_ = false;       // during the current call
  bool cancel_requested_ = false;  // ever
  Clock::time_point grace_until_{};
  std::unordered_set<std::string> prepared_;
};

// The client library's message as one line (it writes several, with tabs).
std::string OneLine(std::string_view msg);

}  // namespace dv::database::detail
