// Generic access to the typed records (the structs of entity/<package>/<package>.h): each
// entity's RecordType, generated with its operations, lets the layer make records and lists of
// them, reach any member by the field's position, fill a record from a result row and print it,
// without knowing the record's C++ type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/error.h"
#include "common/timestamp.h"
#include "entity/config.h"
#include "entity/schema/descriptor.h"
#include "entity/schema/enum_text.h"
#include "entity/schema/json_types.h"
#include "entity/sql/driver.h"
#include "entity/value.h"

namespace dv::entity {

// A member of a record, by its C++ type.
using FieldRef =
    std::variant<std::monostate, std::string*, std::int64_t*, double*, bool*, common::Timestamp*,
                 std::optional<std::int64_t>*, std::optional<double>*, std::optional<bool>*,
                 std::optional<common::Timestamp>*, schema::EnumValue*, std::vector<std::string>*,
                 std::vector<schema::OrgName>*, std::vector<schema::AvvOmstr>*,
                 std::vector<schema::SNIKod>*, schema::JSONMap*>;

// The value of a column that is none of the entity's own (an expression selected at run time),
// as the record keeps it: absent for NULL, else typed by the column's type as the database
// reported it (text form for types the layer does not tell apart).
struct SelectedValue {
  std::variant<std::monostate, bool, std::int64_t, double, std::string, common::Timestamp> value;
  bool Null() const noexcept { return value.index() == 0; }
  friend bool operator==(const SelectedValue&, const SelectedValue&) = default;
};
struct SelectValues {
  std::map<std::string, SelectedValue, std::less<>> values;
};

struct RecordType {
  const schema::Entity* entity;
  std::shared_ptr<void> (*make)();  // a new zero record
  std::shared_ptr<void> (*copy)(const void* rec);
  std::int64_t* (*id)(void* rec);
  // The member of the i-th declared field, of the type its kind gives (see FieldRefOf).
  void* (*member)(void* rec, std::size_t i);
  std::optional<std::int64_t>* (*foreign_key)(void* rec, std::size_t i);  // held edge columns
  std::shared_ptr<const Config>* (*config)(void* rec);
  std::shared_ptr<SelectValues>* (*select_values)(void* rec);
  // The neighbours along the edges (nullptr for an entity without edges): the loaded flag of
  // each edge; how many neighbours edge k holds and the i-th of them; and adding one (a unique
  // edge shares it; a list edge, one-to-many, takes it over, since no other record holds it).
  bool* (*loaded)(void* rec);
  std::size_t (*edge_size)(void* rec, std::size_t k);
  void* (*edge_at)(void* rec, std::size_t k, std::size_t i);
  void (*edge_add)(void* rec, std::size_t k, const std::shared_ptr<void>& neighbour);
};

// The operations of the record types, the same for every entity; the generated RecordType of an
// entity takes them from here and adds its member access.
// (The records are owned through one deleter type, so that no shared-pointer machinery is
// made per entity.)
template <typename T>
struct RecordOps {
  static void Destroy(void* rec) { delete static_cast<T*>(rec); }
  static std::shared_ptr<void> Make() { return std::shared_ptr<void>(new T(), &Destroy); }
  static std::shared_ptr<void> Copy(const void* rec) {
    return std::shared_ptr<void>(new T(*static_cast<const T*>(rec)), &Destroy);
  }
  static std::int64_t* Id(void* rec) { return &static_cast<T*>(rec)->id; }
  static std::shared_ptr<const entity::Config>* Config(void* rec) { return &static_cast<T*>(rec)->config; }
  static std::shared_ptr<entity::SelectValues>* SelectValues(void* rec) {
    return &static_cast<T*>(rec)->select_values;
  }
};

// Whether a column may be selected: id, a declared field, or a foreign-key column of the
// entity's table.
bool ValidColumn(const schema::Entity& e, std::string_view column);
// The failure for a selected column that is none of those: a ValidationError named after it,
// "entity: invalid field \"<name>\" for query".
Error InvalidFieldError(std::string_view column);

// The record type of an entity (generated with the entities).
const RecordType& RecordTypeOf(schema::EntityId id);

// A record's i-th field: std::string for text, schema::EnumValue for an enumeration,
// std::int64_t, double, bool or common::Timestamp (std::optional of them when nillable), and
// the JSON value types.
FieldRef FieldRefOf(const RecordType& t, void* rec, std::size_t i);

// Fills a record from one result row: the id, the declared fields, the foreign-key columns of
// the entity's table and, for any other column, its value among the selected values. A NULL
// leaves a member as it is (its zero value in a new record); JSON is decoded from non-empty
// text. Failures name the column: "unmarshal field changed_fields: ...".
Status AssignRow(const RecordType& t, void* rec, const sql::Row& row);

// "BvArsredovisningFile(id=1, org_nr=..., ...)": every declared field in order as
// "column=value", separated by ", "; a nillable field without value leaves its place empty.
std::string RecordString(const RecordType& t, void* rec);

// A field of the record as a mutation holds it; nullopt for a nillable field without value.
std::optional<FieldValue> ReadField(const RecordType& t, void* rec, std::size_t i);
// Sets a field of the record from a value of the field's type.
void WriteField(const RecordType& t, void* rec, std::size_t i, const FieldValue& v);

// A column of a result row as a selected value, typed by the column's type.
Result<SelectedValue> ReadSelected(const sql::Row& row, int col);

// The record's JSON form: every declared field under its column name, left out when it holds
// its kind's zero value (empty text, 0, false, the zero time, an empty list, an absent value),
// then "edges" (always written) with each loaded neighbour, or list of neighbours, under the
// edge's name. The id is written under "id" unless 0.
std::string RecordJSON(const RecordType& t, const void* rec);

// The value read for a column that is not one of the entity's own:
// "<column> value was not selected" when it was not read.
Result<SelectedValue> SelectedColumn(const std::shared_ptr<SelectValues>& values,
                                     std::string_view column);

}  // namespace dv::entity
