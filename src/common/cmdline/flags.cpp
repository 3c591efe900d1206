#include "common/cmdline/flags.h"

#include <algorithm>

#include <fmt/format.h>

#include "common/parse.h"
#include "common/text.h"

namespace dv::common::cmdline {
namespace {

// Splits a list value as a one-line CSV record: commas separate, double quotes group.
Result<std::vector<std::string>> split_csv(std::string_view s) {
  std::vector<std::string> out;
  if (s.empty()) return out;
  std::string cur;
  bool quoted = false;
  bool was_quoted = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (quoted) {
      if (c == '"') {
        if (i + 1 < s.size() && s[i + 1] == '"') {
          cur.push_back('"');
          ++i;
        } else {
          quoted = false;
        }
      } else {
        cur.push_back(c);
      }
    } else if (c == '"' && cur.empty() && !was_quoted) {
      quoted = true;
      was_quoted = true;
    } else if (c == ',') {
      out.push_back(std::move(cur));
      cur.clear();
      was_quoted = false;
    } else {
      cur.push_back(c);
    }
  }
  if (quoted) return make_error("extraneous or missing \" in quoted-field", ErrorKind::Validation);
  out.push_back(std::move(cur));
  return out;
}

std::string join_list(const std::vector<std::string>& v) {
  std::string s = "[";
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) s += ',';
    s += v[i];
  }
  return s + "]";
}

}  // namespace

Flag::Flag(std::string name, char shorthand, std::string usage, FlagType type, Target target)
    : name_(std::move(name)),
      shorthand_(shorthand),
      usage_(std::move(usage)),
      type_(type),
      target_(target) {}

std::int64_t Flag::as_int() const {
  if (auto p = std::get_if<int*>(&target_)) return **p;
  return *std::get<std::int64_t*>(target_);
}

Status Flag::set(std::string_view text) {
  switch (type_) {
    case FlagType::Bool: {
      DV_ASSIGN(bool b, parse_bool(text));
      *std::get<bool*>(target_) = b;
      break;
    }
    case FlagType::String:
      *std::get<std::string*>(target_) = std::string(text);
      break;
    case FlagType::Int: {
      DV_ASSIGN(std::int64_t v, parse_int_auto(text));
      if (v < INT32_MIN || v > INT32_MAX) {
        return errorf(ErrorKind::Validation, "strconv.ParseInt: parsing {}: value out of range",
                      quote(text));
      }
      *std::get<int*>(target_) = static_cast<int>(v);
      break;
    }
    case FlagType::Int64: {
      DV_ASSIGN(std::int64_t v, parse_int_auto(text));
      *std::get<std::int64_t*>(target_) = v;
      break;
    }
    case FlagType::Float64: {
      DV_ASSIGN(double v, parse_float(text));
      *std::get<double*>(target_) = v;
      break;
    }
    case FlagType::Duration: {
      DV_ASSIGN(Duration d, parse_duration(text));
      *std::get<Duration*>(target_) = d;
      break;
    }
    case FlagType::StringSlice: {
      DV_ASSIGN(auto items, split_csv(text));
      auto* v = std::get<std::vector<std::string>*>(target_);
      if (!changed_) {
        *v = std::move(items);
      } else {
        v->insert(v->end(), items.begin(), items.end());
      }
      break;
    }
  }
  changed_ = true;
  return {};
}

std::string Flag::value_text() const {
  switch (type_) {
    case FlagType::Bool: return as_bool() ? "true" : "false";
    case FlagType::String: return as_string();
    case FlagType::Int:
    case FlagType::Int64: return std::to_string(as_int());
    case FlagType::Float64: return format_float(as_float());
    case FlagType::Duration: return format_duration(as_duration());
    case FlagType::StringSlice: return join_list(as_strings());
  }
  return "";
}

std::string_view Flag::type_name() const {
  switch (type_) {
    case FlagType::Bool: return "";
    case FlagType::String: return "string";
    case FlagType::Int: return "int";
    case FlagType::Int64: return "int64";
    case FlagType::Float64: return "float";
    case FlagType::Duration: return "duration";
    case FlagType::StringSlice: return "strings";
  }
  return "";
}

bool Flag::default_is_zero() const {
  switch (type_) {
    case FlagType::Bool: return default_text_ == "false";
    case FlagType::String: return default_text_.empty();
    case FlagType::Int:
    case FlagType::Int64:
    case FlagType::Float64: return default_text_ == "0";
    case FlagType::Duration: return default_text_ == "0s";
    case FlagType::StringSlice: return default_text_ == "[]";
  }
  return true;
}

std::string flag_display_name(const Flag& f) {
  if (f.shorthand()) return fmt::format("-{}, --{}", f.shorthand(), f.name());
  return "--" + f.name();
}

Flag& FlagSet::add(std::unique_ptr<Flag> f) {
  f->default_text_ = f->value_text();
  flags_.push_back(std::move(f));
  return *flags_.back();
}

template <typename T>
static T* storage_for(std::shared_ptr<void>& owned, T* target) {
  if (target) return target;
  auto p = std::make_shared<T>();
  owned = p;
  return p.get();
}

Flag& FlagSet::add_bool(std::string name, char sh, bool def, std::string usage, bool* t) {
  std::shared_ptr<void> owned;
  t = storage_for(owned, t);
  *t = def;
  auto f = std::make_unique<Flag>(std::move(name), sh, std::move(usage), FlagType::Bool, t);
  f->owned_ = owned;
  return add(std::move(f));
}

Flag& FlagSet::add_string(std::string name, char sh, std::string def, std::string usage,
                          std::string* t) {
  std::shared_ptr<void> owned;
  t = storage_for(owned, t);
  *t = std::move(def);
  auto f = std::make_unique<Flag>(std::move(name), sh, std::move(usage), FlagType::String, t);
  f->owned_ = owned;
  return add(std::move(f));
}

Flag& FlagSet::add_int(std::string name, char sh, int def, std::string usage, int* t) {
  std::shared_ptr<void> owned;
  t = storage_for(owned, t);
  *t = def;
  auto f = std::make_unique<Flag>(std::move(name), sh, std::move(usage), FlagType::Int, t);
  f->owned_ = owned;
  return add(std::move(f));
}

Flag& FlagSet::add_int64(std::string name, char sh, std::int64_t def, std::string usage,
                         std::int64_t* t) {
  std::shared_ptr<void> owned;
  t = storage_for(owned, t);
  *t = def;
  auto f = std::make_unique<Flag>(std::move(name), sh, std::move(usage), FlagType::Int64, t);
  f->owned_ = owned;
  return add(std::move(f));
}

Flag& FlagSet::add_float64(std::string name, char sh, double def, std::string usage, double* t) {
  std::shared_ptr<void> owned;
  t = storage_for(owned, t);
  *t = def;
  auto f = std::make_unique<Flag>(std::move(name), sh, std::move(usage), FlagType::Float64, t);
  f->owned_ = owned;
  return add(std::move(f));
}

Flag& FlagSet::add_duration(std::string name, char sh, Duration def, std::string usage,
                            Duration* t) {
  std::shared_ptr<void> owned;
  t = storage_for(owned, t);
  *t = def;
  auto f = std::make_unique<Flag>(std::move(name), sh, std::move(usage), FlagType::Duration, t);
  f->owned_ = owned;
  return add(std::move(f));
}

Flag& FlagSet::add_strings(std::string name, char sh, std::vector<std::string> def,
                           std::string usage, std::vector<std::string>* t) {
  std::shared_ptr<void> owned;
  t = storage_for(owned, t);
  *t = std::move(def);
  auto f =
      std::make_unique<Flag>(std::move(name), sh, std::move(usage), FlagType::StringSlice, t);
  f->owned_ = owned;
  return add(std::move(f));
}

Flag* FlagSet::lookup(std::string_view name) const {
  for (const auto& f : flags_)
    if (f->name() == name) return f.get();
  return nullptr;
}

Flag* FlagSet::lookup_short(char c) const {
  for (const auto& f : flags_)
    if (f->shorthand() == c) return f.get();
  return nullptr;
}

std::vector<Flag*> FlagSet::sorted() const {
  std::vector<Flag*> out;
  for (const auto& f : flags_) out.push_back(f.get());
  std::sort(out.begin(), out.end(), [](Flag* a, Flag* b) { return a->name() < b->name(); });
  return out;
}

bool FlagSet::has_visible() const {
  return std::any_of(flags_.begin(), flags_.end(), [](const auto& f) { return !f->hidden(); });
}

std::string FlagSet::usages() const {
  std::vector<const Flag*> v;
  for (const auto& f : flags_) v.push_back(f.get());
  return flag_usages(std::move(v));
}

std::string flag_usages(std::vector<const Flag*> flags) {
  std::sort(flags.begin(), flags.end(), [](auto* a, auto* b) { return a->name() < b->name(); });
  struct Line {
    std::string left, usage;
  };
  std::vector<Line> lines;
  std::size_t width = 0;
  for (const Flag* f : flags) {
    if (f->hidden()) continue;
    std::string left = f->shorthand() ? fmt::format("  -{}, --{}", f->shorthand(), f->name())
                                      : fmt::format("      --{}", f->name());
    if (!f->type_name().empty()) left += fmt::format(" {}", f->type_name());
    std::string usage = f->usage();
    if (!f->default_is_zero()) {
      usage += f->type() == FlagType::String
                   ? fmt::format(" (default {})", quote(f->default_text()))
                   : fmt::format(" (default {})", f->default_text());
    }
    width = std::max(width, char_count(left));
    lines.push_back({std::move(left), std::move(usage)});
  }
  std::string out;
  for (const auto& l : lines) out += pad_right(l.left, width) + "   " + l.usage + "\n";
  return out;
}

}  // namespace dv::common::cmdline
