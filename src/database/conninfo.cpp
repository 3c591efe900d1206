#include "database/conninfo.h"

#include <libpq-fe.h>

#include <algorithm>
#include <mutex>
#include <set>

#include "common/text.h"
#include "database/url.h"

namespace dv::database {
namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// One "key = value" of a connection string, with where its value sits in the text.
struct Token {
  std::string key;
  std::string value;
  std::size_t value_begin = 0;
  std::size_t value_end = 0;
};

// The client library's rules: pairs separated by white space, blanks allowed around "=", a
// value either bare (a backslash escapes the next character) or in single quotes (with \' and
// \\ escapes).
Result<std::vector<Token>> Tokenize(std::string_view s) {
  std::vector<Token> out;
  std::size_t i = 0;
  auto skip_space = [&] {
    while (i < s.size() && IsSpace(s[i])) ++i;
  };
  for (;;) {
    skip_space();
    if (i >= s.size()) break;
    Token t;
    while (i < s.size() && !IsSpace(s[i]) && s[i] != '=') t.key.push_back(s[i++]);
    skip_space();
    if (i >= s.size() || s[i] != '=') {
      // The word is not shown: a stray word may be a password.
      return MakeError("missing \"=\" after a key in connection string");
    }
    ++i;
    skip_space();
    t.value_begin = i;
    if (i < s.size() && s[i] == '\'') {
      ++i;
      bool closed = false;
      while (i < s.size()) {
        if (s[i] == '\\' && i + 1 < s.size()) {
          t.value.push_back(s[i + 1]);
          i += 2;
        } else if (s[i] == '\'') {
          ++i;
          closed = true;
          break;
        } else {
          t.value.push_back(s[i++]);
        }
      }
      if (!closed) return MakeError("unterminated quoted value in connection string");
    } else {
      while (i < s.size() && !IsSpace(s[i])) {
        if (s[i] == '\\' && i + 1 < s.size()) ++i;
        t.value.push_back(s[i++]);
      }
    }
    t.value_end = i;
    out.push_back(std::move(t));
  }
  return out;
}

// The keywords the client library knows.
const std::set<std::string>& LibpqKeywords() {
  static std::once_flag once;
  static std::set<std::string> keys;
  std::call_once(once, [] {
    PQconninfoOption* opts = PQconndefaults();
    for (auto* o = opts; o && o->keyword; ++o) keys.insert(o->keyword);
    PQconninfoFree(opts);
  });
  return keys;
}

bool ValidSettingName(std::string_view k) {
  if (k.empty()) return false;
  const char c0 = k[0];
  if (!((c0 >= 'a' && c0 <= 'z') || (c0 >= 'A' && c0 <= 'Z') || c0 == '_')) return false;
  return std::all_of(k.begin(), k.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.';
  });
}

void SetParam(ConnParams& params, std::string key, std::string value) {
  for (auto& p : params) {
    if (p.key == key) {
      p.value = std::move(value);
      return;
    }
  }
  params.push_back({std::move(key), std::move(value)});
}

// Host and port of a URL's host part, which may list several servers ("a:5432,b:5433",
// "[::1]:5432"): one comma-separated list of hosts and one of ports.
void AddHosts(ConnParams& params, std::string_view hosts) {
  if (hosts.empty()) return;
  std::string host_list, port_list;
  bool any_port = false;
  bool first = true;
  while (true) {
    const auto comma = hosts.find(',');
    std::string_view h = hosts.substr(0, comma);
    std::string_view port;
    if (!h.empty() && h[0] == '[') {
      const auto close = h.find(']');
      if (close != std::string_view::npos) {
        if (close + 1 < h.size() && h[close + 1] == ':') port = h.substr(close + 2);
        h = h.substr(1, close - 1);
      }
    } else if (h.empty() || h[0] != '/') {
      if (const auto colon = h.rfind(':'); colon != std::string_view::npos) {
        port = h.substr(colon + 1);
        h = h.substr(0, colon);
      }
    }
    if (!first) {
      host_list += ',';
      port_list += ',';
    }
    first = false;
    host_list += h;
    port_list += port;
    any_port = any_port || !port.empty();
    if (comma == std::string_view::npos) break;
    hosts = hosts.substr(comma + 1);
  }
  params.push_back({"host", host_list});
  if (any_port) params.push_back({"port", port_list});
}

Result<ConnParams> FromUrl(std::string_view text, std::vector<QueryParam>& query) {
  DV_ASSIGN_WRAP(Url u, ParseUrl(text), "invalid database URL");
  if (u.scheme != "postgres" && u.scheme != "postgresql") {
    return Errorf("invalid database URL: unsupported scheme {}", common::Quote(u.scheme));
  }
  ConnParams params;
  AddHosts(params, u.host);
  if (u.has_user && !u.username.empty()) params.push_back({"user", u.username});
  if (u.password) params.push_back({"password", *u.password});
  if (u.path.size() > 1) params.push_back({"dbname", u.path.substr(1)});
  query = ParseQuery(u.raw_query);
  return params;
}

}  // namespace

std::string EscapeOptionValue(std::string_view v) {
  std::string out;
  for (char c : v) {
    if (c == ' ' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

Result<ConnParams> ConnectionParams(std::string_view url) {
  ConnParams params;
  std::vector<QueryParam> extra;  // parameters still to sort into keywords and settings
  const auto lower = common::ToLowerAscii(url.substr(0, std::min<std::size_t>(url.size(), 14)));
  const bool is_url = lower.rfind("postgres://", 0) == 0 || lower.rfind("postgresql://", 0) == 0;
  if (is_url) {
    DV_ASSIGN(params, FromUrl(url, extra));
  } else if (url.find("://") != std::string_view::npos) {
    DV_ASSIGN_WRAP(Url u, ParseUrl(url), "invalid database URL");
    return Errorf("invalid database URL: unsupported scheme {}", common::Quote(u.scheme));
  } else if (url.find_first_not_of(" \t\r\n") != std::string_view::npos) {
    DV_ASSIGN_WRAP(auto tokens, Tokenize(url), "invalid database URL");
    for (auto& t : tokens) extra.push_back({std::move(t.key), std::move(t.value)});
  }

  std::string options;
  const auto& known = LibpqKeywords();
  for (auto& q : extra) {
    if (q.key == "options") {
      if (!options.empty()) options += ' ';
      options += q.value;
    } else if (known.count(q.key) != 0) {
      SetParam(params, std::move(q.key), std::move(q.value));
    } else if (ValidSettingName(q.key)) {
      // Not a client parameter: the server gets it as a run-time setting of the session.
      if (!options.empty()) options += ' ';
      options += "-c " + q.key + "=" + EscapeOptionValue(q.value);
    } else {
      return Errorf("invalid database URL: bad parameter name {}", common::Quote(q.key));
    }
  }
  // Row scanning reads dates in the ISO style and every text is checked as UTF-8, so these two
  // are fixed whatever the URL says.
  if (!options.empty()) options += ' ';
  options += "-c DateStyle=ISO,MDY";
  SetParam(params, "options", options);
  SetParam(params, "client_encoding", "UTF8");
  bool has_app = false;
  for (const auto& p : params) has_app = has_app || p.key == "application_name";
  if (!has_app) params.push_back({"fallback_application_name", "dorvelanth"});
  return params;
}

bool IsConninfo(std::string_view text) {
  return text.find("://") == std::string_view::npos && text.find('=') != std::string_view::npos;
}

Result<std::string> ConninfoToUrl(std::string_view text) {
  DV_ASSIGN(auto tokens, Tokenize(text));
  ConnParams params;  // in first-seen order, last value wins, as the client library reads them
  for (auto& t : tokens) SetParam(params, std::move(t.key), std::move(t.value));
  auto take = [&params](std::string_view key) {
    std::string value;
    for (auto it = params.begin(); it != params.end(); ++it) {
      if (it->key == key) {
        value = std::move(it->value);
        params.erase(it);
        break;
      }
    }
    return value;
  };
  Url u;
  u.scheme = "postgresql";
  const std::string host = take("host");
  const std::string port = take("port");
  // Only one plain host fits the URL's authority; a host list or a socket directory stays a
  // query parameter, which the client libraries read the same way.
  const bool plain_host = !host.empty() && host.front() != '/' &&
                          host.find(',') == std::string::npos &&
                          port.find(',') == std::string::npos;
  if (plain_host) {
    u.host = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    if (!port.empty()) u.host += ":" + port;
  }
  const std::string user = take("user");
  if (!user.empty()) {
    u.has_user = true;
    u.username = user;
    // The password beside its user, where URLs carry it; without a user it stays a parameter.
    const bool has_password = std::any_of(params.begin(), params.end(),
                                          [](const ConnParam& p) { return p.key == "password"; });
    if (has_password) u.password = take("password");
  }
  const std::string dbname = take("dbname");
  std::vector<QueryParam> query;
  if (!plain_host) {
    if (!host.empty()) query.push_back({"host", host});
    if (!port.empty()) query.push_back({"port", port});
  }
  // "postgresql:///" rather than "postgresql:": without the slashes the URL reads differently.
  u.path = "/";
  if (dbname.find('/') == std::string::npos) {
    u.path += dbname;
  } else {
    query.push_back({"dbname", dbname});
  }
  for (auto& p : params) query.push_back({std::move(p.key), std::move(p.value)});
  u.raw_query = EncodeQuery(std::move(query));
  return RenderUrl(u);
}

Result<std::string> MaskConninfo(std::string_view text) {
  DV_ASSIGN(auto tokens, Tokenize(text));
  std::string out;
  std::size_t pos = 0;
  for (const auto& t : tokens) {
    if (!IsSecretParam(t.key)) continue;
    out += text.substr(pos, t.value_begin - pos);
    out += "***";
    pos = t.value_end;
  }
  out += text.substr(pos);
  return out;
}

}  // namespace dv::database
