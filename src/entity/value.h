// Values that pass through the generic parts of the data-access layer.
//
// FieldValue: the value of one field as a mutation holds it, carrying its exact type: integer
// and 64-bit integer fields are different types although both are 64 bits wide, and each
// enumeration is a type of its own (a plain text is not a ParseStatus). Type names, as error
// messages print them ("%T"), come from the declarations:
//   string  int  int64  float64  bool  time  <package>.<Enum>  []string  []OrgName
//   []AvvOmstr  []SNIKod  JSONMap
//
// Value: what a hook chain or an interceptor chain hands along: nothing, a row count, one
// record of an entity, a list of records, or a list of plain values that a scan read (ids are
// a list of "int"). Its type name is the entity's name for a record ("BvArsredovisningFile"),
// "[]" and the name for a list of records, "int" for a count, "[]" and the element's name for
// a list of values ("[]int", "[]string") and "<nil>" for nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/timestamp.h"
#include "entity/schema/descriptor.h"
#include "entity/schema/enum_text.h"
#include "entity/schema/json_types.h"

namespace dv::entity {

enum class ValueKind : std::uint8_t {
  kString,
  kInt,
  kInt64,
  kFloat64,
  kBool,
  kTime,
  kEnum,
  kStrings,
  kOrgNames,
  kAvvOmstrs,
  kSNIKoder,
  kJSONMap,
};

class FieldValue {
 public:
  static FieldValue String(std::string v) { return FieldValue(ValueKind::kString, std::move(v)); }
  static FieldValue Int(std::int64_t v) { return FieldValue(ValueKind::kInt, v); }
  static FieldValue Int64(std::int64_t v) { return FieldValue(ValueKind::kInt64, v); }
  static FieldValue Float64(double v) { return FieldValue(ValueKind::kFloat64, v); }
  static FieldValue Bool(bool v) { return FieldValue(ValueKind::kBool, v); }
  static FieldValue Time(const common::Timestamp& v) { return FieldValue(ValueKind::kTime, v); }
  // A value of the enumeration `type` of the entity package `package`.
  static FieldValue Enum(std::string_view package, std::string_view type, std::string v);
  template <typename Traits>
  static FieldValue Enum(const schema::EnumText<Traits>& v) {
    return Enum(Traits::kPackage, Traits::kType, v.String());
  }
  static FieldValue Strings(std::vector<std::string> v) {
    return FieldValue(ValueKind::kStrings, std::move(v));
  }
  static FieldValue OrgNames(std::vector<schema::OrgName> v) {
    return FieldValue(ValueKind::kOrgNames, std::move(v));
  }
  static FieldValue AvvOmstrs(std::vector<schema::AvvOmstr> v) {
    return FieldValue(ValueKind::kAvvOmstrs, std::move(v));
  }
  static FieldValue SNIKoder(std::vector<schema::SNIKod> v) {
    return FieldValue(ValueKind::kSNIKoder, std::move(v));
  }
  static FieldValue Map(schema::JSONMap v) { return FieldValue(ValueKind::kJSONMap, std::move(v)); }

  // The zero value of a field's type (empty text, 0, false, the zero time, empty list).
  static FieldValue Zero(const schema::Entity& e, const schema::Field& f);

  ValueKind Kind() const noexcept { return kind_; }
  std::string TypeName() const;
  // Whether the value is exactly of the field's type.
  bool Fits(const schema::Entity& e, const schema::Field& f) const;

  // Text and Enum.
  const std::string& Text() const { return std::get<std::string>(v_); }
  // Int and Int64.
  std::int64_t Integer() const { return std::get<std::int64_t>(v_); }
  double Real() const { return std::get<double>(v_); }
  bool Boolean() const { return std::get<bool>(v_); }
  const common::Timestamp& Time() const { return std::get<common::Timestamp>(v_); }
  const std::vector<std::string>& Strings() const { return std::get<std::vector<std::string>>(v_); }
  const std::vector<schema::OrgName>& OrgNames() const {
    return std::get<std::vector<schema::OrgName>>(v_);
  }
  const std::vector<schema::AvvOmstr>& AvvOmstrs() const {
    return std::get<std::vector<schema::AvvOmstr>>(v_);
  }
  const std::vector<schema::SNIKod>& SniKoder() const {
    return std::get<std::vector<schema::SNIKod>>(v_);
  }
  const schema::JSONMap& Map() const { return std::get<schema::JSONMap>(v_); }

  // Numbers: the sum of two amounts of the same type.
  FieldValue Plus(const FieldValue& o) const;
  // JSON lists: this list with the other's elements behind it.
  FieldValue Concat(const FieldValue& o) const;
  // JSON lists: whether the list has no element.
  bool EmptyList() const;
  // The JSON text of a JSON value.
  std::string JSONText() const;

  friend bool operator==(const FieldValue&, const FieldValue&) = default;

 private:
  using Storage =
      std::variant<std::string, std::int64_t, double, bool, common::Timestamp,
                   std::vector<std::string>, std::vector<schema::OrgName>,
                   std::vector<schema::AvvOmstr>, std::vector<schema::SNIKod>, schema::JSONMap>;
  template <typename T>
  FieldValue(ValueKind k, T v) : kind_(k), v_(std::move(v)) {}

  ValueKind kind_;
  std::string_view enum_package_;  // Enum: static texts of the declarations
  std::string_view enum_type_;
  Storage v_;
};

// The type of a field's values.
ValueKind KindOf(const schema::Field& f);

class Value {
 public:
  enum class Tag : std::uint8_t { kNone, kCount, kRecord, kRecords, kList };

  Value() = default;
  static Value Count(std::int64_t n);
  // A list of plain values: `list` points to a std::vector of the element type that `elem`
  // names ("int" for std::int64_t, "string", "float64", "bool").
  static Value List(std::string_view elem, std::shared_ptr<void> list);
  // One record of the entity; p points to its typed record.
  static Value Record(const schema::Entity& e, std::shared_ptr<void> p);
  // A list of records of the entity, each pointing to its typed record.
  static Value Records(const schema::Entity& e, std::vector<std::shared_ptr<void>> records);

  Tag GetTag() const noexcept { return tag_; }
  const schema::Entity* Entity() const noexcept { return entity_; }
  bool Is(Tag t, const schema::Entity* e = nullptr) const noexcept {
    return tag_ == t && (e == nullptr || e == entity_);
  }
  // Whether the value is a list of plain values of that element type.
  bool IsList(std::string_view elem) const noexcept { return tag_ == Tag::kList && elem_ == elem; }
  // The typed list of a List value; the caller checks IsList first.
  template <typename T>
  std::vector<T>& List() const {
    return *static_cast<std::vector<T>*>(p_.get());
  }
  std::int64_t Count() const noexcept { return count_; }
  // The typed record; the caller checks the tag and entity first.
  template <typename T>
  T& As() const {
    return *static_cast<T*>(p_.get());
  }
  const std::shared_ptr<void>& Pointer() const noexcept { return p_; }
  // The records of a list.
  std::vector<std::shared_ptr<void>>& Records() const {
    return *static_cast<std::vector<std::shared_ptr<void>>*>(p_.get());
  }

  std::string TypeName() const;

 private:
  Tag tag_ = Tag::kNone;
  const schema::Entity* entity_ = nullptr;
  std::string_view elem_;  // List: a static name
  std::int64_t count_ = 0;
  std::shared_ptr<void> p_;
};

}  // namespace dv::entity
