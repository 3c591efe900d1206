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

std::string identifier(std::string s) {
  for (char& c : s)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return s;
}

void list_candidates(Command& root, const std::vector<std::string>& words, std::ostream& out) {
  const std::string partial = words.empty() ? std::string() : words.back();
  Command* cmd = &root;
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    if (!words[i].empty() && words[i][0] == '-') continue;
    if (Command* next = cmd->find_child(words[i])) cmd = next;
  }
  auto matches = [&](const std::string& s) { return s.rfind(partial, 0) == 0; };
  if (!partial.empty() && partial[0] == '-') {
    std::vector<const Flag*> flags;
    for (Flag* f : cmd->flags().sorted()) flags.push_back(f);
    for (Flag* f : cmd->persistent_flags().sorted()) flags.push_back(f);
    for (Command* p = cmd->parent(); p; p = p->parent()) {
      for (Flag* f : p->persistent_flags().sorted()) flags.push_back(f);
    }
    for (const Flag* f : flags) {
      if (f->hidden()) continue;
      const std::string name = "--" + f->name();
      if (matches(name)) out << name << "\n";
    }
    return;
  }
  for (const auto& c : cmd->commands()) {
    if (c->hidden) continue;
    if (matches(c->name())) out << c->name() << "\n";
  }
}

}  // namespace

void add_completion_commands(Command& root) {
  auto& group = root.add_command("completion", "Generate the autocompletion script for the specified shell");
  group.long_desc = fmt::format(
      "Generate the autocompletion script for {0} for the specified shell.\n"
      "See each sub-command's help for details on how to use the generated script.",
      root.name());
  auto& bash = group.add_command("bash", "Generate the autocompletion script for bash");
  bash.long_desc = fmt::format(
      "Generate the autocompletion script for the bash shell.\n\n"
      "To load completions in your current shell session:\n\n"
      "\tsource <({0} completion bash)\n\n"
      "To load completions for every new session, execute once:\n\n"
      "\t{0} completion bash > /etc/bash_completion.d/{0}\n",
      root.name());
  bash.args = NoArgs();
  bash.run = [&root](Command& self, const std::vector<std::string>&) -> Status {
    self.out() << fmt::format(kBashScript, root.name(), identifier(root.name()));
    return {};
  };

  auto& complete = root.add_command("__complete [words...]", "List completion candidates");
  complete.hidden = true;
  complete.disable_flag_parsing = true;
  complete.run = [&root](Command& self, const std::vector<std::string>& words) -> Status {
    list_candidates(root, words, self.out());
    return {};
  };
}

}  // namespace dv::common::cmdline
