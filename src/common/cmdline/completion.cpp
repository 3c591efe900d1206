/*
 * Prints a bash script and answers the calls that script makes. On each completion the script runs
 * the hidden `__complete` command with the words up to the cursor; ListCandidates walks the
 * command tree by them and writes matching names one per line. Both actions read the tree through
 * a reference to the root, which owns them.
 */
#include <fmt/format.h>

#include <ostream>

#include "common/cmdline/command.h"

namespace dv::common::cmdline {
namespace {

// The shell asks the program itself for candidates, so the script never goes stale.
constexpr const char* kBashScript = R"(# bash completion for {0}
_{1}_complete() {{
  local cur="${{COMP_WORDS[COMP_CWORD]}}"
  local IFS=$'\n'
  local candidates
  candidates=$("${{COMP_WORDS[0]}}" __complete "${{COMP_WORDS[@]:1:$COMP_CWORD}}" 2>/dev/null)
  COMPREPLY=( $(compgen -W "$candidates" -- "$cur") )
}}
complete -o default -F _{1}_complete {0}
)";

// Makes a name usable inside the script's function name: "my-tool" becomes "my_tool".
std::string Identifier(std::string s) {
  for (char& c : s)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return s;
}

void ListCandidates(Command& root, const std::vector<std::string>& words, std::ostream& out) {
  // The last word is the one being typed. When it is empty, every visible sub-command matches.
  const std::string partial = words.empty() ? std::string() : words.back();
  Command* cmd = &root;
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    if (!words[i].empty() && words[i][0] == '-') continue;
    // A word that names no sub-command leaves `cmd` where it is, so arguments do not stop the
    // walk.
    if (Command* next = cmd->FindChild(words[i])) cmd = next;
  }
  auto matches = [&](const std::string& s) { return s.rfind(partial, 0) == 0; };
  if (!partial.empty() && partial[0] == '-') {
    std::vector<const Flag*> flags;
    for (Flag* f : cmd->Flags().Sorted()) flags.push_back(f);
    for (Flag* f : cmd->PersistentFlags().Sorted()) flags.push_back(f);
    // Ancestors add only their persistent flags, matching what Command::FindFlag accepts.
    for (Command* p = cmd->Parent(); p; p = p->Parent()) {
      for (Flag* f : p->PersistentFlags().Sorted()) flags.push_back(f);
    }
    for (const Flag* f : flags) {
      if (f->Hidden()) continue;
      const std::string name = "--" + f->Name();
      if (matches(name)) out << name << "\n";
    }
    return;
  }
  for (const auto& c : cmd->Commands()) {
    if (c->hidden) continue;
    if (matches(c->Name())) out << c->Name() << "\n";
  }
}

}  // namespace

void AddCompletionCommands(Command& root) {
  auto& group = root.AddCommand("completion", "Generate the autocompletion script for the specified shell");
  group.long_desc = fmt::format(
      "Generate the autocompletion script for {0} for the specified shell.\n"
      "See each sub-command's help for details on how to use the generated script.",
      root.Name());
  auto& bash = group.AddCommand("bash", "Generate the autocompletion script for bash");
  bash.long_desc = fmt::format(
      "Generate the autocompletion script for the bash shell.\n\n"
      "To load completions in your current shell session:\n\n"
      "\tsource <({0} completion bash)\n\n"
      "To load completions for every new session, execute once:\n\n"
      "\t{0} completion bash > /etc/bash_completion.d/{0}\n",
      root.Name());
  bash.args = NoArgs();
  bash.run = [&root](Command& self, const std::vector<std::string>&) -> Status {
    // Doubled braces in the script come out as single ones; only {0}, the name, and {1}, its
    // identifier form, are filled in.
    self.Out() << fmt::format(kBashScript, root.Name(), Identifier(root.Name()));
    return {};
  };

  auto& complete = root.AddCommand("__complete [words...]", "List completion candidates");
  complete.hidden = true;
  // Without this, a half-typed flag such as "--he" would fail as unknown before reaching the
  // action.
  complete.disable_flag_parsing = true;
  complete.run = [&root](Command& self, const std::vector<std::string>& words) -> Status {
    ListCandidates(root, words, self.Out());
    return {};
  };
}

}  // namespace dv::common::cmdline
