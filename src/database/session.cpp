/*
 * Drives one libpq connection without blocking in it, so that a context can interrupt a connect, a
 * statement or a COPY. A call checks the context and the session's state, sets up a Watch, queues
 * its message, flushes it and reads results until libpq reports the end. Waiting goes through
 * WaitSocket, which polls the socket together with an eventfd that the Watch signals when the
 * context ends. Await answers that signal with a cancel request and goes on reading, so the
 * connection stays usable if the server replies in time. Where the protocol state is lost, broken_
 * is set and later calls are refused.
 */
#include "database/session.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "common/fsutil/sys_error.h"
#include "common/text.h"

namespace dv::database::detail {

// Built on the background context, so cleanup can still run after a caller's own context has
// ended.
Context CleanupContext() { return Context::Background().WithTimeout(kCleanupLimit); }

// Runs of line breaks and tabs become one space, and those at either end vanish: "a \n\tb\n" gives
// "a b". Ordinary double spaces inside a line stay.
std::string OneLine(std::string_view msg) {
  std::string out;
  bool space = false;
  for (char c : msg) {
    if (c == '\n' || c == '\r' || c == '\t') {
      space = !out.empty();
      continue;
    }
    if (space) {
      if (out.back() != ' ') out.push_back(' ');
      space = false;
    }
    out.push_back(c);
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Signals the session's eventfd when the context ends, for as long as one call runs.
class Session::Watch {
 public:
  Watch(Session& s, const Context& ctx) : s_(s) {
    // Cancelling is tracked per call. A flag left over from an earlier call would put this one
    // under an old grace deadline.
    s_.cancel_sent_ = false;
    const int fd = s_.wake_fd_;
    // The callback only writes to the descriptor, captured by value; the cancel request itself is
    // made by the thread that runs the call, once poll wakes it.
    reg_ = ctx.OnDone([fd] {
      const std::uint64_t one = 1;
      [[maybe_unused]] auto n = write(fd, &one, sizeof one);
    });
  }
  ~Watch() {
    // Unregister before draining: in the other order a late write could stay in the eventfd and
    // wake the next call for nothing.
    reg_.Reset();
    s_.DrainWake();
  }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

 private:
  Session& s_;
  common::DoneRegistration reg_;
};

namespace {

// Checks the parameters and lays them out as the client library wants them.
struct ParamArrays {
  std::vector<const char*> values;
  std::vector<int> lengths;
  std::vector<int> formats;
};

// The arrays hold pointers rather than copies, so params must outlive the send. The limit of 65535
// comes from the protocol's 16-bit parameter count.
Result<ParamArrays> MakeParamArrays(const Params& params) {
  if (params.size() > 65535) return Errorf("too many parameters ({})", params.size());
  ParamArrays a;
  a.values.reserve(params.size());
  a.lengths.reserve(params.size());
  a.formats.reserve(params.size());
  for (std::size_t i = 0; i < params.size(); ++i) {
    const Param& p = params[i];
    if (p.IsNull()) {
      a.values.push_back(nullptr);
      a.lengths.push_back(0);
      a.formats.push_back(0);
      continue;
    }
    const std::string& t = p.Text();
    if (!p.Binary()) {
      // A text parameter is passed as a C string and its length is ignored by libpq, so a NUL byte
      // would cut the value short without an error. Binary values go by their length and may hold
      // any byte.
      if (t.find('\0') != std::string::npos) {
        return Errorf(ErrorKind::kValidation, "parameter ${}: value contains a NUL byte", i + 1);
      }
      if (!common::ValidUtf8(t)) {
        return Errorf(ErrorKind::kValidation, "parameter ${}: value is not valid UTF-8", i + 1);
      }
    }
    a.values.push_back(t.c_str());
    a.lengths.push_back(static_cast<int>(t.size()));
    a.formats.push_back(p.Binary() ? 1 : 0);
  }
  return a;
}

// The null type array leaves the parameter types to the server. The final 0 asks for results in
// text form, which the ScanValue parsers need. Success means only that the message was queued;
// Flush sends it.
bool SendParams(PGconn* c, const std::string& text, const ParamArrays& a) {
  return PQsendQueryParams(c, text.c_str(), static_cast<int>(a.values.size()), nullptr,
                           a.values.data(), a.lengths.data(), a.formats.data(), 0) == 1;
}

// Makes the terminated copy that libpq needs; a NUL inside would end the statement early.
Result<std::string> SqlText(std::string_view sql) {
  if (sql.find('\0') != std::string_view::npos) {
    return MakeError("statement text contains a NUL byte", ErrorKind::kValidation);
  }
  return std::string(sql);
}

// PQconnectPoll does not enforce connect_timeout, so Connect does it with this value. "1" is
// raised to 2, "10" stays 10, and "0", a negative number or plain text means no limit. The first
// entry with the key decides.
std::optional<int> ConnectTimeoutSeconds(const ConnParams& params) {
  for (const auto& p : params) {
    if (p.key != "connect_timeout") continue;
    char* end = nullptr;
    const long v = std::strtol(p.value.c_str(), &end, 10);
    if (end == p.value.c_str() || v <= 0) return std::nullopt;
    return static_cast<int>(v < 2 ? 2 : v);  // the client library's own minimum
  }
  return std::nullopt;
}

}  // namespace

Result<std::unique_ptr<Session>> Session::Connect(const Context& ctx, const ConnParams& params) {
  DV_TRY(ctx.Err());
  std::unique_ptr<Session> s(new Session());
  // Non-blocking is essential: DrainWake reads until the read fails, which would hang on a
  // blocking descriptor.
  s->wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (s->wake_fd_ < 0)
    return Errorf("creating wake-up descriptor: {}", common::fsutil::ErrnoText(errno));

  std::vector<const char*> keys, values;
  for (const auto& p : params) {
    keys.push_back(p.key.c_str());
    values.push_back(p.value.c_str());
  }
  // libpq finds the end of both arrays by a null entry.
  keys.push_back(nullptr);
  values.push_back(nullptr);
  s->conn_ = PQconnectStartParams(keys.data(), values.data(), 0);
  if (!s->conn_) return MakeError("out of memory while connecting");
  if (PQstatus(s->conn_) == CONNECTION_BAD) return s->ConnectionError("");

  std::optional<Clock::time_point> deadline;
  // One deadline covers the whole connect, including any further hosts libpq tries.
  if (auto t = ConnectTimeoutSeconds(params)) deadline = Clock::now() + std::chrono::seconds(*t);
  Watch watch(*s, ctx);
  // libpq requires the first wait to be for writing, before PQconnectPoll is called at all.
  PostgresPollingStatusType st = PGRES_POLLING_WRITING;
  while (st != PGRES_POLLING_OK) {
    if (st == PGRES_POLLING_FAILED) return s->ConnectionError("");
    if (PQsocket(s->conn_) < 0) return s->ConnectionError("");
    switch (s->WaitSocket(st == PGRES_POLLING_READING ? POLLIN : POLLOUT, deadline)) {
      case Wake::kWoken:
        // No cancel request here, as no statement is running; returning destroys the session and
        // with it the half-made connection.
        if (ctx.Done()) return ctx.Err().error();
        s->DrainWake();
        continue;
      case Wake::kTimedOut:
        return MakeError("connecting to the server: timeout expired");
      case Wake::kReady:
        break;
    }
    st = PQconnectPoll(s->conn_);
  }
  // From here on a full send buffer makes libpq return instead of block, which the waiting loops
  // in Flush, CopyPut and CopyEnd depend on.
  if (PQsetnonblocking(s->conn_, 1) != 0) return s->ConnectionError("");
  // Fetched once and shared, so that a cancel thread can go on using it after the session is gone.
  s->cancel_ = std::shared_ptr<PGcancel>(PQgetCancel(s->conn_), [](PGcancel* c) {
    if (c) PQfreeCancel(c);
  });
  s->created_at = Clock::now();
  s->returned_at = s->created_at;
  return s;
}

// Also runs for a session that Connect gave up halfway, hence the two checks.
Session::~Session() {
  if (conn_) PQfinish(conn_);
  if (wake_fd_ >= 0) close(wake_fd_);
}

// Combines libpq's own view with broken_, which marks connections that may still look fine to
// libpq but are out of step with the protocol.
bool Session::Broken() const noexcept {
  return broken_ || !conn_ || PQstatus(conn_) != CONNECTION_OK;
}

PGTransactionStatusType Session::TxStatus() const noexcept {
  return conn_ ? PQtransactionStatus(conn_) : PQTRANS_UNKNOWN;
}

int Session::BackendPid() const noexcept { return conn_ ? PQbackendPID(conn_) : 0; }

// The gate for starting a statement. CopyPut and CopyEnd do their own check because they need the
// very COPY that is refused here.
Status Session::Usable() const {
  if (Broken()) return MakeError("database connection is broken");
  if (in_copy_) return MakeError("a COPY is in progress on this connection");
  return {};
}

Session::Wake Session::WaitSocket(short events, std::optional<Clock::time_point> deadline) {
  // The socket is asked for on each call because it can change while libpq is connecting.
  pollfd fds[2] = {{PQsocket(conn_), events, 0}, {wake_fd_, POLLIN, 0}};
  for (;;) {
    int timeout_ms = -1;
    if (deadline) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) return Wake::kTimedOut;
      timeout_ms = static_cast<int>(std::min<long long>(left, 60'000));
    }
    const int n = poll(fds, 2, timeout_ms);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Wake::kReady;  // let the client library find and report the socket's trouble
    }
    if (n == 0) continue;  // re-check the deadline
    // The wake-up is tested first, so steady traffic on the socket cannot hide an ended context.
    if (fds[1].revents != 0) return Wake::kWoken;
    return Wake::kReady;
  }
}

// Reading an eventfd sets its counter to zero, so the loop ends at the next read, which fails
// because there is nothing left.
void Session::DrainWake() {
  std::uint64_t v = 0;
  while (read(wake_fd_, &v, sizeof v) > 0) {
  }
}

void Session::SendCancel() {
  // The thread gets its own reference, as it may outlive this session.
  auto c = cancel_;
  if (!c) return;
  auto run = [c] {
    char buf[256];
    PQcancel(c.get(), buf, sizeof buf);
  };
  try {
    // PQcancel opens a connection of its own and blocks, so it runs off the calling thread. Its
    // outcome is ignored: if the request is lost, the grace period in Await ends the wait.
    std::thread(run).detach();
  } catch (const std::system_error&) {
    run();
  }
}

void Session::RequestCancel() {
  // A repeated call must not move the grace deadline, or the wait could go on without end.
  if (cancel_sent_) return;
  cancel_sent_ = true;
  cancel_requested_ = true;
  grace_until_ = Clock::now() + kCancelGrace;
  SendCancel();
}

// Returns once the socket may have moved, which is no promise of progress: callers try their libpq
// call again and come back if needed. An ended context does not return at once; it sends a cancel
// request and waits for the server's answer until grace_until_.
Status Session::Await(const Context& ctx, bool for_write) {
  for (;;) {
    std::optional<Clock::time_point> deadline;
    if (cancel_sent_) deadline = grace_until_;
    // Reading is watched even while sending. A server stuck on sending its own output may stop
    // taking ours, and both sides would wait for ever.
    const short events = for_write ? (POLLIN | POLLOUT) : POLLIN;
    switch (WaitSocket(events, deadline)) {
      case Wake::kReady:
        return {};
      case Wake::kWoken:
        DrainWake();
        if (ctx.Done()) RequestCancel();
        continue;
      case Wake::kTimedOut:
        // The server did not answer the cancel request: give the connection up.
        broken_ = true;
        // The context can still be fine here, when the cancel was requested because a row callback
        // failed.
        return ctx.Err().ok() ? MakeError("server did not answer a cancel request")
                              : ctx.Err().error();
    }
  }
}

Status Session::Flush(const Context& ctx) {
  for (;;) {
    // PQflush gives 0 when all is sent, 1 when data is left and -1 on failure.
    const int r = PQflush(conn_);
    if (r == 0) return {};
    if (r < 0) {
      broken_ = true;
      return ConnectionError("sending to the server");
    }
    DV_TRY(Await(ctx, true));
    // Taking in what the server has sent lets it go on reading our data.
    if (PQconsumeInput(conn_) == 0) {
      broken_ = true;
      return ConnectionError("reading from the server");
    }
  }
}

// PQgetResult would block while libpq is busy, hence the loop before it. An empty handle means
// that the statement's results are all read.
Result<ResultHandle> Session::NextResult(const Context& ctx) {
  while (PQisBusy(conn_)) {
    DV_TRY(Await(ctx, false));
    if (PQconsumeInput(conn_) == 0) {
      broken_ = true;
      return ConnectionError("reading from the server");
    }
  }
  return ResultHandle(PQgetResult(conn_));
}

// Reads to the end even after an error, since libpq refuses a new statement until the previous
// one's results are used up. The first error wins over any result; otherwise the last result is
// returned.
Result<ResultHandle> Session::Collect(const Context& ctx) {
  ResultHandle last;
  std::optional<Error> err;
  for (;;) {
    DV_ASSIGN(ResultHandle r, NextResult(ctx));
    if (!r) break;
    const auto st = PQresultStatus(r.get());
    // Must return at once: libpq hands out this same status again and again until the COPY is
    // ended.
    if (st == PGRES_COPY_IN) return r;
    if (st == PGRES_COPY_OUT || st == PGRES_COPY_BOTH) {
      broken_ = true;  // we do not read COPY TO output: the connection cannot go on
      return MakeError("COPY TO STDOUT is not supported");
    }
    if (st == PGRES_FATAL_ERROR || st == PGRES_BAD_RESPONSE) {
      if (!err) err = ResultError(ctx, r.get());
    } else {
      last = std::move(r);
    }
  }
  if (PQstatus(conn_) != CONNECTION_OK) broken_ = true;
  if (err) return *err;
  return last;
}

// A refused send does not by itself break the connection; only a bad connection status does.
Status Session::SentOk(const Context& ctx, bool sent) {
  if (!sent) {
    if (PQstatus(conn_) != CONNECTION_OK) broken_ = true;
    return ConnectionError("sending statement");
  }
  return Flush(ctx);
}

Result<ResultHandle> Session::SendAndCollect(const Context& ctx, bool sent) {
  DV_TRY(SentOk(ctx, sent));
  return Collect(ctx);
}

// Context, state, text and parameters are checked before anything is sent, so a failure there
// leaves the connection as it was.
Result<ResultHandle> Session::Exec(const Context& ctx, std::string_view sql, const Params& params) {
  DV_TRY(ctx.Err());
  DV_TRY(Usable());
  DV_ASSIGN(auto text, SqlText(sql));
  DV_ASSIGN(auto a, MakeParamArrays(params));
  Watch watch(*this, ctx);
  DV_ASSIGN(auto r, SendAndCollect(ctx, SendParams(conn_, text, a)));
  if (r && PQresultStatus(r.get()) == PGRES_COPY_IN) {
    // A COPY FROM STDIN through a plain statement: end it at once, with nothing loaded.
    in_copy_ = true;
    (void)CopyEnd(ctx, "COPY FROM STDIN needs a copy writer");
    return MakeError("COPY FROM STDIN needs a copy writer");
  }
  return r;
}

// Needs a Watch set up by the caller. The name alone decides whether a statement is known, so one
// name must stand for one SQL text. It is recorded only after success, so a failed prepare is
// tried again next time.
Status Session::PrepareOnce(const Context& ctx, const Statement& st) {
  if (prepared_.count(st.Name()) != 0) return {};
  DV_ASSIGN(auto text, SqlText(st.Sql()));
  const bool sent = PQsendPrepare(conn_, st.Name().c_str(), text.c_str(), 0, nullptr) == 1;
  DV_TRY(SendAndCollect(ctx, sent));
  prepared_.insert(st.Name());
  return {};
}

Status Session::Prepare(const Context& ctx, const Statement& st) {
  DV_TRY(ctx.Err());
  DV_TRY(Usable());
  Watch watch(*this, ctx);
  return PrepareOnce(ctx, st);
}

Result<ResultHandle> Session::ExecPrepared(const Context& ctx, const Statement& st,
                                            const Params& params) {
  DV_TRY(ctx.Err());
  DV_TRY(Usable());
  DV_ASSIGN(auto a, MakeParamArrays(params));
  // One Watch covers both the prepare and the run, which is why this calls PrepareOnce and not
  // Prepare.
  Watch watch(*this, ctx);
  DV_TRY_WRAP(PrepareOnce(ctx, st), "preparing statement");
  const bool sent =
      PQsendQueryPrepared(conn_, st.Name().c_str(), static_cast<int>(params.size()),
                          a.values.data(), a.lengths.data(), a.formats.data(), 0) == 1;
  return SendAndCollect(ctx, sent);
}

Status Session::ExecEach(const Context& ctx, std::string_view sql, const Params& params,
                          const std::function<Status(const Row&)>& fn) {
  DV_TRY(ctx.Err());
  DV_TRY(Usable());
  DV_ASSIGN(auto text, SqlText(sql));
  DV_ASSIGN(auto a, MakeParamArrays(params));
  Watch watch(*this, ctx);
  const bool sent = SendParams(conn_, text, a);
  // libpq accepts this only right after the send, before any result is fetched.
  if (sent) PQsetSingleRowMode(conn_);
  DV_TRY(SentOk(ctx, sent));
  std::optional<Error> err;
  for (;;) {
    DV_ASSIGN(ResultHandle r, NextResult(ctx));
    if (!r) break;
    switch (PQresultStatus(r.get())) {
      case PGRES_SINGLE_TUPLE:
        // Once there is an error the rows still on their way are read and dropped, which keeps the
        // connection usable.
        if (!err) {
          auto st = fn(Row(r.get(), 0));
          if (!st.ok()) {
            err = std::move(st).error();
            RequestCancel();  // the remaining rows are not wanted
          }
        }
        break;
      // In single-row mode the rows are followed by an empty result that marks success.
      case PGRES_TUPLES_OK:
      case PGRES_COMMAND_OK:
        break;
      case PGRES_COPY_IN:
      case PGRES_COPY_OUT:
      case PGRES_COPY_BOTH:
        // Reading on cannot get past a COPY, so the connection is given up.
        broken_ = true;
        return MakeError("COPY cannot run as a row-by-row query");
      default:
        if (!err) err = ResultError(ctx, r.get());
    }
  }
  if (PQstatus(conn_) != CONNECTION_OK) broken_ = true;
  if (err) return *err;
  return {};
}

Status Session::CopyOut(const Context& ctx, std::string_view sql,
                        const std::function<Status(std::string_view)>& fn) {
  DV_TRY(ctx.Err());
  DV_TRY(Usable());
  DV_ASSIGN(auto text, SqlText(sql));
  Watch watch(*this, ctx);
  DV_TRY(SentOk(ctx, SendParams(conn_, text, ParamArrays{})));
  std::optional<Error> err;
  DV_ASSIGN(ResultHandle first, NextResult(ctx));
  if (first && PQresultStatus(first.get()) == PGRES_COPY_OUT) {
    first.reset();
    for (;;) {
      char* buf = nullptr;
      // The last argument makes the call return 0 instead of waiting when no complete row has
      // arrived.
      const int n = PQgetCopyData(conn_, &buf, 1);
      if (n > 0) {
        if (!err) {
          // The view covers libpq's buffer, which is freed below, so fn must copy what it wants to
          // keep.
          auto st = fn(std::string_view(buf, static_cast<std::size_t>(n)));
          if (!st.ok()) {
            err = std::move(st).error();
            RequestCancel();  // the remaining rows are not wanted
          }
        }
        PQfreemem(buf);
      } else if (n == 0) {
        DV_TRY(Await(ctx, false));
        if (PQconsumeInput(conn_) == 0) {
          broken_ = true;
          return ConnectionError("reading from the server");
        }
      } else if (n == -1) {
        break;  // the end of the data: the command's result follows
      } else {
        broken_ = true;
        return ConnectionError("reading COPY data");
      }
    }
  } else if (first) {
    const auto st = PQresultStatus(first.get());
    if (st == PGRES_FATAL_ERROR || st == PGRES_BAD_RESPONSE) {
      // The error is only noted: the loop below still has to read the remaining results before the
      // connection can be used again.
      err = ResultError(ctx, first.get());
    } else if (!err) {
      err = MakeError("the statement did not start a COPY TO STDOUT");
    }
  }
  for (;;) {
    DV_ASSIGN(ResultHandle r, NextResult(ctx));
    if (!r) break;
    const auto st = PQresultStatus(r.get());
    if (st == PGRES_COPY_IN || st == PGRES_COPY_OUT || st == PGRES_COPY_BOTH) {
      broken_ = true;
      return MakeError("COPY TO STDOUT: a second COPY in one statement");
    }
    // An error from fn is already in err, so the server's report of the cancelled COPY does not
    // replace it.
    if ((st == PGRES_FATAL_ERROR || st == PGRES_BAD_RESPONSE) && !err) {
      err = ResultError(ctx, r.get());
    }
  }
  if (PQstatus(conn_) != CONNECTION_OK) broken_ = true;
  if (err) return *err;
  return {};
}

Status Session::CopyStart(const Context& ctx, std::string_view sql) {
  DV_TRY(ctx.Err());
  DV_TRY(Usable());
  DV_ASSIGN(auto text, SqlText(sql));
  Watch watch(*this, ctx);
  DV_ASSIGN(auto r, SendAndCollect(ctx, SendParams(conn_, text, ParamArrays{})));
  // By now another kind of statement has already run to its end on the server; only the COPY is
  // missing.
  if (!r || PQresultStatus(r.get()) != PGRES_COPY_IN) {
    return MakeError("the statement did not start a COPY FROM STDIN");
  }
  // Blocks other statements on this session until CopyEnd.
  in_copy_ = true;
  return {};
}

Status Session::CopyPut(const Context& ctx, std::string_view data) {
  DV_TRY(ctx.Err());
  if (!in_copy_ || Broken()) return MakeError("no COPY in progress on this connection");
  Watch watch(*this, ctx);
  for (;;) {
    // The result 1 means queued, not sent; 0 means that the buffer is full, so wait and offer the
    // same data again.
    const int r = PQputCopyData(conn_, data.data(), static_cast<int>(data.size()));
    if (r == 1) return {};
    if (r < 0) {
      broken_ = true;
      return ConnectionError("sending COPY data");
    }
    DV_TRY(Await(ctx, true));
    if (PQconsumeInput(conn_) == 0) {
      broken_ = true;
      return ConnectionError("reading from the server");
    }
  }
}

// A null abort_reason ends the COPY normally and the result carries the row count. With a reason
// the server fails the COPY and loads nothing, and that failure comes back as the error. An ended
// context is not refused up front, unlike in CopyPut.
Result<ResultHandle> Session::CopyEnd(const Context& ctx, const char* abort_reason) {
  if (!in_copy_ || Broken()) return MakeError("no COPY in progress on this connection");
  Watch watch(*this, ctx);
  for (;;) {
    const int r = PQputCopyEnd(conn_, abort_reason);
    if (r == 1) break;
    if (r < 0) {
      broken_ = true;
      return ConnectionError("ending COPY");
    }
    auto st = Await(ctx, true);
    if (!st.ok()) return std::move(st).error();
    if (PQconsumeInput(conn_) == 0) {
      broken_ = true;
      return ConnectionError("reading from the server");
    }
  }
  // Cleared as soon as the end is queued, since no more data may follow it.
  in_copy_ = false;
  auto flushed = Flush(ctx);
  if (!flushed.ok()) return std::move(flushed).error();
  auto r = Collect(ctx);
  if (r.ok() && *r && PQresultStatus(r->get()) == PGRES_COPY_IN) {
    broken_ = true;  // the server still wants data: something is badly out of step
    return MakeError("COPY did not end");
  }
  return r;
}

Error Session::ConnectionError(std::string_view step) const {
  // libpq's messages end in a line break and may span several lines.
  std::string msg = conn_ ? OneLine(PQerrorMessage(conn_)) : std::string();
  if (msg.empty()) msg = "connection to the server failed";
  Error e(msg);
  return step.empty() ? e : e.Wrap(step);
}

Error Session::ResultError(const Context& ctx, const PGresult* r) const {
  const char* sqlstate = PQresultErrorField(r, PG_DIAG_SQLSTATE);
  const std::string code = sqlstate ? sqlstate : "";
  // The server ended the statement because we asked it to: the context's reason is the error.
  if (cancel_sent_ && code == "57014" && !ctx.Err().ok()) return ctx.Err().error();
  const char* primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
  const char* severity = PQresultErrorField(r, PG_DIAG_SEVERITY_NONLOCALIZED);
  // The untranslated severity is missing from older servers; the other field may be in the
  // server's language.
  if (!severity) severity = PQresultErrorField(r, PG_DIAG_SEVERITY);
  std::string msg;
  if (primary) {
    // A typical message reads "ERROR: relation "t" does not exist (SQLSTATE 42P01)".
    msg = fmt::format("{}: {}", severity ? severity : "ERROR", primary);
    if (!code.empty()) msg += fmt::format(" (SQLSTATE {})", code);
  } else {
    msg = OneLine(PQresultErrorMessage(r));
    if (msg.empty() && conn_) msg = OneLine(PQerrorMessage(conn_));
    if (msg.empty()) msg = "statement failed";
  }
  Error e = Error(msg).WithCode(code);
  // The first two characters of an SQLSTATE are its class: 23505, a unique violation, falls under
  // 23 and 28P01, a wrong password, under 28. The constraint's name is attached when the server
  // gives one.
  if (code.rfind("23", 0) == 0) {
    e = e.WithKind(ErrorKind::kConstraint);
    if (const char* c = PQresultErrorField(r, PG_DIAG_CONSTRAINT_NAME)) e = e.WithField(c);
  } else if (code.rfind("28", 0) == 0) {
    e = e.WithKind(ErrorKind::kAuth);
  }
  return e;
}

}  // namespace dv::database::detail
