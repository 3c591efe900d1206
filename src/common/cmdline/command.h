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
  enum class Kind { Arbitrary, None, Exact, Minimum, Maximum, Range } kind = Kind::Arbitrary;
  int min = 0;
  int max = 0;
  Status check(const Command& cmd, const std::vector<std::string>& args) const;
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

  std::string name() const;
  bool runnable() const { return static_cast<bool>(run); }
  Command* parent() const { return parent_; }
  Command& root();
  // "dorvelanth lantmateriet sync"
  std::string command_path() const;

  // Adds a sub-command and returns it.
  Command& add_command(std::unique_ptr<Command> c);
  Command& add_command(std::string use, std::string short_desc);
  const std::vector<std::unique_ptr<Command>>& commands() const { return children_; }
  Command* find_child(std::string_view name_or_alias) const;

  FlagSet& flags() { return flags_; }                  // this command only
  FlagSet& persistent_flags() { return persistent_; }  // this command and all below it
  const FlagSet& flags() const { return flags_; }
  const FlagSet& persistent_flags() const { return persistent_; }
  // Flag lookup as parsing sees it: own, own persistent, then ancestors' persistent.
  Flag* find_flag(std::string_view name) const;
  Flag* find_short(char c) const;
  // Lookup among the persistent flags of the ancestors only.
  Flag* find_inherited_flag(std::string_view name) const;
  // A flag that must be given on the command line.
  void mark_flag_required(std::string_view name);

  // Functions the root runs before any action (not for help).
  void on_initialize(std::function<void()> fn) { initializers_.push_back(std::move(fn)); }

  // Output streams (std::cout / std::cerr unless set, inherited from the parent).
  std::ostream& out() const;
  std::ostream& err() const;
  void set_out(std::ostream* o) { out_ = o; }
  void set_err(std::ostream* e) { err_ = e; }

  // The description followed by the usage (what --help prints), and the usage alone.
  std::string help_text() const;
  std::string usage_text() const;

  // Runs one command line (without the program name). Errors have been printed when this
  // returns a failure; the caller only chooses the exit status.
  Status execute(const std::vector<std::string>& args);

 private:
  friend class Parser;
  void ensure_defaults();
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
void add_completion_commands(Command& root);

}  // namespace dv::common::cmdline
