#include "entity/schema/validate.h"

#include <algorithm>

#include "common/text.h"

namespace dv::entity::schema {

Status MaxLen(std::size_t limit, std::string_view value) {
  if (value.size() > limit) return make_error(std::string(kTooLong), ErrorKind::Validation);
  return {};
}

Status MinLen(std::size_t limit, std::string_view value) {
  if (value.size() < limit) return make_error(std::string(kTooShort), ErrorKind::Validation);
  return {};
}

Status Validate(const Field& field, std::string_view value) {
  if (field.kind == Kind::String && field.limit > 0) DV_TRY(MaxLen(field.limit, value));
  if (field.not_empty() && (field.kind == Kind::String || field.kind == Kind::Text)) {
    DV_TRY(MinLen(1, value));
  }
  return {};
}

Status ValidateEnum(const Entity& entity, const Field& field, std::string_view value) {
  const auto& values = field.enum_values;
  if (std::find(values.begin(), values.end(), value) != values.end()) return {};
  return errorf(ErrorKind::Validation, "{}: invalid enum value for {} field: {}", entity.package,
                field.name, common::quote(value));
}

}  // namespace dv::entity::schema
