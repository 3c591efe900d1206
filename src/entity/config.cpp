/*
 * Builds the configurations that clients and builders run on. Options are closures that NewConfig
 * applies to a fresh set of defaults, and WithDriver later derives variants from the result
 * without changing it.
 */
#include "entity/config.h"

#include <time.h>

#include <chrono>
#include <cstdio>

#include <fmt/core.h>

#include "entity/sql/logging_driver.h"

namespace dv::entity {

QueryInterceptor InterceptFunc(std::function<QueryHandler(QueryHandler)> fn) {
  return QueryInterceptor{std::move(fn), {}};
}

QueryInterceptor TraverseFunc(QueryTraverser fn) { return QueryInterceptor{{}, std::move(fn)}; }

Option Driver(std::shared_ptr<sql::Driver> driver) {
  return [driver = std::move(driver)](Config& c) { c.driver = driver; };
}

Option Debug() {
  return [](Config& c) { c.debug = true; };
}

Option Log(LogFunc log) {
  return [log = std::move(log)](Config& c) { c.log = log; };
}

Option AlternateSchema(internal::SchemaConfig schemas) {
  auto shared = std::make_shared<const internal::SchemaConfig>(std::move(schemas));
  return [shared](Config& c) { c.schema_config = shared; };
}

void StandardLog(std::string_view text) {
  // localtime_r fills the caller's own struct, so threads logging at once do not share a static
  // buffer.
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  localtime_r(&now, &local);
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as 2024/01.
  std::string line =
      fmt::format("{:04d}/{:02d}/{:02d} {:02d}:{:02d}:{:02d} {}\n", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, text);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

ConfigPtr NewConfig(const std::vector<Option>& options) {
  static const auto kDefaultSchemas = std::make_shared<const internal::SchemaConfig>();
  auto c = std::make_shared<Config>();
  c->log = StandardLog;
  c->hooks = std::make_shared<HookRegistry>();
  c->inters = std::make_shared<InterceptorRegistry>();
  c->schema_config = kDefaultSchemas;
  for (const auto& opt : options) {
    // Calling an empty std::function would throw, so an empty option is skipped.
    if (opt) opt(*c);
  }
  // Wrapping waits until all options have run, so Debug, Driver and Log may come in any order.
  if (c->debug && c->driver) {
    LogFunc log = c->log;
    c->driver = std::make_shared<sql::LoggingDriver>(c->driver, log);
  }
  return c;
}

Result<sql::Driver*> DriverOf(const Config& c) {
  if (!c.driver) return MakeError("entity: the client has no driver");
  return c.driver.get();
}

ConfigPtr ConfigOrDefault(const ConfigPtr& c) { return c ? c : NewConfig({}); }

ConfigPtr WithDriver(const Config& c, std::shared_ptr<sql::Driver> driver) {
  // The copy is shallow: both configurations keep pointing to the same hook and interceptor
  // registries.
  auto copy = std::make_shared<Config>(c);
  copy->driver = std::move(driver);
  return copy;
}

}  // namespace dv::entity
