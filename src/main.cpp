// dorvelanth: keeps a PostgreSQL/PostGIS database in step with Swedish public registers.
#include <iostream>
#include <string>
#include <vector>

#include "cli/build_version.h"
#include "cli/root.h"
#include "common/log/log.h"

int main(int argc, char** argv) {
  dv::cli::VersionText() = dv::cli::BuildVersion();
  // What library code reports goes where the command's own lines go.
  dv::common::log::SetOutputs(&std::cout, &std::cerr);
  std::vector<std::string> args(argv + 1, argv + argc);
  return dv::cli::Execute(args);
}
