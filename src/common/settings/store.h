// The configuration store: built-in defaults, one configuration file, the environment and
// command-line flags bound to keys. Keys are lower-case sections and names joined by "."
// ("database.url"). Lookup, highest first:
//   1. a bound flag, when it was given on the command line (even when empty);
//   2. the environment variable <PREFIX>_<KEY> (upper case, "." -> "_"), when not empty;
//   3. further environment names bound to the key, when not empty;
//   4. the configuration file (keys matched without regard to case);
//   5. the built-in default;
//   6. a bound flag's own default, only for a key without a built-in default.
// Values are converted to the kind the reader asks for; a value that cannot be converted
// reads as zero or empty.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/duration.h"
#include "common/error.h"

namespace dv::common::cmdline {
class Flag;
}

namespace dv::common::settings {

// A value as a file or a default holds it.
using Value = std::variant<std::string, std::int64_t, double, bool, std::vector<std::string>>;

class Store {
 public:
  void SetDefault(std::string_view key, Value v);
  void SetEnvPrefix(std::string prefix) { env_prefix_ = std::move(prefix); }
  // Further environment names consulted for a key (after the prefixed name).
  void BindEnv(std::string_view key, std::vector<std::string> names);
  // Binds a flag to a key; several flags (of different commands) may share one key, and the
  // one given on the command line wins.
  void BindFlag(std::string_view key, const cmdline::Flag* flag);

  // Reads a configuration file in the format its extension names: "yaml"/"yml", "json",
  // "toml", "env"/"dotenv". Any failure leaves the store without file values.
  Status ReadFile(const std::string& path);
  bool HasFileValues() const { return !file_.empty(); }

  // The name of the environment variable read for a key.
  std::string EnvName(std::string_view key) const;

  std::string GetString(std::string_view key) const;
  std::int64_t GetInt(std::string_view key) const;
  Duration GetDuration(std::string_view key) const;
  bool GetBool(std::string_view key) const;
  double GetFloat(std::string_view key) const;
  std::vector<std::string> GetStrings(std::string_view key) const;
  // Whether any source holds a value for the key.
  bool IsSet(std::string_view key) const;

  // Forgets everything (tests).
  void Reset();

 private:
  std::optional<Value> Find(std::string_view key) const;
  std::string env_prefix_;
  std::map<std::string, Value> defaults_;
  std::map<std::string, Value> file_;
  std::map<std::string, std::vector<std::string>> env_bindings_;
  std::map<std::string, std::vector<const cmdline::Flag*>> flags_;
};

// The process-wide store.
Store& Global();

// Conversions used by the getters, exposed for tests.
std::int64_t ToInt(const Value& v);
Duration ToDuration(const Value& v);
std::string ToString(const Value& v);
bool ToBool(const Value& v);

}  // namespace dv::common::settings
