#include "support/entity_db.h"

#include <stdexcept>

namespace dv::testsupport {
namespace {

std::shared_ptr<database::EntityDriver> open_driver(const PgDatabase& db) {
  database::PoolOptions opts;
  opts.max_open = 4;
  auto pool = database::Pool::open(db.url(), opts);
  if (!pool.ok()) throw std::runtime_error(pool.error().message());
  return std::make_shared<database::EntityDriver>(std::move(pool).value());
}

entity::ConfigPtr config_for(std::shared_ptr<entity::sql::Driver> d,
                             std::vector<entity::Option> options) {
  options.insert(options.begin(), entity::Driver(std::move(d)));
  return entity::NewConfig(options);
}

}  // namespace

EntityDB::EntityDB(std::vector<entity::Option> options)
    : pg(open_driver(db)),
      rec(std::make_shared<entity::sql::RecordingDriver>(pg)),
      client(config_for(rec, std::move(options))) {}

EntityDB::~EntityDB() { (void)pg->Close(); }

void EntityDB::reopen(std::vector<entity::Option> options) {
  (void)pg->Close();
  pg = open_driver(db);
  rec = std::make_shared<entity::sql::RecordingDriver>(pg);
  client = entity::Client(config_for(rec, std::move(options)));
}

std::vector<std::string> EntityDB::take_queries() {
  auto q = rec->Queries();
  rec->Reset();
  return q;
}

}  // namespace dv::testsupport
