// The shape of an entity declaration as the generated code states it: every entity is an
// ordered list of fields (kind, limit, flags, defaults, enumeration values, JSON value type,
// comment), its edges and its database names. The descriptors are constexpr data generated from
// src/entity/schema/*.toml (see tools/entgen); the data-access layer works from them, and they are
// what an entity's Fields() returns.
//
// Per entity the generated header entity/<package>/<package>.h holds the constexpr `Descriptor`;
// entity/schema/entities.h lists all of them in entity order.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "common/timestamp.h"
#include "entity/schema/entity_id.h"  // generated: enum class EntityId

namespace dv::entity::schema {

// A time field's value: the instant with the offset it was read or written with, so that a row
// reads back in the zone the database gave it; its zero value is 0001-01-01T00:00:00Z.
using Time = common::Timestamp;

// The current time as the database stores it (whole microseconds, UTC): the value of a field
// whose default is now, so that a created record holds the instant the row reads back.
inline Time Now() {
  return Time::FromTimePoint(
      std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now()));
}

// Field kinds. Int and Int64 are both 64-bit integers: Int is used for counts and sequence
// numbers, Int64 for identifiers of other rows, byte sizes and amounts.
enum class Kind : std::uint8_t { kString, kText, kInt, kInt64, kFloat64, kBool, kTime, kEnum, kJSON };

// The value type of a JSON field: a list of texts, a list of one of the record types of
// json_types.h, or an object of any members (JSONMap).
enum class JSONType : std::uint8_t { kNone, kStrings, kOrgNames, kAvvOmstrs, kSNIKoder, kMap };

// Field flags, combined as a bit set. A field without Optional is required: a create must set it
// unless it has a default, and its column is NOT NULL.
enum Flag : std::uint8_t {
  kOptional = 1,   // a create may leave it unset; the column accepts NULL; an update may clear it
  kNillable = 2,   // with kOptional: NULL reads back as absent, not as the kind's zero value
  kUnique = 4,     // no two rows hold the same value (soft-deleted rows included)
  kImmutable = 8,  // set on create only
  kNotEmpty = 16,  // minimum length of 1 byte, checked after the maximum length
};

// The value set on create when the caller sets none: a constant, or the current time.
enum class DefaultKind : std::uint8_t { kNone, kText, kInt, kBool, kNow };

struct Default {
  DefaultKind kind = DefaultKind::kNone;
  std::string_view text{};   // DefaultKind::Text (also enumeration defaults)
  std::int64_t integer = 0;  // DefaultKind::Int
  bool boolean = false;      // DefaultKind::Bool

  constexpr bool Constant() const {
    return kind == DefaultKind::kText || kind == DefaultKind::kInt || kind == DefaultKind::kBool;
  }
};

struct Field {
  std::string_view name;    // the column name (snake_case)
  std::string_view member;  // the record member (OrgNr, EntityID, ZipURL, TTL)
  Kind kind = Kind::kString;
  std::uint32_t limit = 0;  // String: maximum length in bytes of the UTF-8 text
  std::uint8_t flags = 0;   // Flag bits
  Default def{};
  bool update_default_now = false;  // set to the current time on every update that leaves it
  std::string_view enum_type{};     // Enum: the enumeration's type name (ParseStatus)
  std::span<const std::string_view> enum_values{};  // Enum: values in declared order
  JSONType json = JSONType::kNone;
  std::string_view comment{};

  constexpr bool Optional() const { return (flags & kOptional) != 0; }
  constexpr bool Required() const { return !Optional(); }
  constexpr bool Nillable() const { return (flags & kNillable) != 0; }
  constexpr bool Unique() const { return (flags & kUnique) != 0; }
  constexpr bool Immutable() const { return (flags & kImmutable) != 0; }
  constexpr bool NotEmpty() const { return (flags & kNotEmpty) != 0; }
  // Only string and text fields carry validators: the limit of a string, then not empty.
  constexpr bool HasValidators() const {
    return (kind == Kind::kString && limit > 0) || NotEmpty();
  }
};

// Edges join the annual-report entities. The owner declares the edge; its target refers back to
// it (inverse). The foreign-key column lies in the table of column_owner.
enum class Relation : std::uint8_t { kO2O, kO2M, kM2O };

struct Edge {
  std::string_view name;    // files, download, parsed, file
  std::string_view member;  // Files, Download, ...
  EntityId target{};
  Relation relation = Relation::kO2O;
  bool inverse = false;       // the back reference of an edge of the target
  bool unique = false;        // at most one neighbour
  std::string_view ref{};     // the edge at the other end
  std::string_view column{};  // the foreign-key column
  EntityId column_owner{};    // the entity whose table holds the column
};

// The geometry column a table may have beside its declared fields: PostGIS, written by the
// importers' own SQL, never by the data-access layer.
enum class GeometryKind : std::uint8_t { kNone, kPoint, kMultiPolygon };

struct Geometry {
  GeometryKind kind = GeometryKind::kNone;
  std::int32_t srid = 0;  // the spatial reference the column holds
};

// Standalone entities have no companions; a Main entity has an Archive and a Changelog.
enum class Role : std::uint8_t { kStandalone, kMain, kArchive, kChangelog };

struct Entity {
  EntityId id{};
  std::string_view name;     // BvArsredovisningFile
  std::string_view label;    // bv_arsredovisning_file: names it in not-found errors
  std::string_view package;  // bvarsredovisningfile: its folder, namespace and message prefix
  std::string_view table;    // arsredovisning_files, without schema
  std::string_view schema;   // the default database schema of the table
  Role role = Role::kStandalone;
  EntityId family{};  // the main entity of a triple; the entity itself otherwise
  std::span<const schema::Field> fields{};
  std::span<const schema::Edge> edges{};
  std::span<const std::string_view> foreign_keys{};  // edge columns of the entity's own table
  std::string_view comment{};
  schema::Geometry geometry{};  // the table's geometry column, if any

  // The field of that column name, or nullptr.
  constexpr const schema::Field* Field(std::string_view column) const {
    for (const schema::Field& f : fields) {
      if (f.name == column) return &f;
    }
    return nullptr;
  }
  // The position of a field in the declaration, or -1.
  constexpr int FieldIndex(std::string_view column) const {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].name == column) return static_cast<int>(i);
    }
    return -1;
  }
  constexpr const schema::Edge* Edge(std::string_view edge_name) const {
    for (const schema::Edge& e : edges) {
      if (e.name == edge_name) return &e;
    }
    return nullptr;
  }
};

}  // namespace dv::entity::schema
