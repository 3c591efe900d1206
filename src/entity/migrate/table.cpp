#include "entity/migrate/table.h"

#include <fmt/core.h>

namespace dv::entity::migrate {
namespace {

// The largest varchar PostgreSQL accepts; a longer string column is text.
constexpr std::int64_t kMaxVarchar = 10485760;

}  // namespace

const Column* Table::column(std::string_view column_name) const {
  for (const Column& c : columns) {
    if (c.name == column_name) return &c;
  }
  return nullptr;
}

std::string PostgresType(const Column& c) {
  using schema::Kind;
  switch (c.kind) {
    case Kind::String:
      return c.size > kMaxVarchar ? "text" : fmt::format("character varying({})", c.size);
    case Kind::Text:
      return "text";
    case Kind::Enum:
      return "character varying";
    case Kind::Int:
    case Kind::Int64:
      return "bigint";
    case Kind::Float64:
      return "double precision";
    case Kind::Bool:
      return "boolean";
    case Kind::Time:
      return "timestamp with time zone";
    case Kind::JSON:
      return "jsonb";
  }
  return "?";
}

}  // namespace dv::entity::migrate
