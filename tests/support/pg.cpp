/*
 * Gives a test its own database on a running PostgreSQL cluster, through libpq. The constructor
 * creates it and the destructor drops it, both over a connection to the maintenance database, as
 * PostgreSQL refuses to drop the database one is connected to. Exec, Value and Rows each open a
 * new connection, so session state such as SET or temporary tables does not carry over between
 * calls.
 */
#include "support/pg.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <random>
#include <stdexcept>

namespace dv::testsupport {
namespace {

std::string EnvOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  // A variable that is set but empty counts as unset.
  return (v && *v) ? v : fallback;
}

std::string WithDatabase(const std::string& url, const std::string& db) {
  // postgres://user@host:port/<db>?query
  auto scheme = url.find("://");
  // The search starts behind "://" so that its slashes are not taken for the path. A URL ending in
  // "/postgres?sslmode=disable" with db "dvt_1" comes to end in "/dvt_1?sslmode=disable".
  auto slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  auto q = url.find('?');
  std::string base = slash == std::string::npos ? url : url.substr(0, slash);
  std::string query = q == std::string::npos ? "" : url.substr(q);
  return base + "/" + db + query;
}

using ConnPtr = std::unique_ptr<PGconn, decltype(&PQfinish)>;
using ResPtr = std::unique_ptr<PGresult, decltype(&PQclear)>;

ConnPtr Connect(const std::string& url) {
  // libpq hands back a connection object even when connecting fails; it holds the error text and
  // must still go to PQfinish.
  ConnPtr c(PQconnectdb(url.c_str()), &PQfinish);
  if (PQstatus(c.get()) != CONNECTION_OK) {
    throw std::runtime_error(
        "test database unreachable (start it with scripts/db.sh start test): " +
        std::string(PQerrorMessage(c.get())));
  }
  return c;
}

ResPtr Run(PGconn* c, const std::string& sql) {
  ResPtr r(PQexec(c, sql.c_str()), &PQclear);
  auto st = PQresultStatus(r.get());
  if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
    throw std::runtime_error("SQL failed: " + sql + ": " + PQerrorMessage(c));
  }
  return r;
}

}  // namespace

std::string PgAdminUrl() {
  return EnvOr("DV_TEST_PG_URL", "postgres://dorvelanth@127.0.0.1:23433/postgres?sslmode=disable");
}

PgDatabase::PgDatabase(bool from_template) {
  static std::atomic<int> counter{0};
  std::random_device rd;
  // The process id keeps parallel test programs apart and the counter the databases within one;
  // the random part makes a clash with a leftover of an earlier process unlikely.
  name_ = "dvt_" + std::to_string(getpid()) + "_" + std::to_string(counter++) + "_" +
          std::to_string(rd() % 100000);
  auto admin = Connect(PgAdminUrl());
  std::string sql = "CREATE DATABASE " + name_;
  if (from_template) sql += " TEMPLATE " + EnvOr("DV_TEST_PG_TEMPLATE", "dorvelanth_template");
  // Two tests copying the template at the same moment collide; retry a few times.
  for (int attempt = 0;; ++attempt) {
    try {
      Run(admin.get(), sql);
      break;
    } catch (const std::runtime_error&) {
      // Every SQL error is retried, not just a collision, so a lasting one such as a missing
      // template surfaces after 21 tries and about 2 seconds.
      if (attempt >= 20) throw;
      usleep(100000);
    }
  }
}

PgDatabase::~PgDatabase() {
  // An exception must not leave a destructor, so a failed drop leaves the database behind. FORCE
  // ends connections that are still open, which would otherwise block the drop.
  try {
    auto admin = Connect(PgAdminUrl());
    Run(admin.get(), "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
  } catch (...) {
  }
}

std::string PgDatabase::Url() const { return WithDatabase(PgAdminUrl(), name_); }

void PgDatabase::Exec(const std::string& sql) const {
  auto c = Connect(Url());
  Run(c.get(), sql);
}

std::string PgDatabase::Value(const std::string& sql) const {
  auto c = Connect(Url());
  auto r = Run(c.get(), sql);
  if (PQntuples(r.get()) == 0 || PQgetisnull(r.get(), 0, 0)) return "";
  // The text belongs to r; the returned string copies it before r is freed.
  return PQgetvalue(r.get(), 0, 0);
}

std::vector<std::vector<std::string>> PgDatabase::Rows(const std::string& sql) const {
  auto c = Connect(Url());
  auto r = Run(c.get(), sql);
  std::vector<std::vector<std::string>> out;
  for (int i = 0; i < PQntuples(r.get()); ++i) {
    std::vector<std::string> row;
    for (int j = 0; j < PQnfields(r.get()); ++j) {
      row.emplace_back(PQgetisnull(r.get(), i, j) ? "<NULL>" : PQgetvalue(r.get(), i, j));
    }
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace dv::testsupport
