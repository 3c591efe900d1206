// A driver that keeps every statement passing through it (text and arguments, in order, also
// those inside transactions) and passes every call on to the driver it wraps. Tests put it
// around the real PostgreSQL driver to check the exact SQL that an operation sends while the
// operation still runs against the database.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "entity/sql/driver.h"

namespace dv::entity::sql {

struct RecordedStatement {
  enum class Kind : std::uint8_t { kExec, kQuery, kBegin, kCommit, kRollback };
  Kind kind = Kind::kExec;
  std::string query;  // empty for transaction events
  Args args;
};

class RecordingDriver : public Driver {
 public:
  explicit RecordingDriver(std::shared_ptr<Driver> next);

  Result<std::int64_t> Exec(const Context& ctx, const std::string& query,
                            const Args& args) override;
  Status Query(const Context& ctx, const std::string& query, const Args& args,
               const RowFunc& fn) override;
  Result<std::shared_ptr<sql::Tx>> Tx(const Context& ctx) override;
  Result<std::shared_ptr<sql::Tx>> BeginTx(const Context& ctx, const TxOptions& opts) override;
  Status Close() override;
  std::string_view Dialect() const override;

  // Everything recorded so far, in order.
  std::vector<RecordedStatement> Statements() const;
  // The texts of the Exec and Query statements only.
  std::vector<std::string> Queries() const;
  void Reset();

  // Used by its transactions.
  void Record(RecordedStatement st);

 private:
  std::shared_ptr<Driver> next_;
  mutable std::mutex mu_;
  std::vector<RecordedStatement> statements_;
};

}  // namespace dv::entity::sql
