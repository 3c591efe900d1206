// Command-line flags with the usual long/short semantics: --name=value, --name value,
// -n5, -n=5, -n 5, bundled boolean shorts (-vx), --bool=false, "--" ends the flags.
// List flags take comma-separated values and may be repeated.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/duration.h"
#include "common/error.h"

namespace dv::common::cmdline {

enum class FlagType { kBool, kString, kInt, kInt64, kFloat64, kDuration, kStringSlice };

class Flag {
 public:
  using Target = std::variant<bool*, std::string*, int*, std::int64_t*, double*, Duration*,
                              std::vector<std::string>*>;

  Flag(std::string name, char shorthand, std::string usage, FlagType type, Target target);

  const std::string& Name() const { return name_; }
  char Shorthand() const { return shorthand_; }
  const std::string& Usage() const { return usage_; }
  FlagType Type() const { return type_; }
  // True once the flag was given on the command line.
  bool Changed() const { return changed_; }
  bool Hidden() const { return hidden_; }
  void SetHidden(bool h) { hidden_ = h; }

  // Parses and stores a value given on the command line (list flags append, the first value
  // replacing the default). Error text names the problem, not the flag.
  Status Set(std::string_view text);
  // The current value as text ("true", "5", "1m30s", "[a,b]").
  std::string ValueText() const;
  // The default as text, as shown in help.
  const std::string& DefaultText() const { return default_text_; }
  // "string", "int", "duration", "strings", ... ; empty for booleans.
  std::string_view TypeName() const;
  bool IsBool() const { return type_ == FlagType::kBool; }
  // Whether the default is the type's zero value (then help does not show it).
  bool DefaultIsZero() const;

  // Typed access; the value of a flag of another type is a programming error.
  bool AsBool() const { return *std::get<bool*>(target_); }
  const std::string& AsString() const { return *std::get<std::string*>(target_); }
  std::int64_t AsInt() const;
  double AsFloat() const { return *std::get<double*>(target_); }
  Duration AsDuration() const { return *std::get<Duration*>(target_); }
  const std::vector<std::string>& AsStrings() const {
    return *std::get<std::vector<std::string>*>(target_);
  }

 private:
  friend class FlagSet;
  std::string name_;
  char shorthand_;
  std::string usage_;
  FlagType type_;
  Target target_;
  std::string default_text_;
  bool changed_ = false;
  bool hidden_ = false;
  std::shared_ptr<void> owned_;  // storage when the caller gave no variable
};

class FlagSet {
 public:
  // Each add_* registers a flag bound to *target (or to storage of its own when target is
  // null), sets the target to the default and returns the flag.
  Flag& AddBool(std::string name, char shorthand, bool def, std::string usage,
                 bool* target = nullptr);
  Flag& AddString(std::string name, char shorthand, std::string def, std::string usage,
                   std::string* target = nullptr);
  Flag& AddInt(std::string name, char shorthand, int def, std::string usage,
                int* target = nullptr);
  Flag& AddInt64(std::string name, char shorthand, std::int64_t def, std::string usage,
                  std::int64_t* target = nullptr);
  Flag& AddFloat64(std::string name, char shorthand, double def, std::string usage,
                    double* target = nullptr);
  Flag& AddDuration(std::string name, char shorthand, Duration def, std::string usage,
                     Duration* target = nullptr);
  Flag& AddStrings(std::string name, char shorthand, std::vector<std::string> def,
                    std::string usage, std::vector<std::string>* target = nullptr);

  Flag* Lookup(std::string_view name) const;
  Flag* LookupShort(char c) const;
  // Flags sorted by name.
  std::vector<Flag*> Sorted() const;
  bool empty() const { return flags_.empty(); }
  bool HasVisible() const;

  // Help lines: "  -v, --verbose         verbose output" with aligned usage texts.
  std::string Usages() const;

 private:
  Flag& Add(std::unique_ptr<Flag> f);
  std::vector<std::unique_ptr<Flag>> flags_;
};

// Help lines for flags, sorted by name, with the usage texts aligned.
std::string FlagUsages(std::vector<const Flag*> flags);

// "-n, --num" or "--num", as used in error messages.
std::string FlagDisplayName(const Flag& f);

}  // namespace dv::common::cmdline
