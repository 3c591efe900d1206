/*
 * Turns errno values into errors: PathError picks the kind from the number and takes the wording
 * from ErrnoText. Callers pass errno as an argument right after the failing call, before anything
 * else can change it.
 */
#include "common/fsutil/sys_error.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "common/text.h"

namespace dv::common::fsutil {

std::string ErrnoText(int err) {
  char buf[256];
  // GNU strerror_r: returns the text, which may or may not live in buf.
  return LowerFirst(strerror_r(err, buf, sizeof buf));
}

Error PathError(std::string_view op, std::string_view path, int err) {
  const ErrorKind kind = err == ENOENT                    ? ErrorKind::kNotFound
                         : err == EACCES || err == EPERM ? ErrorKind::kPermission
                                                         : ErrorKind::kOther;
  // Without a path the operation stands directly before the colon.
  if (path.empty()) return Error(fmt::format("{}: {}", op, ErrnoText(err)), kind);
  return Error(fmt::format("{} {}: {}", op, path, ErrnoText(err)), kind);
}

}  // namespace dv::common::fsutil
