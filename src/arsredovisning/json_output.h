// The JSON form of a parsed report, as `arsredovisning parse --file --json` prints it: one
// object with the result's fields under their own names (facts as a list of objects, exact
// decimals as strings), indented by two blanks per level, with "<", ">" and "&" written as
// Unicode escapes so that the output can be embedded in HTML.
#pragma once

#include <string>

#include "arsredovisning/parse_result.h"

namespace dv::arsredovisning {

// The document followed by a line end. Empty optional texts, absent figures, a zero scale
// and an empty error list are left out; "facts" is always there (an empty list when none).
std::string ToJson(const ParseResult& result);

}  // namespace dv::arsredovisning
