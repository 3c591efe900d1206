#include "entity/migrate/table.h"

#include <fmt/core.h>

#include "entity/sql/builder.h"

namespace dv::entity::migrate {
namespace {

// The largest varchar PostgreSQL accepts; a longer string column is text.
constexpr std::int64_t kMaxVarchar = 10485760;

}  // namespace

const Column* Table::Column(std::string_view column_name) const {
  for (const migrate::Column& c : columns) {
    if (c.name == column_name) return &c;
  }
  return nullptr;
}

std::string CreateIndexIfMissing(const Index& index, std::string_view table) {
  std::string columns;
  for (std::string_view c : index.columns) {
    if (!columns.empty()) columns += ", ";
    columns += sql::Quote(c);
  }
  return fmt::format("CREATE {}INDEX IF NOT EXISTS {} ON {} USING btree ({})",
                     index.unique ? "UNIQUE " : "", sql::Quote(index.name), table, columns);
}

std::string PostgresType(const Column& c) {
  using schema::Kind;
  switch (c.kind) {
    case Kind::kString:
      return c.size > kMaxVarchar ? "text" : fmt::format("character varying({})", c.size);
    case Kind::kText:
      return "text";
    case Kind::kEnum:
      return "character varying";
    case Kind::kInt:
    case Kind::kInt64:
      return "bigint";
    case Kind::kFloat64:
      return "double precision";
    case Kind::kBool:
      return "boolean";
    case Kind::kTime:
      return "timestamp with time zone";
    case Kind::kJSON:
      return "jsonb";
  }
  return "?";
}

}  // namespace dv::entity::migrate
