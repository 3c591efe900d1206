// The driver of the data-access layer over the program's PostgreSQL connection pool: every
// typed entity operation runs its statements here, with its values as bound parameters; a
// transaction holds one pooled connection until it commits or rolls back (and rolls back when
// it is dropped without either).
#pragma once

#include <memory>

#include "database/pool.h"
#include "entity/sql/driver.h"

namespace dv::database {

class EntityDriver : public entity::sql::Driver {
 public:
  explicit EntityDriver(database::Pool pool) : pool_(std::move(pool)) {}

  Result<std::int64_t> Exec(const Context& ctx, const std::string& query,
                            const entity::sql::Args& args) override;
  Status Query(const Context& ctx, const std::string& query, const entity::sql::Args& args,
               const entity::sql::RowFunc& fn) override;
  Result<std::shared_ptr<entity::sql::Tx>> Tx(const Context& ctx) override;
  // With options: SET TRANSACTION with the isolation level and READ ONLY first thing.
  Result<std::shared_ptr<entity::sql::Tx>> BeginTx(const Context& ctx,
                                                   const entity::sql::TxOptions& opts) override;
  // Closes the pool.
  Status Close() override;
  std::string_view Dialect() const override { return entity::sql::kPostgres; }

  database::Pool& Pool() noexcept { return pool_; }

 private:
  database::Pool pool_;
};

// The arguments of a statement as parameters in PostgreSQL's text form.
Params ToParams(const entity::sql::Args& args);

}  // namespace dv::database
