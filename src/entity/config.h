// The configuration that every operation of the data-access layer carries: the driver through
// which statements run, the debug switch and log function, the shared registries of hooks and
// interceptors (one list per entity), and the database schema of every table.
//
// A configuration is immutable once made and is shared (ConfigPtr) by the clients, builders,
// mutations, transactions and records made from it; a change (Debug, a transaction) makes a new
// configuration. All configurations that descend from one NewClient call share its two
// registries, so a hook registered through any of them reaches all of them.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "entity/internal/schema_config.h"
#include "entity/schema/entity_id.h"
#include "entity/sql/driver.h"
#include "entity/value.h"

namespace dv::entity {

class Mutation;
class QueryBuilder;

// One step of a write: takes the mutation, returns the record or row count.
using MutationHandler = std::function<Result<Value>(const Context&, Mutation&)>;
// Wraps the next step of a write. An empty hook is refused when the chain is built.
using MutationHook = std::function<MutationHandler(MutationHandler)>;

// One step of a read: takes the query, returns its records or count.
using QueryHandler = std::function<Result<Value>(const Context&, QueryBuilder&)>;
// Runs before a read's statement is built; an error stops the read.
using QueryTraverser = std::function<Status(const Context&, QueryBuilder&)>;
// An interceptor wraps the next step of a read (Intercept) and may also take part in the
// preparation (Traverse). An entry with neither is refused when a read starts.
struct QueryInterceptor {
  std::function<QueryHandler(QueryHandler)> intercept;
  QueryTraverser traverse;
  bool Empty() const noexcept { return !intercept && !traverse; }
};
QueryInterceptor InterceptFunc(std::function<QueryHandler(QueryHandler)> fn);
QueryInterceptor TraverseFunc(QueryTraverser fn);

using Hooks = std::vector<MutationHook>;
using Interceptors = std::vector<QueryInterceptor>;

// One list per entity, in entity order. Registration takes no lock: it must be finished before
// operations start.
struct HookRegistry {
  std::array<Hooks, schema::kEntityCount> lists;
  Hooks& Of(schema::EntityId id) { return lists[static_cast<std::size_t>(id)]; }
};
struct InterceptorRegistry {
  std::array<Interceptors, schema::kEntityCount> lists;
  Interceptors& Of(schema::EntityId id) { return lists[static_cast<std::size_t>(id)]; }
};

using LogFunc = std::function<void(std::string_view)>;

struct Config {
  std::shared_ptr<sql::Driver> driver;
  bool debug = false;
  LogFunc log;
  std::shared_ptr<HookRegistry> hooks;
  std::shared_ptr<InterceptorRegistry> inters;
  std::shared_ptr<const internal::SchemaConfig> schema_config;

  // The schema of an entity's table.
  const std::string& SchemaOf(schema::EntityId id) const { return schema_config->Of(id); }
  Hooks HooksOf(schema::EntityId id) const { return hooks->Of(id); }
  Interceptors InterceptorsOf(schema::EntityId id) const { return inters->Of(id); }
};
using ConfigPtr = std::shared_ptr<const Config>;

// Applied to the configuration while a client is built, in the order given.
using Option = std::function<void(Config&)>;
// Sets the driver through which every statement runs.
Option Driver(std::shared_ptr<sql::Driver> driver);
// Turns the debug switch on: every statement is reported through the log function.
Option Debug();
// Replaces the log function.
Option Log(LogFunc log);
// Replaces the schema names of the tables.
Option AlternateSchema(internal::SchemaConfig schemas);

// The defaults of a new client, with the options applied: no driver, debug off, the standard
// log (one line on standard error behind the local date and time), two new empty registries,
// the default schema names. With the debug switch on, the driver is wrapped in a
// LoggingDriver that writes to the log function.
ConfigPtr NewConfig(const std::vector<Option>& options);

// The configuration, or for none (a record made by its caller) a new one with the defaults,
// on which every statement fails for want of a driver.
ConfigPtr ConfigOrDefault(const ConfigPtr& c);

// The configuration's driver; "entity: the client has no driver" when it has none.
Result<sql::Driver*> DriverOf(const Config& c);

// The same configuration with another driver.
ConfigPtr WithDriver(const Config& c, std::shared_ptr<sql::Driver> driver);

// Writes "YYYY/MM/DD HH:MM:SS <text>" to standard error, in local time.
void StandardLog(std::string_view text);

}  // namespace dv::entity
