// A driver that reports every statement and transaction event to a log function, one text per
// event, and passes every call on to the driver it wraps:
//   driver.Exec: query=<text> args=[...]        driver.Query: query=<text> args=[...]
//   driver.Tx(<uuid>): started                  driver.BeginTx(<uuid>): started
//   Tx(<uuid>).Exec: query=... args=...         Tx(<uuid>).Query: query=... args=...
//   Tx(<uuid>): committed                       Tx(<uuid>): rollbacked
// Closing and the dialect pass without a report. The client's Debug() uses it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "entity/sql/driver.h"

namespace dv::entity::sql {

class LoggingDriver : public Driver {
 public:
  using Log = std::function<void(std::string_view)>;
  LoggingDriver(std::shared_ptr<Driver> next, Log log);

  Result<std::int64_t> Exec(const Context& ctx, const std::string& query,
                            const Args& args) override;
  Status Query(const Context& ctx, const std::string& query, const Args& args,
               const RowFunc& fn) override;
  Result<std::shared_ptr<sql::Tx>> Tx(const Context& ctx) override;
  Result<std::shared_ptr<sql::Tx>> BeginTx(const Context& ctx, const TxOptions& opts) override;
  Status Close() override;
  std::string_view Dialect() const override;

 private:
  std::shared_ptr<Driver> next_;
  Log log_;
};

// A new random identifier in the 36-character text form of a UUID (version 4).
std::string NewUUID();

}  // namespace dv::entity::sql
