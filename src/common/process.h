// External programs: finding one on the search path and running it with the program's own
// standard streams and working directory.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace dv::common {

// The path of the executable `name`: a name containing "/" is checked as it is; otherwise each
// directory of PATH in order (an empty entry is the working directory). A match is a regular
// file with an execute bit. Fails with "executable file not found in $PATH" (kNotFound).
Result<std::string> LookPath(std::string_view name);

struct ProgramRun {
  std::string path;               // what to execute
  std::vector<std::string> argv;  // argv[0] first
  // Variables set (a value) or removed (nullopt) on top of the inherited environment.
  std::map<std::string, std::optional<std::string>> env;
  // When not -1, the program's standard output goes to this descriptor (a file the caller
  // opened) instead of the program's own.
  int stdout_fd = -1;
};

// Runs the program and waits for it. Its exit status decides: 0 is success; otherwise
// "exit status N", or "signal: NAME" when a signal ended it. A program that cannot be
// started fails with "fork/exec PATH: reason".
Status RunProgram(const ProgramRun& run);

}  // namespace dv::common
