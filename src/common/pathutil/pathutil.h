// Checks for a file path before it is handed to an external program as an argument: the path
// must not read as an option, must resolve and must name an existing file that is not a
// directory. The checked path is handed on in absolute form, which always begins with "/".
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace dv::common::pathutil {

// Fails when the base name begins with "-", when the path cannot be made absolute, when it
// cannot be found (symbolic links followed) or when it names a directory.
Status ValidateExecPath(std::string_view path);

// ValidateExecPath, then the absolute form of the path.
Result<std::string> SafeAbsPath(std::string_view path);

}  // namespace dv::common::pathutil
