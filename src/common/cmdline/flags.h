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

enum class FlagType { Bool, String, Int, Int64, Float64, Duration, StringSlice };

class Flag {
 public:
  using Target = std::variant<bool*, std::string*, int*, std::int64_t*, double*, Duration*,
                              std::vector<std::string>*>;

  Flag(std::string name, char shorthand, std::string usage, FlagType type, Target target);

  const std::string& name() const { return name_; }
  char shorthand() const { return shorthand_; }
  const std::string& usage() const { return usage_; }
  FlagType type() const { return type_; }
  // True once the flag was given on the command line.
  bool changed() const { return changed_; }
  bool hidden() const { return hidden_; }
  void set_hidden(bool h) { hidden_ = h; }

  // Parses and stores a value given on the command line (list flags append, the first value
  // replacing the default). Error text names the problem, not the flag.
  Status set(std::string_view text);
  // The current value as text ("true", "5", "1m30s", "[a,b]").
  std::string value_text() const;
  // The default as text, as shown in help.
  const std::string& default_text() const { return default_text_; }
  // "string", "int", "duration", "strings", ... ; empty for booleans.
  std::string_view type_name() const;
  bool is_bool() const { return type_ == FlagType::Bool; }
  // Whether the default is the type's zero value (then help does not show it).
  bool default_is_zero() const;

  // Typed access; the value of a flag of another type is a programming error.
  bool as_bool() const { return *std::get<bool*>(target_); }
  const std::string& as_string() const { return *std::get<std::string*>(target_); }
  std::int64_t as_int() const;
  double as_float() const { return *std::get<double*>(target_); }
  Duration as_duration() const { return *std::get<Duration*>(target_); }
  const std::vector<std::string>& as_strings() const {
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
  Flag& add_bool(std::string name, char shorthand, bool def, std::string usage,
                 bool* target = nullptr);
  Flag& add_string(std::string name, char shorthand, std::string def, std::string usage,
                   std::string* target = nullptr);
  Flag& add_int(std::string name, char shorthand, int def, std::string usage,
                int* target = nullptr);
  Flag& add_int64(std::string name, char shorthand, std::int64_t def, std::string usage,
                  std::int64_t* target = nullptr);
  Flag& add_float64(std::string name, char shorthand, double def, std::string usage,
                    double* target = nullptr);
  Flag& add_duration(std::string name, char shorthand, Duration def, std::string usage,
                     Duration* target = nullptr);
  Flag& add_strings(std::string name, char shorthand, std::vector<std::string> def,
                    std::string usage, std::vector<std::string>* target = nullptr);

  Flag* lookup(std::string_view name) const;
  Flag* lookup_short(char c) const;
  // Flags sorted by name.
  std::vector<Flag*> sorted() const;
  bool empty() const { return flags_.empty(); }
  bool has_visible() const;

  // Help lines: "  -v, --verbose         verbose output" with aligned usage texts.
  std::string usages() const;

 private:
  Flag& add(std::unique_ptr<Flag> f);
  std::vector<std::unique_ptr<Flag>> flags_;
};

// Help lines for flags, sorted by name, with the usage texts aligned.
std::string flag_usages(std::vector<const Flag*> flags);

// "-n, --num" or "--num", as used in error messages.
std::string flag_display_name(const Flag& f);

}  // namespace dv::common::cmdline
