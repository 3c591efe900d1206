/*
 * Gathers settings from flags, environment variables, a configuration file and defaults, and
 * answers typed questions about them. Files are flattened into one map from lower-case dotted keys
 * to Values, so {"Server": {"Port": 1}} becomes server.port. The getters go through Find, which
 * picks the first source that has the key, and then convert its Value; text that does not convert
 * reads as zero or false instead of failing. Lookups are not cached: flags and the environment are
 * consulted anew, so a later change shows at once.
 */
#include "common/settings/store.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>
#include <toml++/toml.h>
#include <yaml-cpp/yaml.h>

#include "common/cmdline/flags.h"
#include "common/parse.h"
#include "common/text.h"

namespace dv::common::settings {
namespace {

using FlatMap = std::map<std::string, Value>;

// Names are lower-cased here and again in Find, which makes lookups ignore ASCII case; two keys of
// a file that differ only in case share one entry.
std::string JoinKey(const std::string& prefix, std::string_view name) {
  std::string k = ToLowerAscii(name);
  return prefix.empty() ? k : prefix + "." + k;
}

// Recurses through maps and stores only the leaves, so an empty map leaves no entry. Scalars stay
// text until a getter converts them: GetInt reads 0x10 as 16.
void FlattenYaml(const YAML::Node& n, const std::string& prefix, FlatMap& out) {
  if (n.IsMap()) {
    for (const auto& kv : n) FlattenYaml(kv.second, JoinKey(prefix, kv.first.Scalar()), out);
  } else if (n.IsSequence()) {
    std::vector<std::string> items;
    for (const auto& item : n)
      if (item.IsScalar()) items.push_back(item.Scalar());
    out[prefix] = std::move(items);
  } else if (n.IsScalar()) {
    out[prefix] = n.Scalar();
  }
  // A key left blank ("url:" or "url: ~") holds no value: the sources below it apply.
}

void FlattenJson(const nlohmann::json& j, const std::string& prefix, FlatMap& out) {
  if (j.is_object()) {
    for (const auto& [k, v] : j.items()) FlattenJson(v, JoinKey(prefix, k), out);
  } else if (j.is_array()) {
    std::vector<std::string> items;
    // Items that are not strings keep their JSON text, so [1, true] becomes "1" and "true".
    for (const auto& item : j) items.push_back(item.is_string() ? item.get<std::string>() : item.dump());
    out[prefix] = std::move(items);
  } else if (j.is_string()) {
    out[prefix] = j.get<std::string>();
  } else if (j.is_boolean()) {
    out[prefix] = j.get<bool>();
  } else if (j.is_number_integer()) {
    // Tested before is_number, which is also true for integers and would store them as doubles.
    out[prefix] = j.get<std::int64_t>();
  } else if (j.is_number()) {
    out[prefix] = j.get<double>();
  }
  // null holds no value: the sources below it apply.
}

void FlattenToml(const toml::node& n, const std::string& prefix, FlatMap& out) {
  if (auto t = n.as_table()) {
    for (const auto& [k, v] : *t) FlattenToml(v, JoinKey(prefix, k.str()), out);
  } else if (auto a = n.as_array()) {
    std::vector<std::string> items;
    for (const auto& item : *a) {
      if (auto s = item.value<std::string>()) items.push_back(*s);
    }
    out[prefix] = std::move(items);
  } else if (auto s = n.as_string()) {
    out[prefix] = s->get();
  } else if (auto i = n.as_integer()) {
    out[prefix] = static_cast<std::int64_t>(i->get());
  } else if (auto f = n.as_floating_point()) {
    out[prefix] = f->get();
  } else if (auto b = n.as_boolean()) {
    out[prefix] = b->get();
  } else {
    std::ostringstream ss;  // dates and times: their TOML text
    if (auto d = n.as_date()) ss << *d;
    else if (auto tm = n.as_time()) ss << *tm;
    else if (auto dt = n.as_date_time()) ss << *dt;
    out[prefix] = ss.str();
  }
}

// KEY=VALUE lines; "export " prefixes, blank lines and "#" comments allowed; values may be
// single- or double-quoted.
Result<FlatMap> ParseDotenv(const std::string& text) {
  FlatMap out;
  std::istringstream in(text);
  std::string line;
  int lineno = 0;
  while (std::getline(in, line)) {
    ++lineno;
    // getline leaves the CR of a CRLF line end in place.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string_view l = line;
    while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
    if (l.empty() || l.front() == '#') continue;
    if (l.rfind("export ", 0) == 0) l.remove_prefix(7);
    const auto eq = l.find('=');
    if (eq == std::string_view::npos) return Errorf("dotenv line {}: missing '='", lineno);
    std::string key(l.substr(0, eq));
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
    std::string_view v = l.substr(eq + 1);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    std::string value;
    if (!v.empty() && (v.front() == '"' || v.front() == '\'')) {
      const char q = v.front();
      const auto end = v.find(q, 1);
      if (end == std::string_view::npos) return Errorf("dotenv line {}: unterminated quote", lineno);
      // Whatever follows the closing quote is ignored.
      value = std::string(v.substr(1, end - 1));
      if (q == '"') {
        std::string unescaped;
        for (std::size_t i = 0; i < value.size(); ++i) {
          if (value[i] == '\\' && i + 1 < value.size()) {
            const char c = value[++i];
            // An n or t after the backslash becomes a newline or a tab; before another character
            // the backslash is just dropped. Single-quoted values skip this and keep their
            // backslashes.
            unescaped.push_back(c == 'n' ? '\n' : c == 't' ? '\t' : c);
          } else {
            unescaped.push_back(value[i]);
          }
        }
        value = std::move(unescaped);
      }
    } else {
      // Without a blank before it, # belongs to the value: a#b stays whole, while "a #b" gives a.
      const auto hash = v.find(" #");
      if (hash != std::string_view::npos) v = v.substr(0, hash);
      while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
      value = std::string(v);
    }
    if (key.empty()) return Errorf("dotenv line {}: empty key", lineno);
    // A later line replaces an earlier one with the same key. Underscores do not become dots, so
    // SERVER_PORT fills server_port, not server.port.
    out[ToLowerAscii(key)] = std::move(value);
  }
  return out;
}

std::string TrimZeroDecimal(std::string_view s) {
  // "10.0" and "10.00" read as "10".
  const auto dot = s.find('.');
  // With the dot in front there is no integer part to keep, so ".0" comes back unchanged, as does
  // "10.5"; ParseIntAuto then rejects both.
  if (dot == std::string_view::npos || dot == 0) return std::string(s);
  for (std::size_t i = dot + 1; i < s.size(); ++i)
    if (s[i] != '0') return std::string(s);
  return std::string(s.substr(0, dot));
}

}  // namespace

std::int64_t ToInt(const Value& v) {
  if (auto s = std::get_if<std::string>(&v)) {
    // The prefix rules of ParseIntAuto apply, so the text "010" gives 8.
    auto r = ParseIntAuto(TrimZeroDecimal(*s));
    return r.ok() ? *r : 0;
  }
  if (auto i = std::get_if<std::int64_t>(&v)) return *i;
  // Cuts toward zero: the number 10.9 gives 10, whereas the text "10.9" does not parse and gives
  // 0.
  if (auto d = std::get_if<double>(&v)) return static_cast<std::int64_t>(*d);
  if (auto b = std::get_if<bool>(&v)) return *b ? 1 : 0;
  return 0;
}

Duration ToDuration(const Value& v) {
  if (auto s = std::get_if<std::string>(&v)) {
    // Text without a unit letter is a number of nanoseconds.
    const bool has_unit = s->find_first_of("nsuhm") != std::string::npos ||
                          s->find("\xC2\xB5") != std::string::npos;
    // "1500" is parsed as "1500ns", while "1.5s" goes through unchanged.
    auto r = ParseDuration(has_unit ? *s : *s + "ns");
    return r.ok() ? *r : Duration(0);
  }
  if (auto i = std::get_if<std::int64_t>(&v)) return Duration(*i);
  if (auto d = std::get_if<double>(&v)) return Duration(static_cast<std::int64_t>(*d));
  return Duration(0);
}

std::string ToString(const Value& v) {
  if (auto s = std::get_if<std::string>(&v)) return *s;
  if (auto i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
  if (auto d = std::get_if<double>(&v)) return FormatFloat(*d);
  if (auto b = std::get_if<bool>(&v)) return *b ? "true" : "false";
  // A list has no single text form and gives an empty string.
  return "";
}

bool ToBool(const Value& v) {
  if (auto s = std::get_if<std::string>(&v)) {
    auto r = ParseBool(*s);
    // Only the spellings ParseBool knows count as true, so "yes" and "on" read as false.
    return r.ok() && *r;
  }
  if (auto i = std::get_if<std::int64_t>(&v)) return *i != 0;
  if (auto d = std::get_if<double>(&v)) return *d != 0;
  if (auto b = std::get_if<bool>(&v)) return *b;
  return false;
}

void Store::SetDefault(std::string_view key, Value v) {
  defaults_[ToLowerAscii(key)] = std::move(v);
}

void Store::BindEnv(std::string_view key, std::vector<std::string> names) {
  auto& list = env_bindings_[ToLowerAscii(key)];
  // Appends, so names bound earlier are tried first.
  list.insert(list.end(), names.begin(), names.end());
}

void Store::BindFlag(std::string_view key, const cmdline::Flag* flag) {
  auto& bound = flags_[ToLowerAscii(key)];
  // Binding the same flag again changes nothing. The bare pointer is kept and Find follows it, so
  // the flag must live as long as lookups are made.
  if (std::find(bound.begin(), bound.end(), flag) == bound.end()) bound.push_back(flag);
}

// With the prefix APP, server.port becomes APP_SERVER_PORT. Only dots are replaced; a dash stays a
// dash.
std::string Store::EnvName(std::string_view key) const {
  std::string name = ToUpperAscii(key);
  for (char& c : name)
    if (c == '.') c = '_';
  return env_prefix_.empty() ? name : env_prefix_ + "_" + name;
}

Status Store::ReadFile(const std::string& path) {
  // Cleared before anything can fail, so no values of an earlier file remain after a failed read.
  file_.clear();
  const auto dot = path.rfind('.');
  // The case of the extension counts in the comparisons below: "app.YAML" is an unsupported type.
  const std::string ext = dot == std::string::npos ? "" : path.substr(dot + 1);
  // A directory opens like a file and reads as empty text, which would pass for an empty
  // configuration.
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return Errorf("cannot read {}: is a directory", path);
  std::ifstream in(path, std::ios::binary);
  if (!in) return Errorf("cannot read {}", path);
  std::ostringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  FlatMap values;
  try {
    if (ext == "yaml" || ext == "yml") {
      FlattenYaml(YAML::Load(text), "", values);
    } else if (ext == "json") {
      FlattenJson(nlohmann::json::parse(text), "", values);
    } else if (ext == "toml") {
      FlattenToml(toml::parse(text), "", values);
    } else if (ext == "env" || ext == "dotenv") {
      DV_ASSIGN(values, ParseDotenv(text));
    } else {
      return Errorf("unsupported configuration type {}", Quote(ext));
    }
  } catch (const std::exception& e) {
    // The YAML, JSON and TOML libraries report bad text by throwing, which turns into an error
    // Status here. Since parsing fills a local map, file_ stays empty and does not hold half a
    // file.
    return Errorf("parsing {}: {}", path, e.what());
  }
  // A document that is a bare scalar or list instead of a map was stored under the empty key,
  // which names no setting.
  values.erase("");
  file_ = std::move(values);
  return {};
}

// The sources in falling order are a flag that was given, the prefixed environment name, the names
// bound to the key, the file, the defaults and last a bound flag's own default. With the prefix
// APP, port 80 in the file and APP_PORT set to 8080, the result is the text "8080".
std::optional<Value> Store::Find(std::string_view key_in) const {
  const std::string key = ToLowerAscii(key_in);
  // Of several commands' flags bound to one key, only the running command's can have been
  // given; the first bound one supplies the fallback default.
  const cmdline::Flag* flag = nullptr;
  if (auto it = flags_.find(key); it != flags_.end() && !it->second.empty()) {
    flag = it->second.front();
    for (const cmdline::Flag* f : it->second) {
      if (f->Changed()) {
        flag = f;
        break;
      }
    }
  }
  auto flag_value = [](const cmdline::Flag* f) -> Value {
    // A string list keeps its items; other flag types are handed on as text for the getter to
    // convert.
    if (f->Type() == cmdline::FlagType::kStringSlice) return f->AsStrings();
    return f->ValueText();
  };
  if (flag && flag->Changed()) return flag_value(flag);
  auto env = [](const std::string& name) -> std::optional<std::string> {
    const char* v = std::getenv(name.c_str());
    // An empty variable counts as unset, so it cannot blank out a value from the file.
    if (v && *v) return std::string(v);
    return std::nullopt;
  };
  if (!env_prefix_.empty()) {
    if (auto v = env(EnvName(key))) return Value(*v);
  }
  if (auto it = env_bindings_.find(key); it != env_bindings_.end()) {
    for (const auto& name : it->second)
      if (auto v = env(name)) return Value(*v);
  }
  if (auto it = file_.find(key); it != file_.end()) return it->second;
  if (auto it = defaults_.find(key); it != defaults_.end()) return it->second;
  // Reached only when the flag was not given, so this is its default, which a SetDefault value
  // outranks.
  if (flag) return flag_value(flag);
  return std::nullopt;
}

std::string Store::GetString(std::string_view key) const {
  auto v = Find(key);
  return v ? ToString(*v) : std::string();
}

std::int64_t Store::GetInt(std::string_view key) const {
  auto v = Find(key);
  return v ? ToInt(*v) : 0;
}

Duration Store::GetDuration(std::string_view key) const {
  auto v = Find(key);
  return v ? ToDuration(*v) : Duration(0);
}

bool Store::GetBool(std::string_view key) const {
  auto v = Find(key);
  return v ? ToBool(*v) : false;
}

double Store::GetFloat(std::string_view key) const {
  auto v = Find(key);
  if (!v) return 0;
  if (auto d = std::get_if<double>(&*v)) return *d;
  if (auto i = std::get_if<std::int64_t>(&*v)) return static_cast<double>(*i);
  if (auto s = std::get_if<std::string>(&*v)) {
    auto r = ParseFloat(*s);
    return r.ok() ? *r : 0;
  }
  // Booleans end here as well, so true reads as 0, unlike in ToInt.
  return 0;
}

std::vector<std::string> Store::GetStrings(std::string_view key) const {
  auto v = Find(key);
  if (!v) return {};
  // A value that already is a list is returned as it stands, so its items may contain blanks.
  if (auto l = std::get_if<std::vector<std::string>>(&*v)) return *l;
  // Text: fields separated by blanks.
  std::vector<std::string> out;
  // A run of blanks is one separator and a comma is none: "a,b  c" gives "a,b" and "c".
  std::istringstream in(ToString(*v));
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

// Also true when a bound flag was not given, since Find falls back to that flag's default.
bool Store::IsSet(std::string_view key) const { return Find(key).has_value(); }

// Bindings and the environment prefix go along with the values. The object itself stays, so
// references obtained from Global remain valid.
void Store::Reset() { *this = Store(); }

Store& Global() {
  // Built on the first call, and only once even if several threads make that call together.
  static Store s;
  return s;
}

}  // namespace dv::common::settings
