// The migration handle of the entity tables: turns table definitions into schema statements and
// applies them to a database (Create) or writes them out (WriteTo). The program itself never
// does either: its tables come from the migration files under migrations/. The handle serves
// tools and tests that need the entity tables in a database of their own.
//
// The statements work in the connection's current schema (its search path): the definitions
// carry no schema name. What the current schema already holds is read first and only what is
// missing is made: tables, columns of existing tables, indexes and foreign keys. Nothing is
// dropped or changed. Create runs the reading and the statements in one transaction, so a
// failure leaves the database as it was.
//
// A handle that cannot work with its driver (none, or another SQL dialect) fails with
// "entity/migrate: <cause>"; failures of the statements themselves are returned unchanged.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "entity/migrate/table.h"
#include "entity/sql/driver.h"

namespace dv::entity::migrate {

inline constexpr std::string_view kPrefix = "entity/migrate: ";

struct MigrateOptions {
  bool foreign_keys = true;  // also make the foreign keys that carry the edges
};
// Applied to the options of one Create or WriteTo, in the order given.
using MigrateOption = std::function<void(MigrateOptions&)>;
// Whether the foreign keys are made (by default they are).
MigrateOption WithForeignKeys(bool on);

class Schema {
 public:
  explicit Schema(std::shared_ptr<sql::Driver> drv) : drv_(std::move(drv)) {}

  const std::shared_ptr<sql::Driver>& Driver() const noexcept { return drv_; }
  // Makes what the entity tables (Tables()) need and the database lacks.
  Status Create(const Context& ctx, const std::vector<MigrateOption>& opts = {}) const;
  // The statements that Create would run, each followed by ";" and a line break; the
  // database is only read.
  Status WriteTo(const Context& ctx, std::ostream& out,
                 const std::vector<MigrateOption>& opts = {}) const;

 private:
  std::shared_ptr<sql::Driver> drv_;
};

// What Create does, over any list of table definitions.
Status Create(const Context& ctx, const Schema& schema, std::span<const Table> tables,
              const std::vector<MigrateOption>& opts = {});

// The statements that make the tables in a database whose current schema holds nothing yet.
std::vector<std::string> CreateStatements(std::span<const Table> tables,
                                          const MigrateOptions& opts = {});

}  // namespace dv::entity::migrate
