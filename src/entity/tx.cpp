/*
 * Runs statements inside one open database transaction and governs how it ends. Statements pass
 * through TxDriver, which checks the end state first, while a nested begin gets the same driver
 * back. TxBase keeps the context and the ownership, and wraps the hooks around an innermost step
 * that calls EndCommit or EndRollback. The mutex guards the end state and the hook lists and is
 * not held while the database works.
 */
#include "entity/tx.h"

#include <fmt/core.h>

#include "entity/client.h"
#include "entity/errors.h"
#include "entity/sql/logging_driver.h"

namespace dv::entity {

TxDriver::TxDriver(std::shared_ptr<sql::Driver> drv, std::shared_ptr<sql::Tx> tx)
    : drv_(std::move(drv)), tx_(std::move(tx)) {}

Status TxDriver::Usable() const {
  std::lock_guard<std::mutex> lock(mu_);
  if (state_ == State::kCommitted) {
    return MakeError(Prefixed("transaction has already been committed"));
  }
  if (state_ == State::kRolledBack) {
    return MakeError(Prefixed("transaction has already been rolled back"));
  }
  return {};
}

Result<std::int64_t> TxDriver::Exec(const Context& ctx, const std::string& query,
                                    const sql::Args& args) {
  DV_TRY(Usable());
  return tx_->Exec(ctx, query, args);
}

Status TxDriver::Query(const Context& ctx, const std::string& query, const sql::Args& args,
                       const sql::RowFunc& fn) {
  DV_TRY(Usable());
  return tx_->Query(ctx, query, args, fn);
}

Result<std::shared_ptr<sql::Tx>> TxDriver::Tx(const Context&) {
  // shared_from_this needs a driver already held by a shared_ptr and throws std::bad_weak_ptr
  // otherwise.
  return std::shared_ptr<sql::Tx>(shared_from_this());
}

Result<std::shared_ptr<sql::Tx>> TxDriver::BeginTx(const Context&, const sql::TxOptions&) {
  return std::shared_ptr<sql::Tx>(shared_from_this());
}

Status TxDriver::EndCommit() {
  DV_TRY(Usable());
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The state changes before the commit is sent, so statements arriving meanwhile are refused,
    // and after a failed commit the destructor of TxBase attempts no rollback.
    state_ = State::kCommitted;
  }
  // A failed commit ends the transaction as well: the database has rolled it back.
  return tx_->Commit();
}

Status TxDriver::EndRollback() {
  DV_TRY(Usable());
  {
    std::lock_guard<std::mutex> lock(mu_);
    state_ = State::kRolledBack;
  }
  return tx_->Rollback();
}

bool TxDriver::Ended() const {
  std::lock_guard<std::mutex> lock(mu_);
  return state_ != State::kOpen;
}

void TxDriver::AddCommitHook(CommitHook h) {
  std::lock_guard<std::mutex> lock(mu_);
  on_commit_.push_back(std::move(h));
}

void TxDriver::AddRollbackHook(RollbackHook h) {
  std::lock_guard<std::mutex> lock(mu_);
  on_rollback_.push_back(std::move(h));
}

std::vector<CommitHook> TxDriver::CommitHooks() const {
  // The copy lets the chain run without the lock, so a hook may register another hook without a
  // deadlock; the new one is not part of the chain already running.
  std::lock_guard<std::mutex> lock(mu_);
  return on_commit_;
}

std::vector<RollbackHook> TxDriver::RollbackHooks() const {
  std::lock_guard<std::mutex> lock(mu_);
  return on_rollback_;
}

std::shared_ptr<TxDriver> TxDriverOf(const Config& c) {
  return std::dynamic_pointer_cast<TxDriver>(c.driver);
}

void UnwrapConfig(std::shared_ptr<const Config>& config, std::string_view entity) {
  // A null configuration counts as one without a transaction and throws as well.
  auto drv = config ? TxDriverOf(*config) : nullptr;
  if (!drv) {
    throw ErrorException(
        MakeError(Prefixed(fmt::format("{} is not a transactional entity", entity))));
  }
  config = WithDriver(*config, drv->Parent());
}

TxBase::TxBase(ConfigPtr config, std::shared_ptr<TxDriver> drv, Context ctx, bool owner)
    : config_(std::move(config)),
      drv_(std::move(drv)),
      ctx_(std::move(ctx)),
      owner_(owner),
      lazy_(std::make_shared<LazyClient>()) {}

TxBase::TxBase(TxBase&& o) noexcept
    : config_(std::move(o.config_)),
      drv_(std::move(o.drv_)),
      ctx_(std::move(o.ctx_)),
      owner_(o.owner_),
      lazy_(std::move(o.lazy_)) {
  // The source now has a null driver and no ownership, so its destructor rolls nothing back.
  o.owner_ = false;
}

TxBase& TxBase::operator=(TxBase&& o) noexcept {
  if (this != &o) {
    // An open transaction owned here must end before its driver is replaced, since nothing else
    // would roll it back. The status is dropped because the operator cannot return it.
    if (owner_ && drv_ && !drv_->Ended()) (void)drv_->EndRollback();
    config_ = std::move(o.config_);
    drv_ = std::move(o.drv_);
    ctx_ = std::move(o.ctx_);
    owner_ = o.owner_;
    lazy_ = std::move(o.lazy_);
    o.owner_ = false;
  }
  return *this;
}

TxBase::~TxBase() {
  // This goes straight to the driver, so the rollback hooks do not run for a dropped Tx.
  if (owner_ && drv_ && !drv_->Ended()) (void)drv_->EndRollback();
}

entity::Tx& TxBase::Derived() { return static_cast<entity::Tx&>(*this); }

Status TxBase::Commit() {
  auto drv = drv_;
  CommitFunc next = [drv](const Context&, entity::Tx&) { return drv->EndCommit(); };
  const auto hooks = drv->CommitHooks();
  // Wrapping from last to first leaves the first hook outermost: with A and then B registered,
  // next becomes B(end) and then A(B(end)), so A is entered first.
  for (auto it = hooks.rbegin(); it != hooks.rend(); ++it) next = (*it)(std::move(next));
  return next(ctx_, Derived());
}

Status TxBase::Rollback() {
  auto drv = drv_;
  RollbackFunc next = [drv](const Context&, entity::Tx&) { return drv->EndRollback(); };
  const auto hooks = drv->RollbackHooks();
  for (auto it = hooks.rbegin(); it != hooks.rend(); ++it) next = (*it)(std::move(next));
  return next(ctx_, Derived());
}

void TxBase::OnCommit(CommitHook h) { drv_->AddCommitHook(std::move(h)); }

void TxBase::OnRollback(RollbackHook h) { drv_->AddRollbackHook(std::move(h)); }

entity::Client& TxBase::Client() {
  // A once_flag cannot be moved, so it lives behind a shared pointer and TxBase stays movable. If
  // the constructor throws, the flag stays unset and the next call tries again.
  std::call_once(lazy_->once,
                 [this] { lazy_->client = std::make_shared<entity::Client>(config_); });
  return *lazy_->client;
}

}  // namespace dv::entity
