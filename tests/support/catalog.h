// What PostgreSQL's catalog says of the tables of some schemas, as comparable lines, so that
// tests can check tables made by the migration files or by the data-access layer's migration
// handle against the table definitions and against each other.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/pg.h"

namespace dv::testsupport {

struct CatalogTable {
  // "name type[ not null][ generated| default <expr>][ identity]", in column order.
  std::vector<std::string> columns;
  // "[primary |unique ]name (col, col)".
  std::set<std::string> indexes;
  // "name (col) references <table> delete <action> update <action>" ('n' is SET NULL, 'a' no
  // action).
  std::set<std::string> foreign_keys;
};

// The ordinary tables of the schemas (an SQL list: "('public')"), keyed "<schema>.<table>".
std::map<std::string, CatalogTable> DescribeTables(const PgDatabase& db,
                                                    const std::string& schemas);

}  // namespace dv::testsupport
