#include "entity/value.h"

#include "entity/schema/json_codec.h"

namespace dv::entity {

FieldValue FieldValue::Enum(std::string_view package, std::string_view type, std::string v) {
  FieldValue f(ValueKind::Enum, std::move(v));
  f.enum_package_ = package;
  f.enum_type_ = type;
  return f;
}

ValueKind KindOf(const schema::Field& f) {
  using schema::Kind;
  switch (f.kind) {
    case Kind::String:
    case Kind::Text:
      return ValueKind::String;
    case Kind::Int:
      return ValueKind::Int;
    case Kind::Int64:
      return ValueKind::Int64;
    case Kind::Float64:
      return ValueKind::Float64;
    case Kind::Bool:
      return ValueKind::Bool;
    case Kind::Time:
      return ValueKind::Time;
    case Kind::Enum:
      return ValueKind::Enum;
    case Kind::JSON:
      break;
  }
  switch (f.json) {
    case schema::JSONType::OrgNames:
      return ValueKind::OrgNames;
    case schema::JSONType::AvvOmstrs:
      return ValueKind::AvvOmstrs;
    case schema::JSONType::SNIKoder:
      return ValueKind::SNIKoder;
    case schema::JSONType::Map:
      return ValueKind::JSONMap;
    case schema::JSONType::Strings:
    case schema::JSONType::None:
      break;
  }
  return ValueKind::Strings;
}

FieldValue FieldValue::Zero(const schema::Entity& e, const schema::Field& f) {
  switch (KindOf(f)) {
    case ValueKind::String:
      return String("");
    case ValueKind::Int:
      return Int(0);
    case ValueKind::Int64:
      return Int64(0);
    case ValueKind::Float64:
      return Float64(0);
    case ValueKind::Bool:
      return Bool(false);
    case ValueKind::Time:
      return Time(common::Timestamp{});
    case ValueKind::Enum:
      return Enum(e.package, f.enum_type, "");
    case ValueKind::Strings:
      return Strings({});
    case ValueKind::OrgNames:
      return OrgNames({});
    case ValueKind::AvvOmstrs:
      return AvvOmstrs({});
    case ValueKind::SNIKoder:
      return SNIKoder({});
    case ValueKind::JSONMap:
      return Map({});
  }
  return String("");
}

namespace {

std::string_view plain_type_name(ValueKind k) {
  switch (k) {
    case ValueKind::String:
      return "string";
    case ValueKind::Int:
      return "int";
    case ValueKind::Int64:
      return "int64";
    case ValueKind::Float64:
      return "float64";
    case ValueKind::Bool:
      return "bool";
    case ValueKind::Time:
      return "time";
    case ValueKind::Strings:
      return "[]string";
    case ValueKind::OrgNames:
      return "[]OrgName";
    case ValueKind::AvvOmstrs:
      return "[]AvvOmstr";
    case ValueKind::SNIKoder:
      return "[]SNIKod";
    case ValueKind::JSONMap:
      return "JSONMap";
    case ValueKind::Enum:
      break;
  }
  return "";
}

std::string enum_type_name(std::string_view package, std::string_view type) {
  std::string out(package);
  out += '.';
  out += type;
  return out;
}

}  // namespace

std::string FieldValue::TypeName() const {
  if (kind_ == ValueKind::Enum) return enum_type_name(enum_package_, enum_type_);
  return std::string(plain_type_name(kind_));
}

bool FieldValue::Fits(const schema::Entity& e, const schema::Field& f) const {
  if (kind_ != KindOf(f)) return false;
  if (kind_ != ValueKind::Enum) return true;
  return enum_package_ == e.package && enum_type_ == f.enum_type;
}

FieldValue FieldValue::Plus(const FieldValue& o) const {
  if (kind_ == ValueKind::Float64) return Float64(real() + o.real());
  FieldValue out = *this;
  out.v_ = integer() + o.integer();
  return out;
}

FieldValue FieldValue::Concat(const FieldValue& o) const {
  FieldValue out = *this;
  std::visit(
      [&o](auto& list) {
        using T = std::decay_t<decltype(list)>;
        if constexpr (std::is_same_v<T, std::vector<std::string>> ||
                      std::is_same_v<T, std::vector<schema::OrgName>> ||
                      std::is_same_v<T, std::vector<schema::AvvOmstr>> ||
                      std::is_same_v<T, std::vector<schema::SNIKod>>) {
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
          return false;
        }
      },
      v_);
}

std::string FieldValue::JSONText() const {
  switch (kind_) {
    case ValueKind::Strings:
      return schema::ToJSON(strings());
    case ValueKind::OrgNames:
      return schema::ToJSON(org_names());
    case ValueKind::AvvOmstrs:
      return schema::ToJSON(avv_omstrs());
    case ValueKind::SNIKoder:
      return schema::ToJSON(sni_koder());
    case ValueKind::JSONMap:
      return schema::ToJSON(map());
    default:
      return "";
  }
}

Value Value::Count(std::int64_t n) {
  Value v;
  v.tag_ = Tag::Count;
  v.count_ = n;
  return v;
}

Value Value::List(std::string_view elem, std::shared_ptr<void> list) {
  Value v;
  v.tag_ = Tag::List;
  v.elem_ = elem;
  v.p_ = std::move(list);
  return v;
}

Value Value::Record(const schema::Entity& e, std::shared_ptr<void> p) {
  Value v;
  v.tag_ = Tag::Record;
  v.entity_ = &e;
  v.p_ = std::move(p);
  return v;
}

Value Value::Records(const schema::Entity& e, std::vector<std::shared_ptr<void>> records) {
  Value v;
  v.tag_ = Tag::Records;
  v.entity_ = &e;
  v.p_ = std::make_shared<std::vector<std::shared_ptr<void>>>(std::move(records));
  return v;
}

std::string Value::TypeName() const {
  switch (tag_) {
    case Tag::None:
      return "<nil>";
    case Tag::Count:
      return "int";
    case Tag::List:
      return "[]" + std::string(elem_);
    case Tag::Record:
      return std::string(entity_->name);
    case Tag::Records:
      return "[]" + std::string(entity_->name);
  }
  return "<nil>";
}

}  // namespace dv::entity
