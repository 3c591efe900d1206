/*
 * Stacks a recording driver on the pooled PostgreSQL driver and a client on top, all over one test
 * database. Each member is built from the one before it, so the declaration order db, pg, rec,
 * client matters.
 */
#include "support/entity_db.h"

#include <stdexcept>

namespace dv::testsupport {
namespace {

std::shared_ptr<database::EntityDriver> OpenDriver(const PgDatabase& db) {
  database::PoolOptions opts;
  opts.max_open = 4;
  auto pool = database::Pool::Open(db.Url(), opts);
  if (!pool.ok()) throw std::runtime_error(pool.error().Message());
  return std::make_shared<database::EntityDriver>(std::move(pool).value());
}

entity::ConfigPtr ConfigFor(std::shared_ptr<entity::sql::Driver> d,
                             std::vector<entity::Option> options) {
  // Put in front, so that the caller's options are applied after the driver.
  options.insert(options.begin(), entity::Driver(std::move(d)));
  return entity::NewConfig(options);
}

}  // namespace

EntityDB::EntityDB(std::vector<entity::Option> options)
    : pg(OpenDriver(db)),
      rec(std::make_shared<entity::sql::RecordingDriver>(pg)),
      client(ConfigFor(rec, std::move(options))) {}

EntityDB::~EntityDB() { (void)pg->Close(); }

void EntityDB::Reopen(std::vector<entity::Option> options) {
  (void)pg->Close();
  // The database and its rows stay; queries recorded so far go with the old recorder.
  pg = OpenDriver(db);
  rec = std::make_shared<entity::sql::RecordingDriver>(pg);
  client = entity::Client(ConfigFor(rec, std::move(options)));
}

std::vector<std::string> EntityDB::TakeQueries() {
  auto q = rec->Queries();
  rec->Reset();
  return q;
}

}  // namespace dv::testsupport
