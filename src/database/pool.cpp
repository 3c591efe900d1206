/*
 * Lends PostgreSQL sessions to callers and takes them back in a known state. PoolState keeps the
 * idle sessions and the count of open ones; Acquire hands out a Lease, and releasing that Lease
 * cleans the session and passes it to Put, which keeps or closes it. Executor's methods get their
 * session through LeaseFor: the pool leases one for each call, while Conn and Tx lend the one they
 * hold. Tx must finish before the connection it borrowed from is released.
 */
#include "database/pool.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "database/conninfo.h"
#include "database/copy.h"
#include "database/session.h"

namespace dv::database {
namespace detail {

// Held by shared pointer from the Pool and from each Lease that owns a session, so the state
// outlives the Pool handle while connections are still out.
struct PoolState : std::enable_shared_from_this<PoolState> {
  PoolState(Result<ConnParams> p, PoolOptions o) : params(std::move(p)), opts(o) {}
  ~PoolState() { (void)Close(); }

  Result<ConnParams> params;
  const PoolOptions opts;

  // Guards idle, open, closed and counters. Connecting and closing sessions is done without it, so
  // that slow network work does not hold up other callers.
  mutable std::mutex mu;
  std::condition_variable cv;
  std::deque<std::unique_ptr<Session>> idle;  // most recently returned at the back
  // Counts idle and leased sessions, and also those still being connected.
  int open = 0;
  bool closed = false;
  PoolStats counters;
  std::thread cleaner;

  // With max_idle 10 and max_open 4 the limit is 4. A max_idle of zero or less keeps no
  // connection, and a max_open of zero or less means no upper bound.
  int IdleLimit() const {
    if (opts.max_idle <= 0) return 0;
    if (opts.max_open > 0) return std::min(opts.max_idle, opts.max_open);
    return opts.max_idle;
  }

  // Why a connection may not be reused any more, counting it; false when it may.
  bool Expired(const Session& s, Clock::time_point now) {
    // The caller must hold mu, because the counters change here. A limit of zero switches that
    // check off.
    if (opts.max_lifetime > common::Duration::zero() && now - s.created_at >= opts.max_lifetime) {
      ++counters.closed_lifetime;
      return true;
    }
    if (opts.max_idle_time > common::Duration::zero() &&
        now - s.returned_at >= opts.max_idle_time) {
      ++counters.closed_idle_time;
      return true;
    }
    return false;
  }

  Result<Lease> Acquire(const Context& ctx, bool reset) {
    DV_TRY(ctx.Err());
    // Pool::Open accepts a connection string it could not parse; the error comes out here, at
    // first use.
    if (!params.ok()) return params.error();
    // A waiter must wake when its context ends.
    auto reg = ctx.OnDone([this] {
      { std::lock_guard lk(mu); }
      // Locking mu first closes a gap: a waiter holds it from checking its context until it sleeps
      // in cv.wait, so this notification cannot fall in between and be lost.
      cv.notify_all();
    });
    // Declared before lk, so on an early return lk unlocks first and the expired sessions are
    // closed after that.
    std::vector<std::unique_ptr<Session>> to_close;
    std::unique_lock lk(mu);
    bool counted_wait = false;
    for (;;) {
      if (closed) return MakeError("database is closed");
      if (ctx.Done()) return ctx.Err().error();
      const auto now = Clock::now();
      while (!idle.empty()) {
        // Taking the most recently returned session lets the others age at the front until they
        // expire.
        auto s = std::move(idle.back());
        idle.pop_back();
        if (Expired(*s, now)) {
          --open;
          to_close.push_back(std::move(s));
          continue;
        }
        lk.unlock();
        to_close.clear();
        return Lease(shared_from_this(), std::move(s), reset);
      }
      if (opts.max_open <= 0 || open < opts.max_open) {
        // The slot is claimed before unlocking, so callers connecting at the same time cannot
        // exceed max_open. With max_open 4 and open 3, this caller makes it 4 and the next one has
        // to wait. A failed connect gives the slot back.
        ++open;
        lk.unlock();
        to_close.clear();
        auto s = Session::Connect(ctx, params.value());
        lk.lock();
        if (!s.ok()) {
          --open;
          cv.notify_one();
          return std::move(s).error();
        }
        ++counters.connects;
        lk.unlock();
        return Lease(shared_from_this(), std::move(s).value(), reset);
      }
      // A caller can wake and go back to sleep several times, but counts as one wait.
      if (!counted_wait) {
        ++counters.waits;
        counted_wait = true;
      }
      cv.wait(lk);
    }
  }

  // Takes a connection back: keeps it idle, or closes it when it is broken, too old, or the
  // idle list is full.
  void Put(std::unique_ptr<Session> s) {
    std::unique_lock lk(mu);
    // Set before Expired is asked, so the idle time is zero at this point and only the lifetime
    // can rule the session out.
    s->returned_at = Clock::now();
    bool keep = !closed && !s->Broken() && !Expired(*s, s->returned_at);
    if (keep && static_cast<int>(idle.size()) >= IdleLimit()) {
      ++counters.closed_max_idle;
      keep = false;
    }
    if (keep) {
      idle.push_back(std::move(s));
    } else {
      --open;
    }
    lk.unlock();
    cv.notify_one();
    // Does nothing for a session that was kept, since s was moved into idle.
    s.reset();  // closes outside the lock
  }

  // Sweeps at the shorter of the two limits, held between 50 milliseconds and one minute: limits
  // of 30 and 5 minutes give 5, which is cut to 1. With neither limit set no thread is started.
  void StartCleaner() {
    common::Duration every{0};
    for (auto d : {opts.max_lifetime, opts.max_idle_time}) {
      if (d > common::Duration::zero() && (every == common::Duration::zero() || d < every)) {
        every = d;
      }
    }
    if (every == common::Duration::zero()) return;
    every =
        std::clamp<common::Duration>(every, std::chrono::milliseconds(50), std::chrono::minutes(1));
    // The thread captures a plain pointer, so Close must join it before the state goes away.
    cleaner = std::thread([this, every] {
      std::unique_lock lk(mu);
      while (!closed) {
        cv.wait_for(lk, every);
        if (closed) break;
        std::vector<std::unique_ptr<Session>> to_close;
        const auto now = Clock::now();
        for (auto it = idle.begin(); it != idle.end();) {
          if (Expired(**it, now)) {
            to_close.push_back(std::move(*it));
            it = idle.erase(it);
            --open;
          } else {
            ++it;
          }
        }
        if (to_close.empty()) continue;
        lk.unlock();
        to_close.clear();
        cv.notify_all();
        lk.lock();
      }
    });
  }

  Status Close() {
    std::deque<std::unique_ptr<Session>> to_close;
    {
      std::lock_guard lk(mu);
      if (closed) return {};
      closed = true;
      to_close.swap(idle);
      // Only the idle sessions are subtracted. Leased ones stay counted until Put sees closed and
      // closes them.
      open -= static_cast<int>(to_close.size());
    }
    cv.notify_all();
    // Joined without holding mu, which the cleaner needs in order to see closed and leave its
    // loop. A thread cannot join itself, hence the comparison of ids.
    if (cleaner.joinable() && cleaner.get_id() != std::this_thread::get_id()) cleaner.join();
    to_close.clear();
    return {};
  }

  PoolStats Stats() const {
    std::lock_guard lk(mu);
    PoolStats s = counters;
    s.open = open;
    s.idle = static_cast<int>(idle.size());
    // Includes sessions that are still connecting, since they are counted in open but are not
    // idle.
    s.in_use = open - s.idle;
    return s;
  }
};

namespace {

// Brings a connection back to a clean state before it returns to the pool: an open
// transaction is rolled back and, for pinned connections, the whole session is reset.
// False when that failed, or when a statement of it was cancelled, and the connection must be
// closed.
bool ResetSession(Session& s, bool full) {
  if (s.Broken() || s.CancelRequested()) return false;
  // An unfinished COPY has to end first, because the server takes no ordinary statement while it
  // lasts.
  if (s.InCopy()) {
    (void)s.CopyEnd(CleanupContext(), "COPY abandoned");
    if (s.Broken()) return false;
  }
  const auto tx = s.TxStatus();
  if (tx == PQTRANS_INTRANS || tx == PQTRANS_INERROR) {
    if (!s.Exec(CleanupContext(), "ROLLBACK", {}).ok()) return false;
  } else if (tx != PQTRANS_IDLE) {
    return false;
  }
  if (full) {
    // DISCARD ALL is refused inside a transaction block, so it comes after the rollback. It also
    // drops the server's prepared statements, and the session's own record of them must be cleared
    // to match.
    if (!s.Exec(CleanupContext(), "DISCARD ALL", {}).ok()) return false;
    s.ForgetPrepared();
  }
  return !s.Broken();
}

}  // namespace

Lease::Lease(std::shared_ptr<PoolState> pool, std::unique_ptr<detail::Session> s, bool reset)
    : pool_(std::move(pool)), owned_(std::move(s)), session_(owned_.get()), reset_(reset) {}

// A borrowed lease has no owner and no pool, so releasing it only clears the pointer. The lender
// must keep the session alive for as long as the borrower uses it.
Lease Lease::Borrow(detail::Session* s) {
  Lease l;
  l.session_ = s;
  return l;
}

Lease::Lease(Lease&& o) noexcept { *this = std::move(o); }

Lease& Lease::operator=(Lease&& o) noexcept {
  if (this != &o) {
    Release();
    pool_ = std::move(o.pool_);
    owned_ = std::move(o.owned_);
    session_ = o.session_;
    reset_ = o.reset_;
    // Moving a plain pointer does not clear it, so the source is emptied by hand.
    o.session_ = nullptr;
  }
  return *this;
}

Lease::~Lease() { Release(); }

bool Lease::Release() {
  bool ok = true;
  if (owned_) {
    ok = ResetSession(*owned_, reset_);
    // The mark is what makes Put close the session instead of keeping it.
    if (!ok) owned_->MarkBroken();
    pool_->Put(std::move(owned_));
  }
  pool_.reset();
  session_ = nullptr;
  return ok;
}

}  // namespace detail

using detail::Lease;

// ---- Executor ----

Result<std::int64_t> Executor::Exec(const Context& ctx, std::string_view sql,
                                    const Params& params) {
  // The lease lasts until the method returns. On the pool, two calls in a row may therefore run on
  // different connections.
  DV_ASSIGN(Lease lease, LeaseFor(ctx));
  DV_ASSIGN(auto r, lease.Session().Exec(ctx, sql, params));
  return Rows(std::move(r)).Affected();
}

Result<std::int64_t> Executor::Exec(const Context& ctx, const Statement& st, const Params& params) {
  DV_ASSIGN(Lease lease, LeaseFor(ctx));
  DV_ASSIGN(auto r, lease.Session().ExecPrepared(ctx, st, params));
  return Rows(std::move(r)).Affected();
}

Status Executor::Prepare(const Context& ctx, const Statement& st) {
  DV_ASSIGN(Lease lease, LeaseFor(ctx));
  return lease.Session().Prepare(ctx, st);
}

Result<Rows> Executor::Query(const Context& ctx, std::string_view sql, const Params& params) {
  DV_ASSIGN(Lease lease, LeaseFor(ctx));
  DV_ASSIGN(auto r, lease.Session().Exec(ctx, sql, params));
  return Rows(std::move(r));
}

Result<Rows> Executor::Query(const Context& ctx, const Statement& st, const Params& params) {
  DV_ASSIGN(Lease lease, LeaseFor(ctx));
  DV_ASSIGN(auto r, lease.Session().ExecPrepared(ctx, st, params));
  return Rows(std::move(r));
}

Status Executor::QueryEach(const Context& ctx, std::string_view sql, const Params& params,
                            const std::function<Status(const Row&)>& fn) {
  // The connection stays leased while fn runs. If fn itself uses a pool whose max_open is 1, it
  // waits for a connection that its own caller holds.
  DV_ASSIGN(Lease lease, LeaseFor(ctx));
  return lease.Session().ExecEach(ctx, sql, params, fn);
}

Status Executor::CopyOut(const Context& ctx, std::string_view sql,
                         const std::function<Status(std::string_view)>& fn) {
  DV_ASSIGN(Lease lease, LeaseFor(ctx));
  return lease.Session().CopyOut(ctx, sql, fn);
}

Status Executor::CheckSingle(const Rows& rows) {
  if (rows.empty()) return MakeError("query returned no rows", ErrorKind::kNotFound);
  if (rows.size() > 1) {
    return Errorf(ErrorKind::kNotSingular, "query returned {} rows, want 1", rows.size());
  }
  if (rows.Columns() != 1) return Errorf("query returned {} columns, want 1", rows.Columns());
  return {};
}

Result<CopyWriter> Executor::CopyFrom(const Context& ctx, const TableName& table,
                                       std::vector<std::string> columns) {
  DV_ASSIGN(Lease lease, LeaseFor(ctx));
  // The writer takes over the lease, so the connection stays in use after this method returns.
  return CopyWriter::Start(ctx, std::move(lease), table, std::move(columns));
}

// ---- Conn ----

Conn::Conn(Conn&&) noexcept = default;
Conn& Conn::operator=(Conn&& o) noexcept {
  if (this != &o) lease_ = std::move(o.lease_);
  return *this;
}
Conn::~Conn() = default;

Result<Lease> Conn::LeaseFor(const Context&) {
  if (!lease_) return MakeError("connection has been released");
  return Lease::Borrow(&lease_.Session());
}

Status Conn::Set(const Context& ctx, std::string_view name, std::string_view value) {
  // SET takes no bound parameters, but set_config does. The false makes the value last for the
  // session rather than the current transaction.
  auto r = Exec(ctx, "SELECT set_config($1, $2, false)", {name, value});
  if (!r.ok()) return std::move(r).error().Wrap(fmt::format("setting {}", name));
  return {};
}

Result<Tx> Conn::Begin(const Context& ctx) {
  DV_ASSIGN(Lease lease, LeaseFor(ctx));
  return Tx::Start(ctx, std::move(lease));
}

int Conn::BackendPid() const { return lease_ ? lease_.Session().BackendPid() : 0; }

Status Conn::Release() {
  if (!lease_) return {};
  if (!lease_.Release()) {
    return MakeError("resetting the session failed; the connection was closed");
  }
  return {};
}

void Conn::Discard() {
  if (!lease_) return;
  // Marked first, so that Release skips the clean-up statements and the session is closed.
  lease_.Session().MarkBroken();
  lease_.Release();
}

// ---- Tx ----

Result<Tx> Tx::Start(const Context& ctx, Lease lease) {
  auto& s = lease.Session();
  // PostgreSQL answers a nested BEGIN with only a warning, and the inner COMMIT would then end the
  // outer transaction.
  if (s.TxStatus() != PQTRANS_IDLE) return MakeError("connection is already in a transaction");
  auto r = s.Exec(ctx, "BEGIN", {});
  if (!r.ok()) return std::move(r).error();
  return Tx(ctx, std::move(lease));
}

Tx::Tx(Tx&& o) noexcept : ctx_(o.ctx_), lease_(std::move(o.lease_)), done_(o.done_) {
  // Marks the source as finished, so its destructor does not roll back the transaction that moved
  // here.
  o.done_ = true;
}

Tx& Tx::operator=(Tx&& o) noexcept {
  if (this != &o) {
    if (!done_) (void)Rollback();
    ctx_ = o.ctx_;
    lease_ = std::move(o.lease_);
    done_ = o.done_;
    o.done_ = true;
  }
  return *this;
}

Tx::~Tx() {
  if (!done_) (void)Rollback();
}

Result<Lease> Tx::LeaseFor(const Context&) {
  if (done_) return MakeError("transaction has already been committed or rolled back");
  return Lease::Borrow(&lease_.Session());
}

// For a transaction begun on the pool this returns the connection; for one begun on a Conn it only
// drops the borrowed pointer.
void Tx::Finish() {
  done_ = true;
  lease_.Release();
}

Status Tx::Commit() {
  if (done_) return MakeError("transaction has already been committed or rolled back");
  auto& s = lease_.Session();
  // A commit under an ended context becomes a rollback, and the caller gets the context's error.
  if (!ctx_.Err().ok()) {
    (void)Rollback();
    return ctx_.Err();
  }
  if (s.TxStatus() == PQTRANS_INERROR) {
    (void)Rollback();
    return MakeError("transaction has failed and was rolled back");
  }
  auto r = s.Exec(ctx_, "COMMIT", {});
  if (!r.ok()) {
    Finish();
    return std::move(r).error();
  }
  // The tag points into the result held by r, so it stays readable after Finish.
  const char* tag = *r ? PQcmdStatus(r->get()) : nullptr;
  Finish();
  // The server answers COMMIT with this tag when it rolled back instead, so success of the
  // statement alone does not prove a commit.
  if (tag && std::string_view(tag) == "ROLLBACK") {
    return MakeError("commit unexpectedly resulted in rollback");
  }
  return {};
}

Status Tx::Rollback() {
  if (done_) return MakeError("transaction has already been committed or rolled back");
  auto& s = lease_.Session();
  Status st;
  if (!s.Broken()) {
    // Uses the clean-up context, not ctx_, so that a transaction whose context has ended can still
    // be rolled back.
    auto r = s.Exec(detail::CleanupContext(), "ROLLBACK", {});
    if (!r.ok()) {
      s.MarkBroken();
      st = std::move(r).error();
    }
  } else {
    st = MakeError("database connection is broken");
  }
  Finish();
  return st;
}

// ---- Pool ----

Result<Pool> Pool::Open(std::string_view url, PoolOptions options) {
  // No connection is made here; the first one is opened when a caller needs it.
  auto state = std::make_shared<detail::PoolState>(ConnectionParams(url), options);
  state->StartCleaner();
  return Pool(std::move(state));
}

Result<Lease> Pool::LeaseFor(const Context& ctx) { return state_->Acquire(ctx, false); }

Result<Conn> Pool::Acquire(const Context& ctx) {
  // Asks for the full reset on return, because the holder of a Conn can change session settings.
  // Single statements and pool transactions pass false, which skips DISCARD ALL and keeps prepared
  // statements for reuse.
  DV_ASSIGN(Lease lease, state_->Acquire(ctx, true));
  return Conn(std::move(lease));
}

Result<Tx> Pool::Begin(const Context& ctx) {
  DV_ASSIGN(Lease lease, state_->Acquire(ctx, false));
  return Tx::Start(ctx, std::move(lease));
}

PoolStats Pool::Stats() const { return state_->Stats(); }
const PoolOptions& Pool::Options() const { return state_->opts; }
Status Pool::Close() { return state_->Close(); }

}  // namespace dv::database
