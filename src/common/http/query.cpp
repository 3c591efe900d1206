/*
 * Decodes query strings into pairs and encodes pairs back, on top of one bytewise escaper and one
 * unescaper. WithQuery runs the whole path: it cuts off the fragment, parses the existing query,
 * appends the new pairs and has EncodeQuery sort and join them. JoinPath leaves the query text as
 * it is.
 */
#include "common/http/query.h"

#include <algorithm>

#include <fmt/format.h>

namespace dv::common::http {

namespace {

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool Unescape(std::string_view in, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%') {
      // Both digits must lie inside the input: in "a%4" i is 1 and the size 3, so the escape is
      // refused.
      if (i + 2 >= in.size()) return false;
      const int hi = Hex(in[i + 1]);
      const int lo = Hex(in[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return true;
}

// Letters, digits and "-", "_", ".", "~" stand for themselves everywhere in a URL.
bool Unreserved(unsigned char u) {
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' ||
         u == '_' || u == '.' || u == '~';
}

std::string Escape(std::string_view s, bool blank_as_plus) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    // Unsigned, so that a byte such as 0xC3 counts as 195 and comes out as "%C3".
    const auto u = static_cast<unsigned char>(c);
    if (Unreserved(u)) {
      out.push_back(c);
    } else if (u == ' ' && blank_as_plus) {
      out.push_back('+');
    } else {
      out += fmt::format("%{:02X}", u);
    }
  }
  return out;
}

}  // namespace

std::string QueryEscape(std::string_view s) { return Escape(s, true); }

std::string PathEscape(std::string_view segment) { return Escape(segment, false); }

QueryParams ParseQuery(std::string_view raw) {
  QueryParams out;
  while (!raw.empty()) {
    // Without a further "&" the position is clamped to the size, so the last pair needs no case of
    // its own.
    const std::size_t amp = std::min(raw.find('&'), raw.size());
    const std::string_view pair = raw.substr(0, amp);
    raw.remove_prefix(std::min(amp + 1, raw.size()));
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    std::string key, value;
    if (!Unescape(pair.substr(0, eq), key)) continue;
    if (eq != std::string_view::npos && !Unescape(pair.substr(eq + 1), value)) continue;
    out.emplace_back(std::move(key), std::move(value));
  }
  return out;
}

std::string EncodeQuery(QueryParams params) {
  // The sort must be stable to keep repeated names in order: b=2, a=1, b=1 becomes "a=1&b=2&b=1".
  std::stable_sort(params.begin(), params.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [k, v] : params) {
    if (!out.empty()) out.push_back('&');
    out += QueryEscape(k);
    out.push_back('=');
    out += QueryEscape(v);
  }
  return out;
}

std::string WithQuery(std::string_view url, const QueryParams& add) {
  std::string_view fragment;
  // The fragment is cut first, since a "?" behind the "#" belongs to it and starts no query.
  if (const auto hash = url.find('#'); hash != std::string_view::npos) {
    fragment = url.substr(hash);
    url = url.substr(0, hash);
  }
  QueryParams params;
  std::string_view base = url;
  if (const auto q = url.find('?'); q != std::string_view::npos) {
    params = ParseQuery(url.substr(q + 1));
    base = url.substr(0, q);
  }
  params.insert(params.end(), add.begin(), add.end());
  std::string out(base);
  const std::string query = EncodeQuery(std::move(params));
  // When no parameter is left, a bare "?" in the URL is dropped too.
  if (!query.empty()) out += "?" + query;
  out += fragment;
  return out;
}

std::string JoinPath(std::string_view url, std::string_view path) {
  const std::size_t end = std::min(url.find_first_of("?#"), url.size());
  std::string out(url.substr(0, end));
  // Appended as given: the caller escapes the segments and supplies the leading slash.
  out += path;
  out += url.substr(end);
  return out;
}

}  // namespace dv::common::http
