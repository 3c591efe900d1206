// Each command group attaches itself to the root command and registers its flags.
#pragma once

#include "common/cmdline/command.h"

namespace dv::cli {

void AddArsredovisningCommands(common::cmdline::Command& root);
void AddBrfCommands(common::cmdline::Command& root);
void AddChangelogCommand(common::cmdline::Command& root);
// Attaches the `dns` group and, through AddDnsSyncCommand, its `sync` command. That function is
// not listed here: dns.cpp and dns_sync.cpp each declare it for themselves, so a new signature has
// to be written in both files as well as in the definition.
void AddDnsCommands(common::cmdline::Command& root);
void AddFiberCommands(common::cmdline::Command& root);
void AddHealthCommand(common::cmdline::Command& root);
void AddImportCommands(common::cmdline::Command& root);
void AddLantmaterietCommands(common::cmdline::Command& root);
void AddMigrateCommand(common::cmdline::Command& root);
void AddRefreshCommand(common::cmdline::Command& root);
void AddScbapiCommands(common::cmdline::Command& root);
void AddStatusCommand(common::cmdline::Command& root);
void AddSyncCommands(common::cmdline::Command& root);
void AddVersionCommand(common::cmdline::Command& root);

}  // namespace dv::cli
