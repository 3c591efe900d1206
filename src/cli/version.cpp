#include <fmt/format.h>

#include <ostream>

#include "cli/commands.h"
#include "cli/root.h"

namespace dv::cli {

void addVersionCommand(Command& root) {
  auto& cmd = root.add_command("version", "Print the version number");
  cmd.run = [](Command& self, const std::vector<std::string>&) -> Status {
    self.out() << fmt::format("dorvelanth {}\n", versionText());
    return {};
  };
}

}  // namespace dv::cli
