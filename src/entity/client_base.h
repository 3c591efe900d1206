// What the entity client (entity::Client, generated with its 42 per-entity clients) does
// besides holding them: closing the driver, registering hooks and interceptors for all
// entities, running a mutation of any entity, and starting transactions.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "entity/config.h"
#include "entity/migrate/schema.h"
#include "entity/mutation.h"
#include "entity/tx.h"
#include "entity/value.h"

namespace dv::entity {

class ClientBase {
 public:
  explicit ClientBase(ConfigPtr config)
      : config_(std::move(config)), schema(config_ ? config_->driver : nullptr) {}

  const ConfigPtr& Config() const noexcept { return config_; }
  // Closes the driver (for the PostgreSQL driver: its connection pool).
  Status Close() const;
  // Appends the hooks (interceptors) to the lists of all entities, in the order given.
  template <class... H>
  void Use(H&&... hooks) const {
    UseAll(std::vector<MutationHook>{MutationHook(std::forward<H>(hooks))...});
  }
  template <class... I>
  void Intercept(I&&... inters) const {
    InterceptAll(std::vector<QueryInterceptor>{QueryInterceptor(std::forward<I>(inters))...});
  }
  void UseAll(const std::vector<MutationHook>& hooks) const;
  void InterceptAll(const std::vector<QueryInterceptor>& inters) const;
  // Runs a mutation of any entity through that entity's client: the created or updated
  // record, or a row count. An absent mutation fails with "entity: unknown mutation type
  // <nil>".
  Result<Value> Mutate(const Context& ctx, Mutation* m) const;

 protected:
  ConfigPtr config_;

 public:
  // The migration handle of the entity tables, over the client's driver.
  migrate::Schema schema;

 protected:
  // A configuration whose driver reports every statement through the log function.
  ConfigPtr DebugConfig() const;
  // Starts a database transaction and the configuration bound to it; refused inside a
  // transaction ("entity: cannot start a transaction within a transaction"), and a start
  // that fails reads "entity: starting a transaction: <cause>".
  Result<std::pair<ConfigPtr, std::shared_ptr<TxDriver>>> StartTx(const Context& ctx,
                                                                  const sql::TxOptions* opts) const;
};

}  // namespace dv::entity
