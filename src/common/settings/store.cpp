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

std::string join_key(const std::string& prefix, std::string_view name) {
  std::string k = to_lower_ascii(name);
  return prefix.empty() ? k : prefix + "." + k;
}

void flatten_yaml(const YAML::Node& n, const std::string& prefix, FlatMap& out) {
  if (n.IsMap()) {
    for (const auto& kv : n) flatten_yaml(kv.second, join_key(prefix, kv.first.Scalar()), out);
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

void flatten_json(const nlohmann::json& j, const std::string& prefix, FlatMap& out) {
  if (j.is_object()) {
    for (const auto& [k, v] : j.items()) flatten_json(v, join_key(prefix, k), out);
  } else if (j.is_array()) {
    std::vector<std::string> items;
    for (const auto& item : j) items.push_back(item.is_string() ? item.get<std::string>() : item.dump());
    out[prefix] = std::move(items);
  } else if (j.is_string()) {
    out[prefix] = j.get<std::string>();
  } else if (j.is_boolean()) {
    out[prefix] = j.get<bool>();
  } else if (j.is_number_integer()) {
    out[prefix] = j.get<std::int64_t>();
  } else if (j.is_number()) {
    out[prefix] = j.get<double>();
  }
  // null holds no value: the sources below it apply.
}

void flatten_toml(const toml::node& n, const std::string& prefix, FlatMap& out) {
  if (auto t = n.as_table()) {
    for (const auto& [k, v] : *t) flatten_toml(v, join_key(prefix, k.str()), out);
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
Result<FlatMap> parse_dotenv(const std::string& text) {
  FlatMap out;
  std::istringstream in(text);
  std::string line;
  int lineno = 0;
  while (std::getline(in, line)) {
    ++lineno;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string_view l = line;
    while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
    if (l.empty() || l.front() == '#') continue;
    if (l.rfind("export ", 0) == 0) l.remove_prefix(7);
    const auto eq = l.find('=');
    if (eq == std::string_view::npos) return errorf("dotenv line {}: missing '='", lineno);
    std::string key(l.substr(0, eq));
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
    std::string_view v = l.substr(eq + 1);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    std::string value;
    if (!v.empty() && (v.front() == '"' || v.front() == '\'')) {
      const char q = v.front();
      const auto end = v.find(q, 1);
      if (end == std::string_view::npos) return errorf("dotenv line {}: unterminated quote", lineno);
      value = std::string(v.substr(1, end - 1));
      if (q == '"') {
        std::string unescaped;
        for (std::size_t i = 0; i < value.size(); ++i) {
          if (value[i] == '\\' && i + 1 < value.size()) {
            const char c = value[++i];
            unescaped.push_back(c == 'n' ? '\n' : c == 't' ? '\t' : c);
          } else {
            unescaped.push_back(value[i]);
          }
        }
        value = std::move(unescaped);
      }
    } else {
      const auto hash = v.find(" #");
      if (hash != std::string_view::npos) v = v.substr(0, hash);
      while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
      value = std::string(v);
    }
    if (key.empty()) return errorf("dotenv line {}: empty key", lineno);
    out[to_lower_ascii(key)] = std::move(value);
  }
  return out;
}

std::string trim_zero_decimal(std::string_view s) {
  // "10.0" and "10.00" read as "10".
  const auto dot = s.find('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(s);
  for (std::size_t i = dot + 1; i < s.size(); ++i)
    if (s[i] != '0') return std::string(s);
  return std::string(s.substr(0, dot));
}

}  // namespace

std::int64_t to_int(const Value& v) {
  if (auto s = std::get_if<std::string>(&v)) {
    auto r = parse_int_auto(trim_zero_decimal(*s));
    return r.ok() ? *r : 0;
  }
  if (auto i = std::get_if<std::int64_t>(&v)) return *i;
  if (auto d = std::get_if<double>(&v)) return static_cast<std::int64_t>(*d);
  if (auto b = std::get_if<bool>(&v)) return *b ? 1 : 0;
  return 0;
}

Duration to_duration(const Value& v) {
  if (auto s = std::get_if<std::string>(&v)) {
    // Text without a unit letter is a number of nanoseconds.
    const bool has_unit = s->find_first_of("nsuhm") != std::string::npos ||
                          s->find("\xC2\xB5") != std::string::npos;
    auto r = parse_duration(has_unit ? *s : *s + "ns");
    return r.ok() ? *r : Duration(0);
  }
  if (auto i = std::get_if<std::int64_t>(&v)) return Duration(*i);
  if (auto d = std::get_if<double>(&v)) return Duration(static_cast<std::int64_t>(*d));
  return Duration(0);
}

std::string to_string(const Value& v) {
  if (auto s = std::get_if<std::string>(&v)) return *s;
  if (auto i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
  if (auto d = std::get_if<double>(&v)) return format_float(*d);
  if (auto b = std::get_if<bool>(&v)) return *b ? "true" : "false";
  return "";
}

bool to_bool(const Value& v) {
  if (auto s = std::get_if<std::string>(&v)) {
    auto r = parse_bool(*s);
    return r.ok() && *r;
  }
  if (auto i = std::get_if<std::int64_t>(&v)) return *i != 0;
  if (auto d = std::get_if<double>(&v)) return *d != 0;
  if (auto b = std::get_if<bool>(&v)) return *b;
  return false;
}

void Store::set_default(std::string_view key, Value v) {
  defaults_[to_lower_ascii(key)] = std::move(v);
}

void Store::bind_env(std::string_view key, std::vector<std::string> names) {
  auto& list = env_bindings_[to_lower_ascii(key)];
  list.insert(list.end(), names.begin(), names.end());
}

void Store::bind_flag(std::string_view key, const cmdline::Flag* flag) {
  auto& bound = flags_[to_lower_ascii(key)];
  if (std::find(bound.begin(), bound.end(), flag) == bound.end()) bound.push_back(flag);
}

std::string Store::env_name(std::string_view key) const {
  std::string name = to_upper_ascii(key);
  for (char& c : name)
    if (c == '.') c = '_';
  return env_prefix_.empty() ? name : env_prefix_ + "_" + name;
}

Status Store::read_file(const std::string& path) {
  file_.clear();
  const auto dot = path.rfind('.');
  const std::string ext = dot == std::string::npos ? "" : path.substr(dot + 1);
  // A directory opens like a file and reads as empty text, which would pass for an empty
  // configuration.
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return errorf("cannot read {}: is a directory", path);
  std::ifstream in(path, std::ios::binary);
  if (!in) return errorf("cannot read {}", path);
  std::ostringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  FlatMap values;
  try {
    if (ext == "yaml" || ext == "yml") {
      flatten_yaml(YAML::Load(text), "", values);
    } else if (ext == "json") {
      flatten_json(nlohmann::json::parse(text), "", values);
    } else if (ext == "toml") {
      flatten_toml(toml::parse(text), "", values);
    } else if (ext == "env" || ext == "dotenv") {
      DV_ASSIGN(values, parse_dotenv(text));
    } else {
      return errorf("unsupported configuration type {}", quote(ext));
    }
  } catch (const std::exception& e) {
    return errorf("parsing {}: {}", path, e.what());
  }
  values.erase("");
  file_ = std::move(values);
  return {};
}

std::optional<Value> Store::find(std::string_view key_in) const {
  const std::string key = to_lower_ascii(key_in);
  // Of several commands' flags bound to one key, only the running command's can have been
  // given; the first bound one supplies the fallback default.
  const cmdline::Flag* flag = nullptr;
  if (auto it = flags_.find(key); it != flags_.end() && !it->second.empty()) {
    flag = it->second.front();
    for (const cmdline::Flag* f : it->second) {
      if (f->changed()) {
        flag = f;
        break;
      }
    }
  }
  auto flag_value = [](const cmdline::Flag* f) -> Value {
    if (f->type() == cmdline::FlagType::StringSlice) return f->as_strings();
    return f->value_text();
  };
  if (flag && flag->changed()) return flag_value(flag);
  auto env = [](const std::string& name) -> std::optional<std::string> {
    const char* v = std::getenv(name.c_str());
    if (v && *v) return std::string(v);
    return std::nullopt;
  };
  if (!env_prefix_.empty()) {
    if (auto v = env(env_name(key))) return Value(*v);
  }
  if (auto it = env_bindings_.find(key); it != env_bindings_.end()) {
    for (const auto& name : it->second)
      if (auto v = env(name)) return Value(*v);
  }
  if (auto it = file_.find(key); it != file_.end()) return it->second;
  if (auto it = defaults_.find(key); it != defaults_.end()) return it->second;
  if (flag) return flag_value(flag);
  return std::nullopt;
}

std::string Store::get_string(std::string_view key) const {
  auto v = find(key);
  return v ? to_string(*v) : std::string();
}

std::int64_t Store::get_int(std::string_view key) const {
  auto v = find(key);
  return v ? to_int(*v) : 0;
}

Duration Store::get_duration(std::string_view key) const {
  auto v = find(key);
  return v ? to_duration(*v) : Duration(0);
}

bool Store::get_bool(std::string_view key) const {
  auto v = find(key);
  return v ? to_bool(*v) : false;
}

double Store::get_float(std::string_view key) const {
  auto v = find(key);
  if (!v) return 0;
  if (auto d = std::get_if<double>(&*v)) return *d;
  if (auto i = std::get_if<std::int64_t>(&*v)) return static_cast<double>(*i);
  if (auto s = std::get_if<std::string>(&*v)) {
    auto r = parse_float(*s);
    return r.ok() ? *r : 0;
  }
  return 0;
}

std::vector<std::string> Store::get_strings(std::string_view key) const {
  auto v = find(key);
  if (!v) return {};
  if (auto l = std::get_if<std::vector<std::string>>(&*v)) return *l;
  // Text: fields separated by blanks.
  std::vector<std::string> out;
  std::istringstream in(to_string(*v));
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

bool Store::is_set(std::string_view key) const { return find(key).has_value(); }

void Store::reset() { *this = Store(); }

Store& global() {
  static Store s;
  return s;
}

}  // namespace dv::common::settings
