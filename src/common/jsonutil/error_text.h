// The text of a JSON library's parse error as a user should read it.
#pragma once

#include <string>
#include <string_view>

namespace dv::common::jsonutil {

// "[json.exception.parse_error.101] parse error at ..." without the bracketed tag, which says
// nothing to the reader, and with control characters escaped, as the text may quote what a
// peer sent.
std::string ParseErrorText(std::string_view what);

}  // namespace dv::common::jsonutil
