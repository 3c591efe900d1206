#include "common/cmdline/command.h"

#include <algorithm>
#include <iostream>
#include <set>

#include <fmt/format.h>

#include "common/text.h"

namespace dv::common::cmdline {

// --- argument rules --------------------------------------------------------------------------

ArgsRule ArbitraryArgs() { return {}; }
ArgsRule NoArgs() { return {ArgsRule::Kind::None, 0, 0}; }
ArgsRule ExactArgs(int n) { return {ArgsRule::Kind::Exact, n, n}; }
ArgsRule MinimumNArgs(int n) { return {ArgsRule::Kind::Minimum, n, 0}; }
ArgsRule MaximumNArgs(int n) { return {ArgsRule::Kind::Maximum, 0, n}; }
ArgsRule RangeArgs(int min, int max) { return {ArgsRule::Kind::Range, min, max}; }

Status ArgsRule::check(const Command& cmd, const std::vector<std::string>& a) const {
  const int n = static_cast<int>(a.size());
  switch (kind) {
    case Kind::Arbitrary: return {};
    case Kind::None:
      if (n > 0) {
        return errorf("unknown command {} for {}", quote(a[0]), quote(cmd.command_path()));
      }
      return {};
    case Kind::Exact:
      if (n != min) return errorf("accepts {} arg(s), received {}", min, n);
      return {};
    case Kind::Minimum:
      if (n < min) return errorf("requires at least {} arg(s), only received {}", min, n);
      return {};
    case Kind::Maximum:
      if (n > max) return errorf("accepts at most {} arg(s), received {}", max, n);
      return {};
    case Kind::Range:
      if (n < min || n > max) {
        return errorf("accepts between {} and {} arg(s), received {}", min, max, n);
      }
      return {};
  }
  return {};
}

// --- the command -----------------------------------------------------------------------------

Command::Command(std::string u, std::string s) : use(std::move(u)), short_desc(std::move(s)) {}
Command::~Command() = default;

std::string Command::name() const {
  auto sp = use.find(' ');
  return sp == std::string::npos ? use : use.substr(0, sp);
}

Command& Command::root() {
  Command* c = this;
  while (c->parent_) c = c->parent_;
  return *c;
}

std::string Command::command_path() const {
  if (parent_) return parent_->command_path() + " " + name();
  return name();
}

Command& Command::add_command(std::unique_ptr<Command> c) {
  c->parent_ = this;
  children_.push_back(std::move(c));
  return *children_.back();
}

Command& Command::add_command(std::string u, std::string s) {
  return add_command(std::make_unique<Command>(std::move(u), std::move(s)));
}

Command* Command::find_child(std::string_view n) const {
  for (const auto& c : children_) {
    if (c->name() == n) return c.get();
    for (const auto& a : c->aliases)
      if (a == n) return c.get();
  }
  return nullptr;
}

Flag* Command::find_flag(std::string_view n) const {
  if (Flag* f = flags_.lookup(n)) return f;
  if (Flag* f = persistent_.lookup(n)) return f;
  return find_inherited_flag(n);
}

Flag* Command::find_inherited_flag(std::string_view n) const {
  for (const Command* p = parent_; p; p = p->parent_) {
    if (Flag* f = p->persistent_.lookup(n)) return f;
  }
  return nullptr;
}

Flag* Command::find_short(char c) const {
  if (Flag* f = flags_.lookup_short(c)) return f;
  if (Flag* f = persistent_.lookup_short(c)) return f;
  for (const Command* p = parent_; p; p = p->parent_) {
    if (Flag* f = p->persistent_.lookup_short(c)) return f;
  }
  return nullptr;
}

void Command::mark_flag_required(std::string_view n) { required_.emplace_back(n); }

std::ostream& Command::out() const {
  if (out_) return *out_;
  return parent_ ? parent_->out() : std::cout;
}

std::ostream& Command::err() const {
  if (err_) return *err_;
  return parent_ ? parent_->err() : std::cerr;
}

void Command::ensure_defaults() {
  if (!defaults_added_) {
    defaults_added_ = true;
    if (!find_flag("help")) {
      const bool short_free = find_short('h') == nullptr;
      flags_.add_bool("help", short_free ? 'h' : 0, false, "help for " + name());
    }
  }
  for (auto& c : children_) c->ensure_defaults();
}

// --- finding the command and parsing its flags -------------------------------------------------

class Parser {
 public:
  // Non-flag words of args, skipping the values of flags that take one.
  static std::vector<std::string> strip_flags(const Command& c,
                                              const std::vector<std::string>& in) {
    std::vector<std::string> words;
    for (std::size_t i = 0; i < in.size(); ++i) {
      const std::string& s = in[i];
      if (s == "--") break;
      const bool has_eq = s.find('=') != std::string::npos;
      bool takes_value = false;
      if (s.rfind("--", 0) == 0 && !has_eq) {
        const Flag* f = c.find_flag(s.substr(2));
        takes_value = !(f && f->is_bool());
      } else if (s.size() == 2 && s[0] == '-' && s[1] != '-') {
        const Flag* f = c.find_short(s[1]);
        takes_value = !(f && f->is_bool());
      }
      if (takes_value) {
        ++i;  // its value
        continue;
      }
      if (!s.empty() && s[0] != '-') words.push_back(s);
    }
    return words;
  }

  static std::vector<std::string> minus_first(const std::vector<std::string>& a,
                                              const std::string& x) {
    std::vector<std::string> out = a;
    auto it = std::find(out.begin(), out.end(), x);
    if (it != out.end()) out.erase(it);
    return out;
  }

  static std::pair<Command*, std::vector<std::string>> find(Command& root,
                                                            std::vector<std::string> args) {
    Command* c = &root;
    for (;;) {
      auto words = strip_flags(*c, args);
      if (words.empty()) break;
      Command* next = c->find_child(words[0]);
      if (!next) break;
      args = minus_first(args, words[0]);
      c = next;
    }
    return {c, args};
  }

  static int levenshtein(std::string_view a, std::string_view b) {
    std::vector<int> prev(b.size() + 1), cur(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) prev[j] = static_cast<int>(j);
    for (std::size_t i = 1; i <= a.size(); ++i) {
      cur[0] = static_cast<int>(i);
      for (std::size_t j = 1; j <= b.size(); ++j) {
        const int cost = a[i - 1] == b[j - 1] ? 0 : 1;
        cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
      }
      std::swap(prev, cur);
    }
    return prev[b.size()];
  }

  static std::string suggestions(const Command& root, const std::string& typed) {
    std::vector<std::string> found;
    const std::string low = to_lower_ascii(typed);
    for (const auto& c : root.commands()) {
      if (c->hidden) continue;
      const std::string name = to_lower_ascii(c->name());
      if (levenshtein(low, name) <= 2 || name.rfind(low, 0) == 0) found.push_back(c->name());
    }
    if (found.empty()) return "";
    std::string s = "\n\nDid you mean this?\n";
    for (const auto& f : found) s += "\t" + f + "\n";
    return s;
  }

  // Sets the flags found in args; returns the positional arguments.
  static Result<std::vector<std::string>> parse_flags(Command& c,
                                                      const std::vector<std::string>& in) {
    std::vector<std::string> positional;
    for (std::size_t i = 0; i < in.size(); ++i) {
      const std::string& s = in[i];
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
        if (name[0] == '-' || name[0] == '=') return errorf("bad flag syntax: {}", s);
        std::optional<std::string> value;
        if (auto eq = name.find('='); eq != std::string::npos) {
          value = name.substr(eq + 1);
          name.resize(eq);
        }
        Flag* f = c.find_flag(name);
        if (!f) return errorf("unknown flag: --{}", name);
        if (!value) {
          if (f->is_bool()) {
            value = "true";
          } else if (i + 1 < in.size()) {
            value = in[++i];
          } else {
            return errorf("flag needs an argument: {}", s);
          }
        }
        DV_TRY(set_flag(*f, *value));
        continue;
      }
      // One or more shorthands: -v, -vx, -n5, -n=5, -n 5.
      std::string shorts = s.substr(1);
      while (!shorts.empty()) {
        const char ch = shorts[0];
        Flag* f = c.find_short(ch);
        if (!f) return errorf("unknown shorthand flag: '{}' in -{}", ch, shorts);
        std::string value;
        std::string rest = shorts.substr(1);
        if (shorts.size() > 2 && shorts[1] == '=') {
          value = shorts.substr(2);
          rest.clear();
        } else if (f->is_bool()) {
          value = "true";
        } else if (shorts.size() > 1) {
          value = shorts.substr(1);
          rest.clear();
        } else if (i + 1 < in.size()) {
          value = in[++i];
        } else {
          return errorf("flag needs an argument: '{}' in -{}", ch, shorts);
        }
        DV_TRY(set_flag(*f, value));
        shorts = rest;
      }
    }
    return positional;
  }

  static Status set_flag(Flag& f, const std::string& value) {
    auto st = f.set(value);
    if (!st.ok()) {
      return errorf("invalid argument {} for {} flag: {}", quote(value),
                    quote(flag_display_name(f)), st.error().message());
    }
    return {};
  }
};

// --- help --------------------------------------------------------------------------------------

namespace {

bool is_available(const Command& c);

bool has_available_children(const Command& c) {
  return std::any_of(c.commands().begin(), c.commands().end(),
                     [](const auto& k) { return is_available(*k); });
}

bool is_available(const Command& c) {
  if (c.hidden || c.name() == "help") return false;
  return c.runnable() || has_available_children(c);
}

std::vector<const Command*> sorted_children(const Command& c) {
  std::vector<const Command*> v;
  for (const auto& k : c.commands()) v.push_back(k.get());
  std::sort(v.begin(), v.end(), [](auto* a, auto* b) { return a->name() < b->name(); });
  return v;
}

std::string trim_right(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t')) s.pop_back();
  return s;
}

}  // namespace

std::string Command::help_text() const {
  std::string out;
  const std::string& top = long_desc.empty() ? short_desc : long_desc;
  if (!top.empty()) out += trim_right(top) + "\n\n";
  if (runnable() || !children_.empty()) out += usage_text();
  return out;
}

std::string Command::usage_text() const {
  std::string out;

  // Local flags: own and own persistent; inherited: ancestors' persistent.
  std::vector<const Flag*> local, inherited;
  for (Flag* f : flags_.sorted()) local.push_back(f);
  for (Flag* f : persistent_.sorted()) local.push_back(f);
  std::set<std::string> seen;
  for (const Command* p = parent_; p; p = p->parent_) {
    for (Flag* f : p->persistent_.sorted()) {
      if (!seen.insert(f->name()).second || flags_.lookup(f->name())) continue;
      inherited.push_back(f);
    }
  }
  auto render = [](const std::vector<const Flag*>& fl) { return trim_right(flag_usages(fl)); };

  const bool avail_children = has_available_children(*this);
  out += "Usage:";
  if (runnable()) {
    std::string line = parent_ ? parent_->command_path() + " " + use : use;
    if ((!local.empty() || !inherited.empty()) && line.find("[flags]") == std::string::npos) {
      line += " [flags]";
    }
    out += "\n  " + line;
  }
  if (avail_children) out += "\n  " + command_path() + " [command]";
  if (!aliases.empty()) {
    out += "\n\nAliases:\n  " + name();
    for (const auto& a : aliases) out += ", " + a;
  }
  if (!example.empty()) out += "\n\nExamples:\n" + example;
  if (avail_children) {
    std::size_t pad = 11;
    for (const auto& k : children_) pad = std::max(pad, k->name().size());
    out += "\n\nAvailable Commands:";
    for (const Command* k : sorted_children(*this)) {
      if (!is_available(*k) && k->name() != "help") continue;
      out += "\n  " + pad_right(k->name(), pad) + " " + k->short_desc;
    }
  }
  if (!local.empty()) out += "\n\nFlags:\n" + render(local);
  if (!inherited.empty()) out += "\n\nGlobal Flags:\n" + render(inherited);
  if (avail_children) {
    out += fmt::format("\n\nUse \"{} [command] --help\" for more information about a command.",
                       command_path());
  }
  out += "\n";
  return out;
}

// --- execution ---------------------------------------------------------------------------------

Status Command::execute(const std::vector<std::string>& argv) {
  Command& r = root();
  if (!r.find_child("help")) {
    auto& h = r.add_command("help [command]", "Help about any command");
    h.is_help_command_ = true;
    h.long_desc = fmt::format(
        "Help provides help for any command in the application.\nSimply type {} help [path to "
        "command] for full details.",
        r.name());
    h.run = [&r](Command& self, const std::vector<std::string>& a) -> Status {
      auto [target, rest] = Parser::find(r, a);
      if (target == &r && !Parser::strip_flags(r, rest).empty()) {
        std::string topics;
        for (const auto& w : a) topics += (topics.empty() ? "`" : " `") + w + "`";
        self.out() << "Unknown help topic [" << topics << "]\n" << r.usage_text();
        return {};
      }
      target->out() << target->help_text();
      return {};
    };
  }
  r.ensure_defaults();

  auto [cmd, rest] = Parser::find(r, argv);
  if (cmd == &r && cmd->args.kind == ArgsRule::Kind::Arbitrary && !cmd->children_.empty()) {
    auto words = Parser::strip_flags(*cmd, rest);
    if (!words.empty()) {
      Error e = errorf("unknown command {} for {}{}", quote(words[0]), quote(r.command_path()),
                       Parser::suggestions(r, words[0]));
      r.err() << "Error: " << e.message() << "\n";
      r.err() << fmt::format("Run '{} --help' for usage.\n", r.command_path());
      return e;
    }
  }

  auto fail = [&, cmd = cmd](const Error& e) -> Status {
    cmd->err() << "Error: " << e.message() << "\n";
    return e;
  };

  Result<std::vector<std::string>> positional =
      cmd->disable_flag_parsing ? Result<std::vector<std::string>>(rest)
                                : Parser::parse_flags(*cmd, rest);
  if (!positional.ok()) return fail(positional.error());
  if (Flag* h = cmd->find_flag("help"); h && h->is_bool() && h->as_bool()) {
    cmd->out() << cmd->help_text();
    return {};
  }
  if (!cmd->runnable()) {
    cmd->out() << cmd->help_text();
    return {};
  }
  // Help, however asked for, only prints: the initialisers are for commands that do work.
  if (!cmd->is_help_command_) {
    for (auto& init : r.initializers_) init();
  }
  if (auto st = cmd->args.check(*cmd, *positional); !st.ok()) return fail(st.error());
  std::vector<std::string> missing;
  for (const auto& n : cmd->required_) {
    const Flag* f = cmd->find_flag(n);
    if (f && !f->changed()) missing.push_back(n);
  }
  std::sort(missing.begin(), missing.end());
  if (!missing.empty()) {
    std::string names;
    for (std::size_t i = 0; i < missing.size(); ++i) {
      names += (i ? "\", \"" : "") + missing[i];
    }
    return fail(errorf("required flag(s) \"{}\" not set", names));
  }
  if (auto st = cmd->run(*cmd, *positional); !st.ok()) return fail(st.error());
  return {};
}

}  // namespace dv::common::cmdline
