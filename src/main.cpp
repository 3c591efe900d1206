// dorvelanth: keeps a PostgreSQL/PostGIS database in step with Swedish public registers.
#include <string>
#include <vector>

#include "cli/build_version.h"
#include "cli/root.h"

int main(int argc, char** argv) {
  dv::cli::VersionText() = dv::cli::BuildVersion();
  std::vector<std::string> args(argv + 1, argv + argc);
  return dv::cli::Execute(args);
}
