// The table definitions of the 42 entity tables: for every entity its table name, its columns in
// order (kind, size, nullability, uniqueness, constant default, enumeration values), primary
// key, indexes and foreign keys. The data is generated with the entity descriptors (tables.cpp in
// the build tree); the tables themselves are created by the migration files under migrations/,
// whose entity part the same generator writes.
//
// A column's size is at least its field's declared limit; an archive column is at least as wide
// as the main table's column it copies.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "entity/schema/descriptor.h"

namespace dv::entity::migrate {

// The size that stands for unbounded text.
inline constexpr std::int64_t kTextSize = 2147483647;

struct Column {
  std::string_view name;
  schema::Kind kind = schema::Kind::kInt;  // the id column is an Int with increment
  std::int64_t size = 0;                  // String: the varchar width; Text: kTextSize
  bool nullable = false;
  bool unique = false;     // a unique index "<table>_<column>_key" over all rows
  bool increment = false;  // the identity column id
  schema::Default def{};   // constant defaults only: time columns have none here
  std::span<const std::string_view> enum_values{};
};

struct Index {
  std::string_view name;
  bool unique = false;
  std::span<const std::string_view> columns;
};

struct ForeignKey {
  std::string_view symbol;
  std::span<const std::string_view> columns;
  schema::EntityId ref_entity{};
  std::string_view ref_table;
  std::span<const std::string_view> ref_columns;
  std::string_view on_delete;  // "SET NULL"
};

struct Table {
  schema::EntityId entity{};
  std::string_view name;  // without schema
  std::span<const migrate::Column> columns;
  std::span<const std::string_view> primary_key;
  std::span<const Index> indexes;
  std::span<const ForeignKey> foreign_keys;

  const migrate::Column* Column(std::string_view column_name) const;
};

// The 42 table definitions in entity order.
std::span<const Table> Tables();
const Table& TableOf(schema::EntityId id);

// The statement that makes a declared index on table (schema-qualified and quoted) as the
// migrations make it, and leaves one that is there alone: what a bulk load that drops indexes
// runs to put them back.
std::string CreateIndexIfMissing(const Index& index, std::string_view table);

// The PostgreSQL type of a column as the schema statements write it ("bigint",
// "character varying(12)", "timestamp with time zone", "jsonb", ...).
std::string PostgresType(const Column& c);

}  // namespace dv::entity::migrate
