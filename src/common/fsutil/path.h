// Lexical path helpers: the cleaned, absolute and base-name forms of a path, computed on the
// text alone. Symbolic links are never followed here; callers that care open what they find
// with the no-follow helpers of this room.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace dv::common::fsutil {

// "." and ".." elements resolved, repeated separators merged, no trailing separator; the empty
// path cleans to "."; ".." at the root stays the root.
std::string Clean(std::string_view path);

// The last element after trailing separators are removed; "" gives "." and a path of only
// separators gives "/".
std::string Base(std::string_view path);

// Everything but the last element, cleaned ("a/b" -> "a", "b" -> ".", "/b" -> "/").
std::string Dir(std::string_view path);

// The elements joined with "/" and cleaned; empty elements are skipped, all empty gives "".
std::string Join(std::string_view a, std::string_view b);

// The path made absolute against the working directory and cleaned.
Result<std::string> Abs(std::string_view path);

// True when the cleaned absolute `path` equals `dir` or lies below it (both absolute forms).
bool IsInside(std::string_view path, std::string_view dir);

}  // namespace dv::common::fsutil
