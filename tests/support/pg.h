// A throwaway PostgreSQL database per test, copied from the template database that the test
// cluster (scripts/db.sh start test) prepares with PostGIS and every migration applied.
//
// The cluster is found through DV_TEST_PG_URL (a URL of its maintenance database, default
// postgres://dorvelanth@127.0.0.1:23433/postgres?sslmode=disable) and the template through
// DV_TEST_PG_TEMPLATE (default dorvelanth_template). Tests using this live in *_pg_test.cpp
// files, which carry the ctest label "postgres".
#pragma once

#include <string>
#include <vector>

namespace dv::testsupport {

std::string PgAdminUrl();

class PgDatabase {
 public:
  // Creates a fresh database from the template; with from_template false, an empty one.
  explicit PgDatabase(bool from_template = true);
  ~PgDatabase();
  PgDatabase(const PgDatabase&) = delete;
  PgDatabase& operator=(const PgDatabase&) = delete;

  const std::string& Name() const { return name_; }
  // Connection URL of this database (no search_path set).
  std::string Url() const;

  // Test conveniences over a private connection; they throw std::runtime_error on failure.
  void Exec(const std::string& sql) const;
  // The first column of the first row as text ("" for NULL or no row).
  std::string Value(const std::string& sql) const;
  // All rows, each column as text ("<NULL>" for NULL).
  std::vector<std::vector<std::string>> Rows(const std::string& sql) const;

 private:
  std::string name_;
};

}  // namespace dv::testsupport
