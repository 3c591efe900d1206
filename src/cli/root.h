// The root command `dorvelanth`: its global switches, the configuration initialiser, flag
// binding for command groups, and the program entry.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/cmdline/command.h"

namespace dv::cli {

using common::cmdline::Command;

// Global switches, set by the root's inherited flags; commands read them directly.
struct Globals {
  std::string cfg_file;
  bool verbose = false;
  bool dry_run = false;
  bool fast = false;
};
Globals& GetGlobals();

// The version text reported by `version` ("dev" unless the build sets one).
std::string& VersionText();

// The command tree, built on first use with every command group attached.
Command& RootCmd();

// Binds the named flag of cmd (inherited flags first, then its own) to a configuration key.
// A flag that does not exist is a programming error: start-up stops with a message naming
// the flag and the key.
void MustBindPFlag(std::string_view key, Command& cmd, std::string_view flag);

// Assembles the configuration: defaults, environment, the configuration file.
void InitConfig();

// A command that has printed its own verdict and wants a non-zero exit status without an
// error line (health) asks for it here.
void SetExitStatus(int status);

// Runs one command line (without the program name) and returns the process exit status.
int Execute(const std::vector<std::string>& args);

}  // namespace dv::cli
