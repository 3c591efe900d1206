/*
 * Implements typed command-line flags, from registration through parsing to the help text. An Add
 * function picks the storage, writes the default into it and builds a Flag holding a typed pointer
 * to it; the set then records that default as text. Set later parses into the same storage, so
 * code reading a bound variable sees the new value without asking the flag. Help relies on the
 * recorded text, so it keeps showing the default after values have been set. The set owns its
 * flags, while bound variables belong to the caller and must outlive them.
 */
#include "common/cmdline/flags.h"

#include <algorithm>

#include <fmt/format.h>

#include "common/parse.h"
#include "common/text.h"

namespace dv::common::cmdline {
namespace {

// Splits a list value as a one-line CSV record: commas separate, double quotes group.
Result<std::vector<std::string>> SplitCsv(std::string_view s) {
  // Empty text gives an empty list, not a list with one empty item, while a,"b,c" gives the two
  // items a and b,c.
  std::vector<std::string> out;
  if (s.empty()) return out;
  std::string cur;
  bool quoted = false;
  bool was_quoted = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (quoted) {
      if (c == '"') {
        // Inside quotes a doubled quote stands for one literal quote, so "a""b" becomes a"b; the
        // extra increment skips the second of the pair.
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
      // A quote opens a group only at the start of a field; later in a field it is ordinary text,
      // so a"b keeps its quote.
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
  if (quoted) return MakeError("extraneous or missing \" in quoted-field", ErrorKind::kValidation);
  // The last field has no comma behind it and is stored here, which is why "a," yields two items,
  // the second empty.
  out.push_back(std::move(cur));
  return out;
}

// For display only: items are not quoted, so the single item "a,b" and the two items a and b both
// print as [a,b].
std::string JoinList(const std::vector<std::string>& v) {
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

std::int64_t Flag::AsInt() const {
  // Both integer widths are read through here, the narrower one widened. For a target of another
  // type std::get throws std::bad_variant_access.
  if (auto p = std::get_if<int*>(&target_)) return **p;
  return *std::get<std::int64_t*>(target_);
}

// Parses by the flag's type and writes through the bound pointer. The target is written only from
// a parsed value, and the flag counts as changed only when the end is reached.
Status Flag::Set(std::string_view text) {
  switch (type_) {
    case FlagType::kBool: {
      DV_ASSIGN(bool b, ParseBool(text));
      *std::get<bool*>(target_) = b;
      break;
    }
    case FlagType::kString:
      *std::get<std::string*>(target_) = std::string(text);
      break;
    case FlagType::kInt: {
      DV_ASSIGN(std::int64_t v, ParseIntAuto(text));
      // Checked while the value is still 64 bits wide, because the cast below would lose high
      // bits: 2147483647 is stored, 2147483648 is refused.
      if (v < INT32_MIN || v > INT32_MAX) {
        return Errorf(ErrorKind::kValidation, "strconv.ParseInt: parsing {}: value out of range",
                      Quote(text));
      }
      *std::get<int*>(target_) = static_cast<int>(v);
      break;
    }
    case FlagType::kInt64: {
      DV_ASSIGN(std::int64_t v, ParseIntAuto(text));
      *std::get<std::int64_t*>(target_) = v;
      break;
    }
    case FlagType::kFloat64: {
      DV_ASSIGN(double v, ParseFloat(text));
      *std::get<double*>(target_) = v;
      break;
    }
    case FlagType::kDuration: {
      DV_ASSIGN(Duration d, ParseDuration(text));
      *std::get<Duration*>(target_) = d;
      break;
    }
    case FlagType::kStringSlice: {
      DV_ASSIGN(auto items, SplitCsv(text));
      auto* v = std::get<std::vector<std::string>*>(target_);
      // With the default [x], a first "a,b" gives [a,b] and a following "c" gives [a,b,c]. An
      // empty first value therefore clears the default.
      if (!changed_) {
        *v = std::move(items);
      } else {
        v->insert(v->end(), items.begin(), items.end());
      }
      break;
    }
  }
  // Set even when the given value equals the default, so Changed() tells that a value was given,
  // not that it differs.
  changed_ = true;
  return {};
}

std::string Flag::ValueText() const {
  switch (type_) {
    case FlagType::kBool: return AsBool() ? "true" : "false";
    case FlagType::kString: return AsString();
    case FlagType::kInt:
    case FlagType::kInt64: return std::to_string(AsInt());
    case FlagType::kFloat64: return FormatFloat(AsFloat());
    case FlagType::kDuration: return FormatDuration(AsDuration());
    case FlagType::kStringSlice: return JoinList(AsStrings());
  }
  return "";
}

std::string_view Flag::TypeName() const {
  switch (type_) {
    // The empty name makes FlagUsages leave out the value placeholder.
    case FlagType::kBool: return "";
    case FlagType::kString: return "string";
    case FlagType::kInt: return "int";
    case FlagType::kInt64: return "int64";
    case FlagType::kFloat64: return "float";
    case FlagType::kDuration: return "duration";
    case FlagType::kStringSlice: return "strings";
  }
  return "";
}

// Compares the text recorded at registration, not the live value. The literals must match what
// ValueText produces for a zero value, or help starts printing such defaults.
bool Flag::DefaultIsZero() const {
  switch (type_) {
    case FlagType::kBool: return default_text_ == "false";
    case FlagType::kString: return default_text_.empty();
    case FlagType::kInt:
    case FlagType::kInt64:
    case FlagType::kFloat64: return default_text_ == "0";
    case FlagType::kDuration: return default_text_ == "0s";
    case FlagType::kStringSlice: return default_text_ == "[]";
  }
  return true;
}

std::string FlagDisplayName(const Flag& f) {
  // A shorthand of 0 means the flag has none.
  if (f.Shorthand()) return fmt::format("-{}, --{}", f.Shorthand(), f.Name());
  return "--" + f.Name();
}

// Reads the default back from the target, so the caller must have stored it first. The returned
// reference survives later additions, since the vector holds pointers and the flags themselves do
// not move.
Flag& FlagSet::Add(std::unique_ptr<Flag> f) {
  f->default_text_ = f->ValueText();
  flags_.push_back(std::move(f));
  return *flags_.back();
}

template <typename T>
static T* StorageFor(std::shared_ptr<void>& owned, T* target) {
  // With a null target, a value is allocated and kept alive through owned; shared_ptr<void> still
  // remembers how to destroy the real type.
  if (target) return target;
  auto p = std::make_shared<T>();
  owned = p;
  return p.get();
}

// The typed variants follow the same steps: choose storage, write the default, build the flag,
// hand over ownership, register.
Flag& FlagSet::AddBool(std::string name, char sh, bool def, std::string usage, bool* t) {
  std::shared_ptr<void> owned;
  t = StorageFor(owned, t);
  *t = def;
  auto f = std::make_unique<Flag>(std::move(name), sh, std::move(usage), FlagType::kBool, t);
  // Without this the allocated value would die with the local owned and leave the flag's pointer
  // dangling. It stays null when the caller supplied the variable.
  f->owned_ = owned;
  return Add(std::move(f));
}

Flag& FlagSet::AddString(std::string name, char sh, std::string def, std::string usage,
                          std::string* t) {
  std::shared_ptr<void> owned;
  t = StorageFor(owned, t);
  *t = std::move(def);
  auto f = std::make_unique<Flag>(std::move(name), sh, std::move(usage), FlagType::kString, t);
  f->owned_ = owned;
  return Add(std::move(f));
}

Flag& FlagSet::AddInt(std::string name, char sh, int def, std::string usage, int* t) {
  std::shared_ptr<void> owned;
  t = StorageFor(owned, t);
  *t = def;
  auto f = std::make_unique<Flag>(std::move(name), sh, std::move(usage), FlagType::kInt, t);
  f->owned_ = owned;
  return Add(std::move(f));
}

Flag& FlagSet::AddInt64(std::string name, char sh, std::int64_t def, std::string usage,
                         std::int64_t* t) {
  std::shared_ptr<void> owned;
  t = StorageFor(owned, t);
  *t = def;
  auto f = std::make_unique<Flag>(std::move(name), sh, std::move(usage), FlagType::kInt64, t);
  f->owned_ = owned;
  return Add(std::move(f));
}

Flag& FlagSet::AddFloat64(std::string name, char sh, double def, std::string usage, double* t) {
  std::shared_ptr<void> owned;
  t = StorageFor(owned, t);
  *t = def;
  auto f = std::make_unique<Flag>(std::move(name), sh, std::move(usage), FlagType::kFloat64, t);
  f->owned_ = owned;
  return Add(std::move(f));
}

Flag& FlagSet::AddDuration(std::string name, char sh, Duration def, std::string usage,
                            Duration* t) {
  std::shared_ptr<void> owned;
  t = StorageFor(owned, t);
  *t = def;
  auto f = std::make_unique<Flag>(std::move(name), sh, std::move(usage), FlagType::kDuration, t);
  f->owned_ = owned;
  return Add(std::move(f));
}

Flag& FlagSet::AddStrings(std::string name, char sh, std::vector<std::string> def,
                           std::string usage, std::vector<std::string>* t) {
  std::shared_ptr<void> owned;
  t = StorageFor(owned, t);
  *t = std::move(def);
  auto f =
      std::make_unique<Flag>(std::move(name), sh, std::move(usage), FlagType::kStringSlice, t);
  f->owned_ = owned;
  return Add(std::move(f));
}

// Scans in registration order, so the first of two flags with the same name is found; Add does not
// refuse duplicates.
Flag* FlagSet::Lookup(std::string_view name) const {
  for (const auto& f : flags_)
    if (f->Name() == name) return f.get();
  return nullptr;
}

// Pass a nonzero character: flags without a shorthand store 0, so looking up 0 would find the
// first of those.
Flag* FlagSet::LookupShort(char c) const {
  for (const auto& f : flags_)
    if (f->Shorthand() == c) return f.get();
  return nullptr;
}

// The pointers are borrowed from the set, whose own registration order stays unchanged.
std::vector<Flag*> FlagSet::Sorted() const {
  std::vector<Flag*> out;
  for (const auto& f : flags_) out.push_back(f.get());
  std::sort(out.begin(), out.end(), [](Flag* a, Flag* b) { return a->Name() < b->Name(); });
  return out;
}

bool FlagSet::HasVisible() const {
  return std::any_of(flags_.begin(), flags_.end(), [](const auto& f) { return !f->Hidden(); });
}

std::string FlagSet::Usages() const {
  std::vector<const Flag*> v;
  for (const auto& f : flags_) v.push_back(f.get());
  return FlagUsages(std::move(v));
}

// Works in two passes, as the usage column can only be placed once the widest left part is known.
// The list is taken by value, so sorting leaves the caller's order alone.
std::string FlagUsages(std::vector<const Flag*> flags) {
  std::sort(flags.begin(), flags.end(), [](auto* a, auto* b) { return a->Name() < b->Name(); });
  struct Line {
    std::string left, usage;
  };
  std::vector<Line> lines;
  std::size_t width = 0;
  for (const Flag* f : flags) {
    // Skipped before measuring, so a long hidden name does not widen the column.
    if (f->Hidden()) continue;
    // The six spaces of the second form take the place of "  -n, ", which lines up the long names.
    std::string left = f->Shorthand() ? fmt::format("  -{}, --{}", f->Shorthand(), f->Name())
                                      : fmt::format("      --{}", f->Name());
    if (!f->TypeName().empty()) left += fmt::format(" {}", f->TypeName());
    std::string usage = f->Usage();
    // String defaults are quoted to set them off from the surrounding text; other types print as
    // they are.
    if (!f->DefaultIsZero()) {
      usage += f->Type() == FlagType::kString
                   ? fmt::format(" (default {})", Quote(f->DefaultText()))
                   : fmt::format(" (default {})", f->DefaultText());
    }
    width = std::max(width, CharCount(left));
    lines.push_back({std::move(left), std::move(usage)});
  }
  std::string out;
  for (const auto& l : lines) out += PadRight(l.left, width) + "   " + l.usage + "\n";
  return out;
}

}  // namespace dv::common::cmdline
