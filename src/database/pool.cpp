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

struct PoolState : std::enable_shared_from_this<PoolState> {
  PoolState(Result<ConnParams> p, PoolOptions o) : params(std::move(p)), opts(o) {}
  ~PoolState() { (void)close(); }

  Result<ConnParams> params;
  const PoolOptions opts;

  mutable std::mutex mu;
  std::condition_variable cv;
  std::deque<std::unique_ptr<Session>> idle;  // most recently returned at the back
  int open = 0;
  bool closed = false;
  PoolStats counters;
  std::thread cleaner;

  int idle_limit() const {
    if (opts.max_idle <= 0) return 0;
    if (opts.max_open > 0) return std::min(opts.max_idle, opts.max_open);
    return opts.max_idle;
  }

  // Why a connection may not be reused any more, counting it; false when it may.
  bool expired(const Session& s, Clock::time_point now) {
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

  Result<Lease> acquire(const Context& ctx, bool reset) {
    DV_TRY(ctx.err());
    if (!params.ok()) return params.error();
    // A waiter must wake when its context ends.
    auto reg = ctx.on_done([this] {
      { std::lock_guard lk(mu); }
      cv.notify_all();
    });
    std::vector<std::unique_ptr<Session>> to_close;
    std::unique_lock lk(mu);
    bool counted_wait = false;
    for (;;) {
      if (closed) return make_error("database is closed");
      if (ctx.done()) return ctx.err().error();
      const auto now = Clock::now();
      while (!idle.empty()) {
        auto s = std::move(idle.back());
        idle.pop_back();
        if (expired(*s, now)) {
          --open;
          to_close.push_back(std::move(s));
          continue;
        }
        lk.unlock();
        to_close.clear();
        return Lease(shared_from_this(), std::move(s), reset);
      }
      if (opts.max_open <= 0 || open < opts.max_open) {
        ++open;
        lk.unlock();
        to_close.clear();
        auto s = Session::connect(ctx, params.value());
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
      if (!counted_wait) {
        ++counters.waits;
        counted_wait = true;
      }
      cv.wait(lk);
    }
  }

  // Takes a connection back: keeps it idle, or closes it when it is broken, too old, or the
  // idle list is full.
  void put(std::unique_ptr<Session> s) {
    std::unique_lock lk(mu);
    s->returned_at = Clock::now();
    bool keep = !closed && !s->broken() && !expired(*s, s->returned_at);
    if (keep && static_cast<int>(idle.size()) >= idle_limit()) {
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
    s.reset();  // closes outside the lock
  }

  void start_cleaner() {
    common::Duration every{0};
    for (auto d : {opts.max_lifetime, opts.max_idle_time}) {
      if (d > common::Duration::zero() && (every == common::Duration::zero() || d < every)) {
        every = d;
      }
    }
    if (every == common::Duration::zero()) return;
    every =
        std::clamp<common::Duration>(every, std::chrono::milliseconds(50), std::chrono::minutes(1));
    cleaner = std::thread([this, every] {
      std::unique_lock lk(mu);
      while (!closed) {
        cv.wait_for(lk, every);
        if (closed) break;
        std::vector<std::unique_ptr<Session>> to_close;
        const auto now = Clock::now();
        for (auto it = idle.begin(); it != idle.end();) {
          if (expired(**it, now)) {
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

  Status close() {
    std::deque<std::unique_ptr<Session>> to_close;
    {
      std::lock_guard lk(mu);
      if (closed) return {};
      closed = true;
      to_close.swap(idle);
      open -= static_cast<int>(to_close.size());
    }
    cv.notify_all();
    if (cleaner.joinable() && cleaner.get_id() != std::this_thread::get_id()) cleaner.join();
    to_close.clear();
    return {};
  }

  PoolStats stats() const {
    std::lock_guard lk(mu);
    PoolStats s = counters;
    s.open = open;
    s.idle = static_cast<int>(idle.size());
    s.in_use = open - s.idle;
    return s;
  }
};

namespace {

// Brings a connection back to a clean state before it returns to the pool: an open
// transaction is rolled back and, for pinned connections, the whole session is reset.
// False when that failed and the connection must be closed.
bool reset_session(Session& s, bool full) {
  if (s.broken()) return false;
  if (s.in_copy()) {
    (void)s.copy_end(cleanup_context(), "COPY abandoned");
    if (s.broken()) return false;
  }
  const auto tx = s.tx_status();
  if (tx == PQTRANS_INTRANS || tx == PQTRANS_INERROR) {
    if (!s.exec(cleanup_context(), "ROLLBACK", {}).ok()) return false;
  } else if (tx != PQTRANS_IDLE) {
    return false;
  }
  if (full) {
    if (!s.exec(cleanup_context(), "DISCARD ALL", {}).ok()) return false;
    s.forget_prepared();
  }
  return !s.broken();
}

}  // namespace

Lease::Lease(std::shared_ptr<PoolState> pool, std::unique_ptr<Session> s, bool reset)
    : pool_(std::move(pool)), owned_(std::move(s)), session_(owned_.get()), reset_(reset) {}

Lease Lease::borrow(Session* s) {
  Lease l;
  l.session_ = s;
  return l;
}

Lease::Lease(Lease&& o) noexcept { *this = std::move(o); }

Lease& Lease::operator=(Lease&& o) noexcept {
  if (this != &o) {
    release();
    pool_ = std::move(o.pool_);
    owned_ = std::move(o.owned_);
    session_ = o.session_;
    reset_ = o.reset_;
    o.session_ = nullptr;
  }
  return *this;
}

Lease::~Lease() { release(); }

bool Lease::release() {
  bool ok = true;
  if (owned_) {
    ok = reset_session(*owned_, reset_);
    if (!ok) owned_->mark_broken();
    pool_->put(std::move(owned_));
  }
  pool_.reset();
  session_ = nullptr;
  return ok;
}

}  // namespace detail

using detail::Lease;

// ---- Executor ----

Result<std::int64_t> Executor::exec(const Context& ctx, std::string_view sql,
                                    const Params& params) {
  DV_ASSIGN(Lease lease, lease_for(ctx));
  DV_ASSIGN(auto r, lease.session().exec(ctx, sql, params));
  return Rows(std::move(r)).affected();
}

Result<std::int64_t> Executor::exec(const Context& ctx, const Statement& st, const Params& params) {
  DV_ASSIGN(Lease lease, lease_for(ctx));
  DV_ASSIGN(auto r, lease.session().exec_prepared(ctx, st, params));
  return Rows(std::move(r)).affected();
}

Status Executor::prepare(const Context& ctx, const Statement& st) {
  DV_ASSIGN(Lease lease, lease_for(ctx));
  return lease.session().prepare(ctx, st);
}

Result<Rows> Executor::query(const Context& ctx, std::string_view sql, const Params& params) {
  DV_ASSIGN(Lease lease, lease_for(ctx));
  DV_ASSIGN(auto r, lease.session().exec(ctx, sql, params));
  return Rows(std::move(r));
}

Result<Rows> Executor::query(const Context& ctx, const Statement& st, const Params& params) {
  DV_ASSIGN(Lease lease, lease_for(ctx));
  DV_ASSIGN(auto r, lease.session().exec_prepared(ctx, st, params));
  return Rows(std::move(r));
}

Status Executor::query_each(const Context& ctx, std::string_view sql, const Params& params,
                            const std::function<Status(const Row&)>& fn) {
  DV_ASSIGN(Lease lease, lease_for(ctx));
  return lease.session().exec_each(ctx, sql, params, fn);
}

Status Executor::check_single(const Rows& rows) {
  if (rows.empty()) return make_error("query returned no rows", ErrorKind::NotFound);
  if (rows.size() > 1) {
    return errorf(ErrorKind::NotSingular, "query returned {} rows, want 1", rows.size());
  }
  if (rows.columns() != 1) return errorf("query returned {} columns, want 1", rows.columns());
  return {};
}

Result<CopyWriter> Executor::copy_from(const Context& ctx, const TableName& table,
                                       std::vector<std::string> columns) {
  DV_ASSIGN(Lease lease, lease_for(ctx));
  return CopyWriter::start(ctx, std::move(lease), table, std::move(columns));
}

// ---- Conn ----

Conn::Conn(Conn&&) noexcept = default;
Conn& Conn::operator=(Conn&& o) noexcept {
  if (this != &o) lease_ = std::move(o.lease_);
  return *this;
}
Conn::~Conn() = default;

Result<Lease> Conn::lease_for(const Context&) {
  if (!lease_) return make_error("connection has been released");
  return Lease::borrow(&lease_.session());
}

Status Conn::set(const Context& ctx, std::string_view name, std::string_view value) {
  auto r = exec(ctx, "SELECT set_config($1, $2, false)", {name, value});
  if (!r.ok()) return std::move(r).error().wrap(fmt::format("setting {}", name));
  return {};
}

Result<Tx> Conn::begin(const Context& ctx) {
  DV_ASSIGN(Lease lease, lease_for(ctx));
  return Tx::start(ctx, std::move(lease));
}

int Conn::backend_pid() const { return lease_ ? lease_.session().backend_pid() : 0; }

Status Conn::release() {
  if (!lease_) return {};
  if (!lease_.release()) {
    return make_error("resetting the session failed; the connection was closed");
  }
  return {};
}

void Conn::discard() {
  if (!lease_) return;
  lease_.session().mark_broken();
  lease_.release();
}

// ---- Tx ----

Result<Tx> Tx::start(const Context& ctx, Lease lease) {
  auto& s = lease.session();
  if (s.tx_status() != PQTRANS_IDLE) return make_error("connection is already in a transaction");
  auto r = s.exec(ctx, "BEGIN", {});
  if (!r.ok()) return std::move(r).error();
  return Tx(ctx, std::move(lease));
}

Tx::Tx(Tx&& o) noexcept : ctx_(o.ctx_), lease_(std::move(o.lease_)), done_(o.done_) {
  o.done_ = true;
}

Tx& Tx::operator=(Tx&& o) noexcept {
  if (this != &o) {
    if (!done_) (void)rollback();
    ctx_ = o.ctx_;
    lease_ = std::move(o.lease_);
    done_ = o.done_;
    o.done_ = true;
  }
  return *this;
}

Tx::~Tx() {
  if (!done_) (void)rollback();
}

Result<Lease> Tx::lease_for(const Context&) {
  if (done_) return make_error("transaction has already been committed or rolled back");
  return Lease::borrow(&lease_.session());
}

void Tx::finish() {
  done_ = true;
  lease_.release();
}

Status Tx::commit() {
  if (done_) return make_error("transaction has already been committed or rolled back");
  auto& s = lease_.session();
  if (!ctx_.err().ok()) {
    (void)rollback();
    return ctx_.err();
  }
  if (s.tx_status() == PQTRANS_INERROR) {
    (void)rollback();
    return make_error("transaction has failed and was rolled back");
  }
  auto r = s.exec(ctx_, "COMMIT", {});
  if (!r.ok()) {
    finish();
    return std::move(r).error();
  }
  const char* tag = *r ? PQcmdStatus(r->get()) : nullptr;
  finish();
  if (tag && std::string_view(tag) == "ROLLBACK") {
    return make_error("commit unexpectedly resulted in rollback");
  }
  return {};
}

Status Tx::rollback() {
  if (done_) return make_error("transaction has already been committed or rolled back");
  auto& s = lease_.session();
  Status st;
  if (!s.broken()) {
    auto r = s.exec(detail::cleanup_context(), "ROLLBACK", {});
    if (!r.ok()) {
      s.mark_broken();
      st = std::move(r).error();
    }
  } else {
    st = make_error("database connection is broken");
  }
  finish();
  return st;
}

// ---- Pool ----

Result<Pool> Pool::open(std::string_view url, PoolOptions options) {
  auto state = std::make_shared<detail::PoolState>(connection_params(url), options);
  state->start_cleaner();
  return Pool(std::move(state));
}

Result<Lease> Pool::lease_for(const Context& ctx) { return state_->acquire(ctx, false); }

Result<Conn> Pool::acquire(const Context& ctx) {
  DV_ASSIGN(Lease lease, state_->acquire(ctx, true));
  return Conn(std::move(lease));
}

Result<Tx> Pool::begin(const Context& ctx) {
  DV_ASSIGN(Lease lease, state_->acquire(ctx, false));
  return Tx::start(ctx, std::move(lease));
}

PoolStats Pool::stats() const { return state_->stats(); }
const PoolOptions& Pool::options() const { return state_->opts; }
Status Pool::close() { return state_->close(); }

}  // namespace dv::database
