/*
 * Carries out the operations that concern the whole client rather than one entity. Registration
 * writes into the registries the configuration points to, so it reaches every configuration
 * sharing them. Debugging and transactions leave the current configuration untouched and derive a
 * copy with a wrapped driver.
 */
#include "entity/client_base.h"

#include "entity/entity_client.h"
#include "entity/errors.h"
#include "entity/record.h"
#include "entity/sql/logging_driver.h"

namespace dv::entity {

Status ClientBase::Close() const {
  DV_ASSIGN(sql::Driver * d, DriverOf(*config_));
  return d->Close();
}

void ClientBase::UseAll(const std::vector<MutationHook>& hooks) const {
  // Create and delete builders copy their entity's list when made, so one that already exists does
  // not see hooks added here.
  for (auto& list : config_->hooks->lists) list.insert(list.end(), hooks.begin(), hooks.end());
}

void ClientBase::InterceptAll(const std::vector<QueryInterceptor>& inters) const {
  for (auto& list : config_->inters->lists) list.insert(list.end(), inters.begin(), inters.end());
}

Result<Value> ClientBase::Mutate(const Context& ctx, Mutation* m) const {
  if (m == nullptr) return MakeError(Prefixed("unknown mutation type <nil>"));
  EntityClient client(config_, RecordTypeOf(m->Entity().id));
  // The mutation stays the caller's: the builders borrow it.
  return client.Mutate(ctx, std::shared_ptr<Mutation>(m, [](Mutation*) {}));
}

ConfigPtr ClientBase::DebugConfig() const {
  // The driver was wrapped when the client was built; a second LoggingDriver would report each
  // statement twice.
  if (config_->debug) return config_;
  LogFunc log = config_->log;
  return WithDriver(*config_, std::make_shared<sql::LoggingDriver>(config_->driver, log));
}

Result<std::pair<ConfigPtr, std::shared_ptr<TxDriver>>> ClientBase::StartTx(
    const Context& ctx, const sql::TxOptions* opts) const {
  if (TxDriverOf(*config_)) {
    return MakeError(Prefixed("cannot start a transaction within a transaction"));
  }
  DV_ASSIGN(sql::Driver * d, DriverOf(*config_));
  auto tx = opts ? d->BeginTx(ctx, *opts) : d->Tx(ctx);
  if (!tx.ok()) return tx.error().Wrap(Prefixed("starting a transaction"));
  auto drv = std::make_shared<TxDriver>(config_->driver, std::move(*tx));
  // The same TxDriver is returned twice: as the configuration's plain sql::Driver, and typed for
  // the caller.
  return std::make_pair(WithDriver(*config_, drv), drv);
}

}  // namespace dv::entity
