// Transactions of the data-access layer. A transaction (entity::Tx, generated with its 42
// per-entity clients) binds one database transaction to a full set of per-entity clients, so
// that every typed operation made through them runs inside it. It ends with Commit or Rollback,
// each passing through the hooks registered with OnCommit and OnRollback (the first registered
// is outermost).
//
// The transaction driver (TxDriver) stands between the clients and the open database
// transaction: builders that begin their own transaction on it get the same one, and their
// commit or rollback does nothing, so only the Tx ends it. Once ended, the driver refuses every
// further statement ("entity: transaction has already been committed or rolled back") rather
// than let it run outside the transaction. A Tx started by a client rolls back when it is
// dropped without Commit or Rollback.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "entity/config.h"
#include "entity/sql/driver.h"

namespace dv::entity {

class Tx;
class Client;

// The innermost step commits (or rolls back) the database transaction; a hook wraps the next
// step and decides when, or whether, to call it.
using CommitFunc = std::function<Status(const Context&, Tx&)>;
using CommitHook = std::function<CommitFunc(CommitFunc)>;
using RollbackFunc = std::function<Status(const Context&, Tx&)>;
using RollbackHook = std::function<RollbackFunc(RollbackFunc)>;

class TxDriver : public sql::Driver, public sql::Tx, public std::enable_shared_from_this<TxDriver> {
 public:
  TxDriver(std::shared_ptr<sql::Driver> drv, std::shared_ptr<sql::Tx> tx);

  Result<std::int64_t> Exec(const Context& ctx, const std::string& query,
                            const sql::Args& args) override;
  Status Query(const Context& ctx, const std::string& query, const sql::Args& args,
               const sql::RowFunc& fn) override;
  // The open transaction itself: a builder's own transaction is this one.
  Result<std::shared_ptr<sql::Tx>> Tx(const Context& ctx) override;
  Result<std::shared_ptr<sql::Tx>> BeginTx(const Context& ctx, const sql::TxOptions& opts) override;
  // Nothing: only the Tx that owns the transaction ends it.
  Status Commit() override { return {}; }
  Status Rollback() override { return {}; }
  Status Close() override { return {}; }
  std::string_view Dialect() const override { return drv_->Dialect(); }

  // The driver the transaction was started from.
  const std::shared_ptr<sql::Driver>& Parent() const noexcept { return drv_; }

  // Ends the database transaction (once; later calls and statements fail).
  Status EndCommit();
  Status EndRollback();
  bool Ended() const;

  void AddCommitHook(CommitHook h);
  void AddRollbackHook(RollbackHook h);
  std::vector<CommitHook> CommitHooks() const;
  std::vector<RollbackHook> RollbackHooks() const;

 private:
  Status Usable() const;

  std::shared_ptr<sql::Driver> drv_;
  std::shared_ptr<sql::Tx> tx_;
  mutable std::mutex mu_;  // the hook lists and the end state
  enum class State : std::uint8_t { kOpen, kCommitted, kRolledBack } state_ = State::kOpen;
  std::vector<CommitHook> on_commit_;
  std::vector<RollbackHook> on_rollback_;
};

// The transaction driver beneath a configuration, or nullptr when it runs in no transaction.
std::shared_ptr<TxDriver> TxDriverOf(const Config& c);

// Unwrap of a record of `entity` read inside a transaction: its configuration then runs on the
// driver the transaction was started from. A record read outside one is a programming error:
// throws ErrorException ("entity: <entity> is not a transactional entity").
void UnwrapConfig(std::shared_ptr<const Config>& config, std::string_view entity);

// What every Tx holds besides its per-entity clients.
class TxBase {
 public:
  TxBase(ConfigPtr config, std::shared_ptr<TxDriver> drv, Context ctx, bool owner);
  TxBase(TxBase&& o) noexcept;
  TxBase& operator=(TxBase&& o) noexcept;
  TxBase(const TxBase&) = delete;
  TxBase& operator=(const TxBase&) = delete;
  // A Tx that started the transaction rolls it back when it was not ended.
  ~TxBase();

  Status Commit();
  Status Rollback();
  void OnCommit(CommitHook h);
  void OnRollback(RollbackHook h);
  // An entity client bound to the transaction, built on first use; the same one every call.
  entity::Client& Client();

  const ConfigPtr& Config() const noexcept { return config_; }

 protected:
  ConfigPtr config_;

 private:
  struct LazyClient {
    std::once_flag once;
    std::shared_ptr<entity::Client> client;
  };
  entity::Tx& Derived();

  std::shared_ptr<TxDriver> drv_;
  Context ctx_;
  bool owner_;
  std::shared_ptr<LazyClient> lazy_;
};

}  // namespace dv::entity
