// The checks that the declarations attach to fields, with their exact messages. Lengths count
// bytes of the UTF-8 text, not characters, and values are not trimmed. The data-access layer runs
// them in its typed create and update operations; rows written with plain SQL are bound only by
// the columns' definitions.
#pragma once

#include <cstddef>
#include <string_view>

#include "common/error.h"
#include "entity/schema/descriptor.h"

namespace dv::entity::schema {

inline constexpr std::string_view kTooLong = "value is greater than the required length";
inline constexpr std::string_view kTooShort = "value is less than the required length";

// At most `limit` bytes; the error (kind Validation) carries kTooLong.
Status MaxLen(std::size_t limit, std::string_view value);
// At least `limit` bytes; the error carries kTooShort. Not empty is MinLen(1, ...).
Status MinLen(std::size_t limit, std::string_view value);

// Runs a text field's validators in their order (the string limit first, then not empty) and
// returns the first failure. Fields of other kinds, and text fields without checks, pass.
Status Validate(const Field& field, std::string_view value);

// An enumeration value must be one of the field's values; otherwise the error reads
// "<package>: invalid enum value for <field> field: <value quoted>".
Status ValidateEnum(const Entity& entity, const Field& field, std::string_view value);

}  // namespace dv::entity::schema
