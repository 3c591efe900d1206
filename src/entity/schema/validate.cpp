/*
 * Checks text values against the limits and enumeration values that a field's declaration carries.
 * Validate applies the length checks that the field's kind and flags call for; ValidateEnum is
 * separate and has to be called on its own.
 */
#include "entity/schema/validate.h"

#include <algorithm>

#include "common/text.h"

namespace dv::entity::schema {

// The limit itself passes: with limit 5, "abcde" is accepted, but "åäö" fails because it takes 6
// bytes.
Status MaxLen(std::size_t limit, std::string_view value) {
  if (value.size() > limit) return MakeError(std::string(kTooLong), ErrorKind::kValidation);
  return {};
}

Status MinLen(std::size_t limit, std::string_view value) {
  if (value.size() < limit) return MakeError(std::string(kTooShort), ErrorKind::kValidation);
  return {};
}

Status Validate(const Field& field, std::string_view value) {
  // A limit of 0 means no maximum, and kText fields skip this check whatever their limit.
  if (field.kind == Kind::kString && field.limit > 0) DV_TRY(MaxLen(field.limit, value));
  if (field.NotEmpty() && (field.kind == Kind::kString || field.kind == Kind::kText)) {
    DV_TRY(MinLen(1, value));
  }
  return {};
}

Status ValidateEnum(const Entity& entity, const Field& field, std::string_view value) {
  const auto& values = field.enum_values;
  if (std::find(values.begin(), values.end(), value) != values.end()) return {};
  return Errorf(ErrorKind::kValidation, "{}: invalid enum value for {} field: {}", entity.package,
                field.name, common::Quote(value));
}

}  // namespace dv::entity::schema
