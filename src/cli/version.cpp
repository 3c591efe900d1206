/*
 * Registers a `version` sub-command on the given root; its action writes one line holding
 * VersionText() to the command's output.
 */
#include <fmt/format.h>

#include <ostream>

#include "cli/commands.h"
#include "cli/root.h"

namespace dv::cli {

void AddVersionCommand(Command& root) {
  auto& cmd = root.AddCommand("version", "Print the version number");
  cmd.run = [](Command& self, const std::vector<std::string>&) -> Status {
    self.Out() << fmt::format("dorvelanth {}\n", VersionText());
    return {};
  };
}

}  // namespace dv::cli
