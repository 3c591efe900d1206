// Each command group attaches itself to the root command and registers its flags.
#pragma once

#include "common/cmdline/command.h"

namespace dv::cli {

void AddArsredovisningCommands(common::cmdline::Command& root);
void addChangelogCommand(common::cmdline::Command& root);
void addHealthCommand(common::cmdline::Command& root);
void addLantmaterietCommands(common::cmdline::Command& root);
void addMigrateCommand(common::cmdline::Command& root);
void addStatusCommand(common::cmdline::Command& root);
void addVersionCommand(common::cmdline::Command& root);

}  // namespace dv::cli
