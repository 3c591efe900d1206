#include "database/client.h"

#include <exception>
#include <iostream>

#include <fmt/format.h>

#include "common/settings/store.h"
#include "database/url.h"
#include "entity/scbforetag_ops.h"

namespace dv::database {

Client::Client(Pool pool) : Client(std::make_shared<EntityDriver>(std::move(pool))) {}

Client::Client(std::shared_ptr<EntityDriver> drv)
    : entity::Client(entity::NewConfig({entity::Driver(drv)})), drv_(std::move(drv)) {}

Client::~Client() = default;

Status Client::Ping(const Context& ctx) {
  if (ScbForetag.Query().Limit(1).All(ctx).ok()) return {};
  // The first error is dropped: the count decides.
  return verifyConnection(ctx);
}

Status Client::verifyConnection(const Context& ctx) {
  auto n = ScbForetag.Query().Count(ctx);
  if (!n.ok()) return std::move(n).error();
  return {};
}

Status Client::Close() { return drv_->Close(); }

namespace {

// "<fn error>: rolling back transaction: <rollback error>", keeping the function's kind.
Error with_rollback_failure(const Error& fn_err, const Error& rb_err) {
  return Error(fmt::format("{}: rolling back transaction: {}", fn_err.message(), rb_err.message()),
               fn_err.kind());
}

Status run_in_tx(Result<entity::Tx> tx, const Client::TxFunc& fn, bool catch_panic) {
  if (!tx.ok()) return std::move(tx).error().wrap("starting transaction");
  Status st;
  try {
    st = fn(*tx);
  } catch (const std::exception& e) {
    (void)tx->Rollback();
    if (!catch_panic) throw;
    return errorf("transaction panic: {}", e.what());
  } catch (...) {
    (void)tx->Rollback();
    if (!catch_panic) throw;
    return make_error("transaction panic: unknown exception");
  }
  if (!st.ok()) {
    auto rb = tx->Rollback();
    if (!rb.ok()) return with_rollback_failure(st.error(), rb.error());
    return st;
  }
  auto c = tx->Commit();
  if (!c.ok()) return std::move(c).error().wrap("committing transaction");
  return {};
}

}  // namespace

Status Client::WithTx(const Context& ctx, const TxFunc& fn) {
  return run_in_tx(entity::Client::Tx(ctx), fn, false);
}

Status Client::SafeTx(const Context& ctx, const TxFunc& fn) {
  return run_in_tx(entity::Client::Tx(ctx), fn, true);
}

PoolOptions configuredPoolOptions() {
  const auto& s = common::settings::global();
  PoolOptions o;
  o.max_open = static_cast<int>(s.get_int("database.max_open_connections"));
  o.max_idle = static_cast<int>(s.get_int("database.max_idle_connections"));
  o.max_lifetime = s.get_duration("database.conn_max_lifetime");
  o.max_idle_time = s.get_duration("database.conn_max_idle_time");
  return o;
}

Result<std::unique_ptr<Client>> NewClient() {
  return NewClientWithURL(common::settings::global().get_string("database.url"));
}

Result<std::unique_ptr<Client>> NewClientWithURL(std::string_view url) {
  auto pool = Pool::open(url, configuredPoolOptions());
  if (!pool.ok()) {
    return std::move(pool).error().wrap(
        fmt::format("failed to open database connection {}", sanitizeDBURL(url)));
  }
  return std::make_unique<Client>(std::move(pool).value());
}

void closeWithLog(closeClient& c, std::ostream& err) {
  auto st = c.Close();
  if (!st.ok()) err << fmt::format("warning: failed to close database: {}\n", st.error());
}

void closeWithLog(closeClient& c) { closeWithLog(c, std::cerr); }

}  // namespace dv::database
