/*
 * Builds the typed values that mutations and hook chains carry, and answers what depends on their
 * type. KindOf maps a declared field to a kind, from which Zero and Fits work; the other
 * FieldValue methods go by the stored kind or the variant's content. The kind is kept beside the
 * variant because some kinds share a storage type: Int and Int64 both hold a 64-bit integer,
 * String and Enum both hold text. Value hides the type of a record or list behind a shared void
 * pointer, and its tag, entity and element name tell what it may be cast back to.
 */
#include "entity/value.h"

#include "entity/schema/json_codec.h"

namespace dv::entity {

FieldValue FieldValue::Enum(std::string_view package, std::string_view type, std::string v) {
  FieldValue f(ValueKind::kEnum, std::move(v));
  // Only views are stored, so both texts must outlive the value and its copies.
  f.enum_package_ = package;
  f.enum_type_ = type;
  return f;
}

ValueKind KindOf(const schema::Field& f) {
  using schema::Kind;
  switch (f.kind) {
    case Kind::kString:
    case Kind::kText:
      return ValueKind::kString;
    case Kind::kInt:
      return ValueKind::kInt;
    case Kind::kInt64:
      return ValueKind::kInt64;
    case Kind::kFloat64:
      return ValueKind::kFloat64;
    case Kind::kBool:
      return ValueKind::kBool;
    case Kind::kTime:
      return ValueKind::kTime;
    case Kind::kEnum:
      return ValueKind::kEnum;
    case Kind::kJSON:
      // A JSON field has no kind of its own; the declared JSON type decides in the second switch.
      break;
  }
  switch (f.json) {
    case schema::JSONType::kOrgNames:
      return ValueKind::kOrgNames;
    case schema::JSONType::kAvvOmstrs:
      return ValueKind::kAvvOmstrs;
    case schema::JSONType::kSNIKoder:
      return ValueKind::kSNIKoder;
    case schema::JSONType::kMap:
      return ValueKind::kJSONMap;
    case schema::JSONType::kStrings:
    // A JSON field that declares no type is treated as a list of strings.
    case schema::JSONType::kNone:
      break;
  }
  return ValueKind::kStrings;
}

FieldValue FieldValue::Zero(const schema::Entity& e, const schema::Field& f) {
  switch (KindOf(f)) {
    case ValueKind::kString:
      return String("");
    case ValueKind::kInt:
      return Int(0);
    case ValueKind::kInt64:
      return Int64(0);
    case ValueKind::kFloat64:
      return Float64(0);
    case ValueKind::kBool:
      return Bool(false);
    case ValueKind::kTime:
      return Time(common::Timestamp{});
    case ValueKind::kEnum:
      // Even an empty enumeration value carries its package and type, so it still passes Fits for
      // this field.
      return Enum(e.package, f.enum_type, "");
    case ValueKind::kStrings:
      return Strings({});
    case ValueKind::kOrgNames:
      return OrgNames({});
    case ValueKind::kAvvOmstrs:
      return AvvOmstrs({});
    case ValueKind::kSNIKoder:
      return SNIKoder({});
    case ValueKind::kJSONMap:
      return Map({});
  }
  return String("");
}

namespace {

std::string_view PlainTypeName(ValueKind k) {
  switch (k) {
    case ValueKind::kString:
      return "string";
    case ValueKind::kInt:
      return "int";
    case ValueKind::kInt64:
      return "int64";
    case ValueKind::kFloat64:
      return "float64";
    case ValueKind::kBool:
      return "bool";
    case ValueKind::kTime:
      return "time";
    case ValueKind::kStrings:
      return "[]string";
    case ValueKind::kOrgNames:
      return "[]OrgName";
    case ValueKind::kAvvOmstrs:
      return "[]AvvOmstr";
    case ValueKind::kSNIKoder:
      return "[]SNIKod";
    case ValueKind::kJSONMap:
      return "JSONMap";
    // An enumeration's name needs its package and type, which the kind alone does not give;
    // TypeName handles that case before calling here.
    case ValueKind::kEnum:
      break;
  }
  return "";
}

std::string EnumTypeName(std::string_view package, std::string_view type) {
  std::string out(package);
  out += '.';
  out += type;
  return out;
}

}  // namespace

std::string FieldValue::TypeName() const {
  if (kind_ == ValueKind::kEnum) return EnumTypeName(enum_package_, enum_type_);
  return std::string(PlainTypeName(kind_));
}

bool FieldValue::Fits(const schema::Entity& e, const schema::Field& f) const {
  // Kinds are compared, not storage, so an Int value does not fit an int64 field although both
  // hold the same C++ type.
  if (kind_ != KindOf(f)) return false;
  if (kind_ != ValueKind::kEnum) return true;
  // Enumerations of the same name in two entity packages are different types.
  return enum_package_ == e.package && enum_type_ == f.enum_type;
}

FieldValue FieldValue::Plus(const FieldValue& o) const {
  // This operand's kind selects the arithmetic. The other must use the same storage, or std::get
  // throws std::bad_variant_access.
  if (kind_ == ValueKind::kFloat64) return Float64(Real() + o.Real());
  // The copy keeps the kind, which the bare integer could not tell: Int64(2) plus Int64(3) is
  // Int64(5), not Int(5).
  FieldValue out = *this;
  out.v_ = Integer() + o.Integer();
  return out;
}

FieldValue FieldValue::Concat(const FieldValue& o) const {
  FieldValue out = *this;
  std::visit(
      [&o](auto& list) {
        using T = std::decay_t<decltype(list)>;
        // The visitor is compiled for every alternative, so the insert must be limited to the list
        // types. Other values, a JSON map included, come back unchanged.
        if constexpr (std::is_same_v<T, std::vector<std::string>> ||
                      std::is_same_v<T, std::vector<schema::OrgName>> ||
                      std::is_same_v<T, std::vector<schema::AvvOmstr>> ||
                      std::is_same_v<T, std::vector<schema::SNIKod>>) {
          // Throws std::bad_variant_access when the other value holds a different type. The
          // elements come from the argument and go into a copy, so a list can also be joined to
          // itself.
          const auto& more = std::get<T>(o.v_);
          list.insert(list.end(), more.begin(), more.end());
        }
      },
      out.v_);
  return out;
}

bool FieldValue::EmptyList() const {
  return std::visit(
      [](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::vector<std::string>> ||
                      std::is_same_v<T, std::vector<schema::OrgName>> ||
                      std::is_same_v<T, std::vector<schema::AvvOmstr>> ||
                      std::is_same_v<T, std::vector<schema::SNIKod>>) {
          return v.empty();
        } else {
          // A JSON map is not a list here, so even one without entries gives false.
          return false;
        }
      },
      v_);
}

std::string FieldValue::JSONText() const {
  switch (kind_) {
    case ValueKind::kStrings:
      return schema::ToJSON(Strings());
    case ValueKind::kOrgNames:
      return schema::ToJSON(OrgNames());
    case ValueKind::kAvvOmstrs:
      return schema::ToJSON(AvvOmstrs());
    case ValueKind::kSNIKoder:
      return schema::ToJSON(SniKoder());
    case ValueKind::kJSONMap:
      return schema::ToJSON(Map());
    default:
      // Kinds other than the JSON ones give an empty text, which is not valid JSON, so callers
      // should ask only for JSON values.
      return "";
  }
}

Value Value::Count(std::int64_t n) {
  Value v;
  v.tag_ = Tag::kCount;
  v.count_ = n;
  return v;
}

Value Value::List(std::string_view elem, std::shared_ptr<void> list) {
  Value v;
  v.tag_ = Tag::kList;
  // The element name is kept as a view and must outlive the value.
  v.elem_ = elem;
  v.p_ = std::move(list);
  return v;
}

Value Value::Record(const schema::Entity& e, std::shared_ptr<void> p) {
  Value v;
  v.tag_ = Tag::kRecord;
  // The descriptor's address is kept, and Is compares addresses, so the same descriptor object
  // must be used throughout, not an equal copy.
  v.entity_ = &e;
  v.p_ = std::move(p);
  return v;
}

Value Value::Records(const schema::Entity& e, std::vector<std::shared_ptr<void>> records) {
  Value v;
  v.tag_ = Tag::kRecords;
  v.entity_ = &e;
  // The vector moves into shared storage, so copies of this Value share one list and a change made
  // through Records shows in all of them.
  v.p_ = std::make_shared<std::vector<std::shared_ptr<void>>>(std::move(records));
  return v;
}

std::string Value::TypeName() const {
  switch (tag_) {
    case Tag::kNone:
      return "<nil>";
    case Tag::kCount:
      return "int";
    case Tag::kList:
      return "[]" + std::string(elem_);
    case Tag::kRecord:
      // Both record factories set the entity, so the pointer is not null under these two tags.
      return std::string(entity_->name);
    case Tag::kRecords:
      return "[]" + std::string(entity_->name);
  }
  return "<nil>";
}

}  // namespace dv::entity
