// The data-access layer over a fresh migrated PostgreSQL database: the program's PostgreSQL
// driver, with a recording driver around it so that tests can also check the SQL sent.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "database/entity_driver.h"
#include "entity/client.h"
#include "entity/sql/recording_driver.h"
#include "support/pg.h"

namespace dv::testsupport {

class EntityDB {
 public:
  // Options beyond the driver are applied after it.
  explicit EntityDB(std::vector<entity::Option> options = {});
  ~EntityDB();

  PgDatabase db;
  std::shared_ptr<database::EntityDriver> pg;
  std::shared_ptr<entity::sql::RecordingDriver> rec;
  entity::Client client;

  // A new pool, recording driver and client (for settings that apply to new sessions).
  void Reopen(std::vector<entity::Option> options = {});

  // The Exec and Query texts recorded since the last call, and forgets them.
  std::vector<std::string> TakeQueries();
};

}  // namespace dv::testsupport
