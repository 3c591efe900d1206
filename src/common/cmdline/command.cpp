/*
 * Finds, parses for and runs one command in a tree where a node owns its children and points back
 * to its parent. Execute works from the root: Parser::Find walks down by name and drops the
 * matched words, Parser::ParseFlags writes the remaining flags into the Flag objects, and the
 * action gets the positional words. Lookups of flags and output streams climb the parent links, so
 * what is set on a command reaches those below it. Help text is built from the same tree and flag
 * sets that parsing uses.
 */
#include "common/cmdline/command.h"

#include <algorithm>
#include <iostream>
#include <set>

#include <fmt/format.h>

#include "common/text.h"

namespace dv::common::cmdline {

// --- argument rules --------------------------------------------------------------------------

ArgsRule ArbitraryArgs() { return {}; }
ArgsRule NoArgs() { return {ArgsRule::Kind::kNone, 0, 0}; }
ArgsRule ExactArgs(int n) { return {ArgsRule::Kind::kExact, n, n}; }
// Check reads only `min` for this kind, so the 0 in `max` is not a limit.
ArgsRule MinimumNArgs(int n) { return {ArgsRule::Kind::kMinimum, n, 0}; }
ArgsRule MaximumNArgs(int n) { return {ArgsRule::Kind::kMaximum, 0, n}; }
ArgsRule RangeArgs(int min, int max) { return {ArgsRule::Kind::kRange, min, max}; }

Status ArgsRule::Check(const Command& cmd, const std::vector<std::string>& a) const {
  const int n = static_cast<int>(a.size());
  switch (kind) {
    case Kind::kArbitrary: return {};
    case Kind::kNone:
      if (n > 0) {
        // Names the first extra word as an unknown command, so a mistyped sub-command is reported
        // as such and not as a wrong count.
        return Errorf("unknown command {} for {}", Quote(a[0]), Quote(cmd.CommandPath()));
      }
      return {};
    case Kind::kExact:
      if (n != min) return Errorf("accepts {} arg(s), received {}", min, n);
      return {};
    case Kind::kMinimum:
      if (n < min) return Errorf("requires at least {} arg(s), only received {}", min, n);
      return {};
    case Kind::kMaximum:
      if (n > max) return Errorf("accepts at most {} arg(s), received {}", max, n);
      return {};
    case Kind::kRange:
      if (n < min || n > max) {
        return Errorf("accepts between {} and {} arg(s), received {}", min, max, n);
      }
      return {};
  }
  return {};
}

// --- the command -----------------------------------------------------------------------------

Command::Command(std::string u, std::string s) : use(std::move(u)), short_desc(std::move(s)) {}
Command::~Command() = default;

std::string Command::Name() const {
  auto sp = use.find(' ');
  return sp == std::string::npos ? use : use.substr(0, sp);
}

Command& Command::Root() {
  Command* c = this;
  while (c->parent_) c = c->parent_;
  return *c;
}

std::string Command::CommandPath() const {
  if (parent_) return parent_->CommandPath() + " " + Name();
  return Name();
}

Command& Command::AddCommand(std::unique_ptr<Command> c) {
  // Flag lookup, output streams and CommandPath all climb this link. Children are held by pointer,
  // so the returned reference stays valid when children_ grows.
  c->parent_ = this;
  children_.push_back(std::move(c));
  return *children_.back();
}

Command& Command::AddCommand(std::string u, std::string s) {
  return AddCommand(std::make_unique<Command>(std::move(u), std::move(s)));
}

// Children are tried in the order they were added, each by name and then by aliases, so an earlier
// child's alias wins over a later child's name.
Command* Command::FindChild(std::string_view n) const {
  for (const auto& c : children_) {
    if (c->Name() == n) return c.get();
    for (const auto& a : c->aliases)
      if (a == n) return c.get();
  }
  return nullptr;
}

// The first match wins, so a command's own flag hides an ancestor's flag of the same name.
Flag* Command::FindFlag(std::string_view n) const {
  if (Flag* f = flags_.Lookup(n)) return f;
  if (Flag* f = persistent_.Lookup(n)) return f;
  return FindInheritedFlag(n);
}

Flag* Command::FindInheritedFlag(std::string_view n) const {
  for (const Command* p = parent_; p; p = p->parent_) {
    if (Flag* f = p->persistent_.Lookup(n)) return f;
  }
  return nullptr;
}

Flag* Command::FindShort(char c) const {
  if (Flag* f = flags_.LookupShort(c)) return f;
  if (Flag* f = persistent_.LookupShort(c)) return f;
  for (const Command* p = parent_; p; p = p->parent_) {
    if (Flag* f = p->persistent_.LookupShort(c)) return f;
  }
  return nullptr;
}

// Stores only the name, so the flag itself may be defined later; Execute looks it up when it
// checks.
void Command::MarkFlagRequired(std::string_view n) { required_.emplace_back(n); }

// Resolved on each call, so a stream set on a parent after its children were added still reaches
// them.
std::ostream& Command::Out() const {
  if (out_) return *out_;
  return parent_ ? parent_->Out() : std::cout;
}

std::ostream& Command::Err() const {
  if (err_) return *err_;
  return parent_ ? parent_->Err() : std::cerr;
}

void Command::EnsureDefaults() {
  // The mark is kept per command while the descent below runs every time, so commands added
  // between two Execute calls still get their help flag.
  if (!defaults_added_) {
    defaults_added_ = true;
    if (!FindFlag("help")) {
      // 'h' is given up when this command or an ancestor's persistent flags already use it; the
      // long --help remains.
      const bool short_free = FindShort('h') == nullptr;
      flags_.AddBool("help", short_free ? 'h' : 0, false, "help for " + Name());
    }
  }
  for (auto& c : children_) c->EnsureDefaults();
}

// --- finding the command and parsing its flags -------------------------------------------------

class Parser {
 public:
  // Non-flag words of args, skipping the values of flags that take one.
  static std::vector<std::string> StripFlags(const Command& c,
                                              const std::vector<std::string>& in) {
    std::vector<std::string> words;
    for (std::size_t i = 0; i < in.size(); ++i) {
      const std::string& s = in[i];
      if (s == "--") break;
      // In "--x=a" the value is part of the same word, so the next word must not be skipped.
      const bool has_eq = s.find('=') != std::string::npos;
      bool takes_value = false;
      if (s.rfind("--", 0) == 0 && !has_eq) {
        const Flag* f = c.FindFlag(s.substr(2));
        // A flag not known at this level is assumed to take a value: in "--x a b" with x unknown,
        // "a" is skipped and "b" becomes the first word.
        takes_value = !(f && f->IsBool());
      } else if (s.size() == 2 && s[0] == '-' && s[1] != '-') {
        const Flag* f = c.FindShort(s[1]);
        takes_value = !(f && f->IsBool());
      }
      if (takes_value) {
        ++i;  // its value
        continue;
      }
      if (!s.empty() && s[0] != '-') words.push_back(s);
    }
    return words;
  }

  static std::vector<std::string> MinusFirst(const std::vector<std::string>& a,
                                              const std::string& x) {
    std::vector<std::string> out = a;
    auto it = std::find(out.begin(), out.end(), x);
    if (it != out.end()) out.erase(it);
    return out;
  }

  static std::pair<Command*, std::vector<std::string>> Find(Command& root,
                                                            std::vector<std::string> args) {
    Command* c = &root;
    for (;;) {
      // Worked out afresh at each level, because the command just reached may know more flags,
      // which changes which words count as values.
      auto words = StripFlags(*c, args);
      if (words.empty()) break;
      Command* next = c->FindChild(words[0]);
      if (!next) break;
      // Only the command word goes; flags stay for ParseFlags even when typed before it. With a
      // boolean -v, {"-v", "sync", "x"} becomes {"-v", "x"}.
      args = MinusFirst(args, words[0]);
      c = next;
    }
    return {c, args};
  }

  static int Levenshtein(std::string_view a, std::string_view b) {
    // Edit distance kept in two rows: prev[j] is the cost of turning the part of `a` handled so
    // far into the first j characters of `b`. "snc" to "sync" gives 1, one insertion.
    std::vector<int> prev(b.size() + 1), cur(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) prev[j] = static_cast<int>(j);
    for (std::size_t i = 1; i <= a.size(); ++i) {
      cur[0] = static_cast<int>(i);
      for (std::size_t j = 1; j <= b.size(); ++j) {
        const int cost = a[i - 1] == b[j - 1] ? 0 : 1;
        cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
      }
      // The finished row becomes `prev`, so the result is read from there. For an empty `a` the
      // loop never runs and prev still holds the starting row, giving b.size().
      std::swap(prev, cur);
    }
    return prev[b.size()];
  }

  static std::string Suggestions(const Command& root, const std::string& typed) {
    std::vector<std::string> found;
    const std::string low = ToLowerAscii(typed);
    for (const auto& c : root.Commands()) {
      if (c->hidden) continue;
      const std::string name = ToLowerAscii(c->Name());
      // The prefix test catches abbreviations that are too far off by distance: "ver" is 4 edits
      // from "version" but is still suggested.
      if (Levenshtein(low, name) <= 2 || name.rfind(low, 0) == 0) found.push_back(c->Name());
    }
    if (found.empty()) return "";
    std::string s = "\n\nDid you mean this?\n";
    for (const auto& f : found) s += "\t" + f + "\n";
    return s;
  }

  // Sets the flags found in args; returns the positional arguments.
  static Result<std::vector<std::string>> ParseFlags(Command& c,
                                                      const std::vector<std::string>& in) {
    // A failure returns at once, and the flags handled before it keep the values they were given.
    std::vector<std::string> positional;
    for (std::size_t i = 0; i < in.size(); ++i) {
      const std::string& s = in[i];
      // A lone "-" and an empty word are arguments, not flags. This test also guarantees that s[1]
      // exists below.
      if (s.size() < 2 || s[0] != '-') {
        positional.push_back(s);
        continue;
      }
      if (s[1] == '-') {
        if (s.size() == 2) {  // "--": the rest are arguments
          positional.insert(positional.end(), in.begin() + static_cast<long>(i) + 1, in.end());
          break;
        }
        std::string name = s.substr(2);
        if (name[0] == '-' || name[0] == '=') return Errorf("bad flag syntax: {}", s);
        std::optional<std::string> value;
        // Splits at the first '=': "--a=b=c" sets a to "b=c". "--a=" gives an empty value, which
        // still counts as given, so no further word is taken.
        if (auto eq = name.find('='); eq != std::string::npos) {
          value = name.substr(eq + 1);
          name.resize(eq);
        }
        Flag* f = c.FindFlag(name);
        if (!f) return Errorf("unknown flag: --{}", name);
        if (!value) {
          // A boolean flag never takes the next word: in "--x false" x becomes true and "false" is
          // an argument, while "--x=false" turns it off.
          if (f->IsBool()) {
            value = "true";
          } else if (i + 1 < in.size()) {
            value = in[++i];
          } else {
            return Errorf("flag needs an argument: {}", s);
          }
        }
        DV_TRY(SetFlag(*f, *value));
        continue;
      }
      // One or more shorthands: -v, -vx, -n5, -n=5, -n 5.
      std::string shorts = s.substr(1);
      // Takes one letter per round. For "-vn5" with v boolean and n not, the first round sets v to
      // "true" and leaves "n5"; the second sets n to "5" and ends the loop.
      while (!shorts.empty()) {
        const char ch = shorts[0];
        Flag* f = c.FindShort(ch);
        if (!f) return Errorf("unknown shorthand flag: '{}' in -{}", ch, shorts);
        std::string value;
        std::string rest = shorts.substr(1);
        // Comes before the boolean test so that "-v=false" can switch a boolean off.
        if (shorts.size() > 2 && shorts[1] == '=') {
          value = shorts.substr(2);
          rest.clear();
        } else if (f->IsBool()) {
          value = "true";
        } else if (shorts.size() > 1) {
          value = shorts.substr(1);
          rest.clear();
        } else if (i + 1 < in.size()) {
          // Advancing i uses up the next word, so the outer loop does not see it again as an
          // argument.
          value = in[++i];
        } else {
          return Errorf("flag needs an argument: '{}' in -{}", ch, shorts);
        }
        DV_TRY(SetFlag(*f, value));
        shorts = rest;
      }
    }
    return positional;
  }

  static Status SetFlag(Flag& f, const std::string& value) {
    auto st = f.Set(value);
    if (!st.ok()) {
      return Errorf("invalid argument {} for {} flag: {}", Quote(value),
                    Quote(FlagDisplayName(f)), st.error().Message());
    }
    return {};
  }
};

// --- help --------------------------------------------------------------------------------------

namespace {

// Declared ahead because it and HasAvailableChildren call each other down the tree: a group counts
// only if something runnable and visible lies below it.
bool IsAvailable(const Command& c);

bool HasAvailableChildren(const Command& c) {
  return std::any_of(c.Commands().begin(), c.Commands().end(),
                     [](const auto& k) { return IsAvailable(*k); });
}

bool IsAvailable(const Command& c) {
  // `help` does not count, so a command with no other visible children shows no command list.
  // UsageText adds it by name once there is a list.
  if (c.hidden || c.Name() == "help") return false;
  return c.Runnable() || HasAvailableChildren(c);
}

std::vector<const Command*> SortedChildren(const Command& c) {
  // Sorts a list of pointers, leaving children_ in the order that FindChild depends on.
  std::vector<const Command*> v;
  for (const auto& k : c.Commands()) v.push_back(k.get());
  std::sort(v.begin(), v.end(), [](auto* a, auto* b) { return a->Name() < b->Name(); });
  return v;
}

std::string TrimRight(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t')) s.pop_back();
  return s;
}

}  // namespace

std::string Command::HelpText() const {
  std::string out;
  const std::string& top = long_desc.empty() ? short_desc : long_desc;
  if (!top.empty()) out += TrimRight(top) + "\n\n";
  if (Runnable() || !children_.empty()) out += UsageText();
  return out;
}

std::string Command::UsageText() const {
  std::string out;

  // Local flags: own and own persistent; inherited: ancestors' persistent.
  std::vector<const Flag*> local, inherited;
  for (Flag* f : flags_.Sorted()) local.push_back(f);
  for (Flag* f : persistent_.Sorted()) local.push_back(f);
  std::set<std::string> seen;
  for (const Command* p = parent_; p; p = p->parent_) {
    for (Flag* f : p->persistent_.Sorted()) {
      // Walking upwards, the nearest ancestor's flag claims the name and later ones are dropped,
      // as in FindInheritedFlag. A name in flags_ hides the inherited flag too.
      if (!seen.insert(f->Name()).second || flags_.Lookup(f->Name())) continue;
      inherited.push_back(f);
    }
  }
  // Trailing whitespace is cut because each section brings its own leading blank line.
  auto render = [](const std::vector<const Flag*>& fl) { return TrimRight(FlagUsages(fl)); };

  const bool avail_children = HasAvailableChildren(*this);
  out += "Usage:";
  if (Runnable()) {
    std::string line = parent_ ? parent_->CommandPath() + " " + use : use;
    // A `use` text that already places "[flags]" itself is not given a second one.
    if ((!local.empty() || !inherited.empty()) && line.find("[flags]") == std::string::npos) {
      line += " [flags]";
    }
    out += "\n  " + line;
  }
  if (avail_children) out += "\n  " + CommandPath() + " [command]";
  if (!aliases.empty()) {
    out += "\n\nAliases:\n  " + Name();
    for (const auto& a : aliases) out += ", " + a;
  }
  if (!example.empty()) out += "\n\nExamples:\n" + example;
  if (avail_children) {
    // Names fill at least 11 columns, and longer ones widen the column for the whole list.
    std::size_t pad = 11;
    for (const auto& k : children_) pad = std::max(pad, k->Name().size());
    out += "\n\nAvailable Commands:";
    for (const Command* k : SortedChildren(*this)) {
      if (!IsAvailable(*k) && k->Name() != "help") continue;
      out += "\n  " + PadRight(k->Name(), pad) + " " + k->short_desc;
    }
  }
  if (!local.empty()) out += "\n\nFlags:\n" + render(local);
  if (!inherited.empty()) out += "\n\nGlobal Flags:\n" + render(inherited);
  if (avail_children) {
    out += fmt::format("\n\nUse \"{} [command] --help\" for more information about a command.",
                       CommandPath());
  }
  out += "\n";
  return out;
}

// --- execution ---------------------------------------------------------------------------------

Status Command::Execute(const std::vector<std::string>& argv) {
  Command& r = Root();
  // Later calls find the command added by the first one, so it is created once per tree.
  if (!r.FindChild("help")) {
    auto& h = r.AddCommand("help [command]", "Help about any command");
    h.is_help_command_ = true;
    h.long_desc = fmt::format(
        "Help provides help for any command in the application.\nSimply type {} help [path to "
        "command] for full details.",
        r.Name());
    // Holding the root by reference works because the root owns this command and so outlives the
    // action.
    h.run = [&r](Command& self, const std::vector<std::string>& a) -> Status {
      auto [target, rest] = Parser::Find(r, a);
      // Leftover words matter only when nothing matched. Below the root, the deepest command found
      // prints its help and further words are ignored.
      if (target == &r && !Parser::StripFlags(r, rest).empty()) {
        std::string topics;
        for (const auto& w : a) topics += (topics.empty() ? "`" : " `") + w + "`";
        self.Out() << "Unknown help topic [" << topics << "]\n" << r.UsageText();
        return {};
      }
      target->Out() << target->HelpText();
      return {};
    };
  }
  // Has to follow the creation of `help`, so that it gets a --help flag too, and precede parsing,
  // which would otherwise reject --help as unknown.
  r.EnsureDefaults();

  auto [cmd, rest] = Parser::Find(r, argv);
  // Applies only to a root that keeps the default argument rule; with another rule, the words are
  // left to ArgsRule::Check.
  if (cmd == &r && cmd->args.kind == ArgsRule::Kind::kArbitrary && !cmd->children_.empty()) {
    auto words = Parser::StripFlags(*cmd, rest);
    if (!words.empty()) {
      Error e = Errorf("unknown command {} for {}{}", Quote(words[0]), Quote(r.CommandPath()),
                       Parser::Suggestions(r, words[0]));
      r.Err() << "Error: " << e.Message() << "\n";
      r.Err() << fmt::format("Run '{} --help' for usage.\n", r.CommandPath());
      return e;
    }
  }

  // `cmd` is a structured binding, which C++17 does not let a lambda capture by name alone, hence
  // the copy in the capture list.
  auto fail = [&, cmd = cmd](const Error& e) -> Status {
    cmd->Err() << "Error: " << e.Message() << "\n";
    return e;
  };

  // With parsing disabled, the words go to the action as typed, dashes included, and no flag is
  // set from them.
  Result<std::vector<std::string>> positional =
      cmd->disable_flag_parsing ? Result<std::vector<std::string>>(rest)
                                : Parser::ParseFlags(*cmd, rest);
  if (!positional.ok()) return fail(positional.error());
  // Tested before the argument and required-flag checks, so help can be asked for on an incomplete
  // command line.
  if (Flag* h = cmd->FindFlag("help"); h && h->IsBool() && h->AsBool()) {
    cmd->Out() << cmd->HelpText();
    return {};
  }
  if (!cmd->Runnable()) {
    cmd->Out() << cmd->HelpText();
    return {};
  }
  // Help, however asked for, only prints: the initialisers are for commands that do work.
  if (!cmd->is_help_command_) {
    for (auto& init : r.initializers_) init();
  }
  if (auto st = cmd->args.Check(*cmd, *positional); !st.ok()) return fail(st.error());
  std::vector<std::string> missing;
  for (const auto& n : cmd->required_) {
    const Flag* f = cmd->FindFlag(n);
    // Being given on the command line is what counts, not the value; a default does not satisfy
    // the requirement.
    if (f && !f->Changed()) missing.push_back(n);
  }
  std::sort(missing.begin(), missing.end());
  if (!missing.empty()) {
    std::string names;
    for (std::size_t i = 0; i < missing.size(); ++i) {
      // The outer quotes come from the message below: "a" and "b" are joined as a", "b and print
      // as "a", "b".
      names += (i ? "\", \"" : "") + missing[i];
    }
    return fail(Errorf("required flag(s) \"{}\" not set", names));
  }
  if (auto st = cmd->run(*cmd, *positional); !st.ok()) return fail(st.error());
  return {};
}

}  // namespace dv::common::cmdline
