/*
 * Opens, checks and closes the database client and runs caller functions inside transactions. A
 * URL becomes a Pool with the configured limits, the Pool moves into one EntityDriver, and the
 * entity client and drv_ share that driver, so Close ends both. WithTx and SafeTx differ only in
 * the flag they pass to RunInTx, which decides what happens to an exception.
 */
#include "database/client.h"

#include <exception>
#include <ostream>

#include <fmt/format.h>

#include "common/log/log.h"
#include "common/settings/store.h"
#include "database/url.h"
#include "entity/scbforetag_ops.h"

namespace dv::database {

Client::Client(Pool pool) : Client(std::make_shared<EntityDriver>(std::move(pool))) {}

// The base is initialised before drv_, so it gets a copy of the pointer and the move comes last.
// Moving it into the base could leave drv_ null, and DB() and Close() dereference it.
Client::Client(std::shared_ptr<EntityDriver> drv)
    : entity::Client(entity::NewConfig({entity::Driver(drv)})), drv_(std::move(drv)) {}

Client::~Client() = default;

Status Client::Ping(const Context& ctx) {
  // Whatever the reason for a failure here, the count is tried next, so a dead database is asked
  // twice and the second error is the one returned.
  if (scb_foretag.Query().Limit(1).All(ctx).ok()) return {};
  // The first error is dropped: the count decides.
  return VerifyConnection(ctx);
}

Status Client::VerifyConnection(const Context& ctx) {
  auto n = scb_foretag.Query().Count(ctx);
  if (!n.ok()) return std::move(n).error();
  return {};
}

Status Client::Close() { return drv_->Close(); }

namespace {

// "<fn error>: rolling back transaction: <rollback error>", keeping the function's kind.
Error WithRollbackFailure(const Error& fn_err, const Error& rb_err) {
  return Error(fmt::format("{}: rolling back transaction: {}", fn_err.Message(), rb_err.Message()),
               fn_err.Kind());
}

Status RunInTx(Result<entity::Tx> tx, const Client::TxFunc& fn, bool catch_panic) {
  // Without a transaction fn is never called, and there is nothing to roll back.
  if (!tx.ok()) return std::move(tx).error().Wrap("starting transaction");
  Status st;
  try {
    st = fn(*tx);
  } catch (const std::exception& e) {
    (void)tx->Rollback();
    // The bare throw passes on the original exception with its own type, after the rollback has
    // been tried.
    if (!catch_panic) throw;
    return Errorf("transaction panic: {}", e.what());
  } catch (...) {
    (void)tx->Rollback();
    if (!catch_panic) throw;
    // Something thrown that is not a std::exception carries no text to quote.
    return MakeError("transaction panic: unknown exception");
  }
  if (!st.ok()) {
    // Here a failed rollback is reported too, as in "insert failed: rolling back transaction:
    // connection lost". On the exception paths above its result is dropped in favour of the
    // exception.
    auto rb = tx->Rollback();
    if (!rb.ok()) return WithRollbackFailure(st.error(), rb.error());
    return st;
  }
  auto c = tx->Commit();
  if (!c.ok()) return std::move(c).error().Wrap("committing transaction");
  return {};
}

}  // namespace

Status Client::WithTx(const Context& ctx, const TxFunc& fn) {
  return RunInTx(entity::Client::Tx(ctx), fn, false);
}

Status Client::SafeTx(const Context& ctx, const TxFunc& fn) {
  return RunInTx(entity::Client::Tx(ctx), fn, true);
}

PoolOptions ConfiguredPoolOptions() {
  const auto& s = common::settings::Global();
  PoolOptions o;
  o.max_open = static_cast<int>(s.GetInt("database.max_open_connections"));
  o.max_idle = static_cast<int>(s.GetInt("database.max_idle_connections"));
  o.max_lifetime = s.GetDuration("database.conn_max_lifetime");
  o.max_idle_time = s.GetDuration("database.conn_max_idle_time");
  return o;
}

Result<std::unique_ptr<Client>> NewClient() {
  return NewClientWithURL(common::settings::Global().GetString("database.url"));
}

Result<std::unique_ptr<Client>> NewClientWithURL(std::string_view url) {
  auto pool = Pool::Open(url, ConfiguredPoolOptions());
  if (!pool.ok()) {
    // A database URL can carry a password, so the message takes it only through SanitizeDBURL.
    return std::move(pool).error().Wrap(
        fmt::format("failed to open database connection {}", SanitizeDBURL(url)));
  }
  return std::make_unique<Client>(std::move(pool).value());
}

void CloseWithLog(CloseClient& c, std::ostream& err) {
  auto st = c.Close();
  if (!st.ok()) err << fmt::format("warning: failed to close database: {}\n", st.error());
}

// The overload CloseOnExit calls from its destructor, where no status can be returned.
void CloseWithLog(CloseClient& c) {
  auto st = c.Close();
  if (!st.ok()) common::log::Problem("warning: failed to close database: {}\n", st.error());
}

}  // namespace dv::database
