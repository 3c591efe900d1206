// A tree of commands with inherited flags, aliases, argument-count rules, required flags,
// generated help, a `help` command and a `completion` command.
//
// Execution of one command line:
//   1. find the command (sub-command names and aliases, skipping flags and their values);
//      an unknown word right after the root is an error followed by
//      "Run '<root> --help' for usage."; after a group it makes the group print its help;
//   2. parse the flags of that command (its own, its persistent ones and those inherited);
//   3. --help, or a command without an action, prints help and succeeds;
//   4. otherwise the root's initialisers run, then the argument-count check, then the
//      required-flag check, then the action.
// A failure is printed as "Error: <message>" on the error stream.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/cmdline/flags.h"
#include "common/error.h"

namespace dv::common::cmdline {

class Command;

// How many positional arguments a command accepts.
struct ArgsRule {
  enum class Kind { kArbitrary, kNone, kExact, kMinimum, kMaximum, kRange } kind = Kind::kArbitrary;
  int min = 0;
  int max = 0;
  Status Check(const Command& cmd, const std::vector<std::string>& args) const;
};
ArgsRule ArbitraryArgs();
ArgsRule NoArgs();
ArgsRule ExactArgs(int n);
ArgsRule MinimumNArgs(int n);
ArgsRule MaximumNArgs(int n);
ArgsRule RangeArgs(int min, int max);

using RunFunc = std::function<Status(Command& cmd, const std::vector<std::string>& args)>;

class Command {
 public:
  Command(std::string use, std::string short_desc);
  ~Command();
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  std::string use;         // "sync [collection...]": the first word is the name
  std::string short_desc;  // one line, shown in lists
  std::string long_desc;   // shown at the top of the command's help
  std::string example;
  std::vector<std::string> aliases;
  ArgsRule args;
  RunFunc run;  // empty for a group that only holds sub-commands
  bool hidden = false;
  bool disable_flag_parsing = false;  // all words reach the action as arguments

  std::string Name() const;
  bool Runnable() const { return static_cast<bool>(run); }
  Command* Parent() const { return parent_; }
  Command& Root();
  // "dorvelanth lantmateriet sync"
  std::string CommandPath() const;

  // Adds a sub-command and returns it.
  Command& AddCommand(std::unique_ptr<Command> c);
  Command& AddCommand(std::string use, std::string short_desc);
  const std::vector<std::unique_ptr<Command>>& Commands() const { return children_; }
  Command* FindChild(std::string_view name_or_alias) const;

  FlagSet& Flags() { return flags_; }                  // this command only
  FlagSet& PersistentFlags() { return persistent_; }  // this command and all below it
  const FlagSet& Flags() const { return flags_; }
  const FlagSet& PersistentFlags() const { return persistent_; }
  // Flag lookup as parsing sees it: own, own persistent, then ancestors' persistent.
  Flag* FindFlag(std::string_view name) const;
  Flag* FindShort(char c) const;
  // Lookup among the persistent flags of the ancestors only.
  Flag* FindInheritedFlag(std::string_view name) const;
  // A flag that must be given on the command line.
  void MarkFlagRequired(std::string_view name);

  // Functions the root runs before any action (not for help).
  void OnInitialize(std::function<void()> fn) { initializers_.push_back(std::move(fn)); }

  // Output streams (std::cout / std::cerr unless set, inherited from the parent).
  std::ostream& Out() const;
  std::ostream& Err() const;
  void SetOut(std::ostream* o) { out_ = o; }
  void SetErr(std::ostream* e) { err_ = e; }

  // The description followed by the usage (what --help prints), and the usage alone.
  std::string HelpText() const;
  std::string UsageText() const;

  // Runs one command line (without the program name). Errors have been printed when this
  // returns a failure; the caller only chooses the exit status.
  Status Execute(const std::vector<std::string>& args);

 private:
  friend class Parser;
  void EnsureDefaults();
  Command* parent_ = nullptr;
  std::vector<std::unique_ptr<Command>> children_;
  FlagSet flags_;
  FlagSet persistent_;
  std::vector<std::string> required_;
  std::vector<std::function<void()>> initializers_;
  std::ostream* out_ = nullptr;
  std::ostream* err_ = nullptr;
  bool defaults_added_ = false;
  bool is_help_command_ = false;  // the generated `help`: prints help like --help does
};

// Adds the bash completion script generator as `completion bash` and the hidden helper that
// the script calls.
void AddCompletionCommands(Command& root);

}  // namespace dv::common::cmdline
