// Errors of system calls on files, worded "op path: reason" with the reason in lower case
// ("open /tmp/x: no such file or directory"), so that every layer above can put its step in
// front and the user reads one consistent chain.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace dv::common::fsutil {

// The reason text of an errno value, first letter in lower case.
std::string ErrnoText(int err);

// "op path: reason" (or "op: reason" when path is empty); ENOENT gives ErrorKind::kNotFound,
// EACCES and EPERM give ErrorKind::kPermission.
Error PathError(std::string_view op, std::string_view path, int err);

}  // namespace dv::common::fsutil
