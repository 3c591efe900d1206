#include "database/url.h"

#include <algorithm>
#include <utility>

#include "common/text.h"
#include "database/conninfo.h"

namespace dv::database {
namespace {

enum class Mode { kPath, kHost, kUserPassword, kQueryComponent, kFragment };

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int Unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

bool IsAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool In(std::string_view set, char c) { return set.find(c) != std::string_view::npos; }

// Whether byte c must be percent-escaped in the given part of a URL.
bool ShouldEscape(char c, Mode mode) {
  if (IsAlnum(c)) return false;
  if (mode == Mode::kHost && In("!$&'()*+,;=:[]<>\"", c)) return false;
  if (In("-_.~", c)) return false;
  if (In("$&+,/:;=?@", c)) {  // reserved characters
    switch (mode) {
      case Mode::kPath:
        return c == '?';
      case Mode::kUserPassword:
        return In("@/?:", c);
      case Mode::kQueryComponent:
        return true;
      case Mode::kFragment:
        return false;
      case Mode::kHost:
        break;
    }
  }
  if (mode == Mode::kFragment && In("!()*", c)) return false;
  return true;
}

std::string Escape(std::string_view s, Mode mode) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (!ShouldEscape(c, mode)) {
      out.push_back(c);
    } else if (c == ' ' && mode == Mode::kQueryComponent) {
      out.push_back('+');
    } else {
      const auto b = static_cast<unsigned char>(c);
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    }
  }
  return out;
}

Result<std::string> Unescape(std::string_view s, Mode mode) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) {
        return MakeError("invalid percent-escape in URL");
      }
      // In a host only "%25" (a zone's "%") or escapes of non-ASCII bytes are allowed.
      if (mode == Mode::kHost && Unhex(s[i + 1]) < 8 && s.substr(i, 3) != "%25") {
        return MakeError("invalid percent-escape in URL host");
      }
      out.push_back(static_cast<char>(Unhex(s[i + 1]) * 16 + Unhex(s[i + 2])));
      i += 3;
      continue;
    }
    if (c == '+' && mode == Mode::kQueryComponent) {
      out.push_back(' ');
    } else {
      if (mode == Mode::kHost && static_cast<unsigned char>(c) < 0x80 && ShouldEscape(c, mode)) {
        return MakeError("invalid character in URL host");
      }
      out.push_back(c);
    }
    ++i;
  }
  return out;
}

// Whether s is already a valid escaped form for the mode (so it can be written as it is).
bool ValidEncoded(std::string_view s, Mode mode) {
  for (char c : s) {
    if (!In("!$&'()*+,;=:@[]%", c) && ShouldEscape(c, mode)) return false;
  }
  return true;
}

bool ValidUserinfo(std::string_view s) {
  for (char c : s) {
    if (!IsAlnum(c) && !In("-._:~!$&'()*+,;=%@", c)) return false;
  }
  return true;
}

bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  return std::all_of(port.begin() + 1, port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Status CheckPort(std::string_view port) {
  if (ValidOptionalPort(port)) return {};
  // The port is shown: it is no secret and names the mistake.
  return Errorf("invalid port {} after host", common::Quote(port));
}

Result<std::string> ParseHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    const auto close = host.find(']');
    if (close == std::string_view::npos) return MakeError("missing ']' in URL host");
    DV_TRY(CheckPort(host.substr(close + 1)));
  } else if (const auto colon = host.rfind(':'); colon != std::string_view::npos) {
    DV_TRY(CheckPort(host.substr(colon)));
  }
  return Unescape(host, Mode::kHost);
}

Status ParseAuthority(std::string_view authority, Url& u) {
  const auto at = authority.rfind('@');
  DV_ASSIGN(u.host,
            ParseHost(at == std::string_view::npos ? authority : authority.substr(at + 1)));
  if (at == std::string_view::npos) return {};
  const auto userinfo = authority.substr(0, at);
  if (!ValidUserinfo(userinfo)) return MakeError("invalid user information in URL");
  u.has_user = true;
  const auto colon = userinfo.find(':');
  DV_ASSIGN(u.username, Unescape(userinfo.substr(0, colon), Mode::kUserPassword));
  if (colon != std::string_view::npos) {
    DV_ASSIGN(u.password, Unescape(userinfo.substr(colon + 1), Mode::kUserPassword));
  }
  return {};
}

// Splits "scheme:rest"; no scheme when the text does not start with one.
Result<std::pair<std::string_view, std::string_view>> SplitScheme(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return MakeError("missing protocol scheme in URL");
      return std::pair{s.substr(0, i), s.substr(i + 1)};
    }
    break;
  }
  return std::pair{std::string_view{}, s};
}

}  // namespace

Result<Url> ParseUrl(std::string_view text) {
  if (std::any_of(text.begin(), text.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
    return MakeError("invalid control character in URL");
  }
  Url u;
  std::string_view rest = text;
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
    u.raw_fragment = std::string(rest.substr(hash + 1));
    DV_ASSIGN(u.fragment, Unescape(u.raw_fragment, Mode::kFragment));
    rest = rest.substr(0, hash);
  }
  DV_ASSIGN(auto parts, SplitScheme(rest));
  u.scheme = common::ToLowerAscii(parts.first);
  rest = parts.second;
  if (!rest.empty() && rest.back() == '?' && std::count(rest.begin(), rest.end(), '?') == 1) {
    u.force_query = true;
    rest.remove_suffix(1);
  } else if (const auto q = rest.find('?'); q != std::string_view::npos) {
    u.raw_query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (rest.empty() || rest[0] != '/') {
    if (!u.scheme.empty()) {
      u.opaque = std::string(rest);
      return u;
    }
    if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) {
      return MakeError("first path segment in URL cannot contain colon");
    }
  }
  if (rest.substr(0, 2) == "//" && (!u.scheme.empty() || rest.substr(0, 3) != "///")) {
    auto authority = rest.substr(2);
    rest = {};
    if (const auto slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    DV_TRY(ParseAuthority(authority, u));
  } else if (!u.scheme.empty() && !rest.empty() && rest[0] == '/') {
    u.omit_host = true;
  }
  u.raw_path = std::string(rest);
  DV_ASSIGN(u.path, Unescape(rest, Mode::kPath));
  return u;
}

std::string RenderUrl(const Url& u, std::optional<std::string_view> userinfo_literal) {
  std::string out;
  if (!u.opaque.empty()) {
    out = u.scheme + ":" + u.opaque;
  } else {
    if (!u.scheme.empty()) out += u.scheme + ":";
    if (!u.scheme.empty() || !u.host.empty() || u.has_user) {
      if (!(u.omit_host && u.host.empty() && !u.has_user)) {
        if (!u.host.empty() || !u.path.empty() || u.has_user) out += "//";
        if (u.has_user) {
          if (userinfo_literal) {
            out += *userinfo_literal;
          } else {
            out += Escape(u.username, Mode::kUserPassword);
            if (u.password) out += ":" + Escape(*u.password, Mode::kUserPassword);
          }
          out += "@";
        }
        out += Escape(u.host, Mode::kHost);
      }
    }
    std::string path = (!u.raw_path.empty() && ValidEncoded(u.raw_path, Mode::kPath))
                           ? u.raw_path
                           : Escape(u.path, Mode::kPath);
    if (!path.empty() && path[0] != '/' && !u.host.empty()) out += "/";
    if (out.empty() && path.substr(0, path.find('/')).find(':') != std::string::npos) {
      out += "./";
    }
    out += path;
  }
  if (u.force_query || !u.raw_query.empty()) out += "?" + u.raw_query;
  if (!u.fragment.empty()) {
    out += "#";
    out += ValidEncoded(u.raw_fragment, Mode::kFragment) ? u.raw_fragment
                                                         : Escape(u.fragment, Mode::kFragment);
  }
  return out;
}

std::vector<QueryParam> ParseQuery(std::string_view raw) {
  std::vector<QueryParam> out;
  while (!raw.empty()) {
    const auto amp = raw.find('&');
    const auto pair = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view{} : raw.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    const auto eq = pair.find('=');
    auto key = Unescape(pair.substr(0, eq), Mode::kQueryComponent);
    auto value = Unescape(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1),
                          Mode::kQueryComponent);
    if (!key.ok() || !value.ok()) continue;
    out.push_back({std::move(key).value(), std::move(value).value()});
  }
  return out;
}

std::string QueryEscape(std::string_view s) { return Escape(s, Mode::kQueryComponent); }

std::string EncodeQuery(std::vector<QueryParam> params) {
  std::stable_sort(params.begin(), params.end(),
                   [](const QueryParam& a, const QueryParam& b) { return a.key < b.key; });
  std::string out;
  for (const auto& p : params) {
    if (!out.empty()) out += '&';
    out += QueryEscape(p.key);
    out += '=';
    out += QueryEscape(p.value);
  }
  return out;
}

bool IsSecretParam(std::string_view key) { return key == "password" || key == "sslpassword"; }

namespace {

// The raw query with the values of secret parameters replaced by "***"; other pairs are kept
// exactly as written.
std::string MaskQuery(std::string_view raw, bool& changed) {
  std::string out;
  bool first = true;
  while (true) {
    const auto amp = raw.find('&');
    const auto pair = raw.substr(0, amp);
    if (!first) out += '&';
    first = false;
    const auto eq = pair.find('=');
    auto key = Unescape(pair.substr(0, eq), Mode::kQueryComponent);
    if (key.ok() && IsSecretParam(*key)) {
      out += pair.substr(0, eq);
      out += "=***";
      changed = true;
    } else {
      out += pair;
    }
    if (amp == std::string_view::npos) break;
    raw = raw.substr(amp + 1);
  }
  return out;
}

}  // namespace

std::string SanitizeDBURL(std::string_view text) {
  if (IsConninfo(text)) {
    auto masked = MaskConninfo(text);
    return masked.ok() ? std::move(masked).value() : std::string("[invalid URL]");
  }
  auto parsed = ParseUrl(text);
  if (!parsed.ok()) return "[invalid URL]";
  Url u = std::move(parsed).value();
  bool query_masked = false;
  if (!u.raw_query.empty()) u.raw_query = MaskQuery(u.raw_query, query_masked);
  if (!u.has_user && !query_masked) return std::string(text);
  return RenderUrl(u, u.has_user ? std::optional<std::string_view>("***:***") : std::nullopt);
}

std::pair<std::string, std::vector<QueryParam>> SplitSecrets(std::string_view text) {
  auto parsed = ParseUrl(text);
  if (!parsed.ok()) return {std::string(text), {}};
  Url u = std::move(parsed).value();
  std::vector<QueryParam> secrets;
  if (u.password) secrets.push_back({"password", *std::exchange(u.password, std::nullopt)});
  bool query_has_secret = false;
  if (!u.raw_query.empty()) {
    std::vector<QueryParam> kept;
    for (auto& p : ParseQuery(u.raw_query)) {
      if (IsSecretParam(p.key)) {
        secrets.push_back(std::move(p));
        query_has_secret = true;
      } else {
        kept.push_back(std::move(p));
      }
    }
    if (query_has_secret) u.raw_query = EncodeQuery(std::move(kept));
  }
  if (secrets.empty()) return {std::string(text), {}};
  return {RenderUrl(u), std::move(secrets)};
}

}  // namespace dv::database
