// Database URLs: parsing and rendering in the generic URL form
// (scheme://user:password@host:port/path?query#fragment), form-style query parameters, and
// the masked form shown to users.
//
// The parser follows the usual rules of URL libraries: a scheme of letters, digits, "+", "-"
// and "."; percent-escapes must be complete; a port must be digits; no control characters.
// Error texts never repeat the URL, its user name or its password.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"

namespace dv::database {

struct Url {
  std::string scheme;  // lower case, without ":"
  std::string opaque;  // "scheme:opaque" forms (no "//")
  bool has_user = false;
  std::string username;                 // decoded
  std::optional<std::string> password;  // decoded; nullopt when the URL gives none
  std::string host;                     // decoded, with the port ("h:5432", "[::1]:5432", "a,b")
  std::string path;                     // decoded
  std::string raw_path;                 // as written
  bool omit_host = false;               // "scheme:/path"
  bool force_query = false;             // a lone "?" at the end
  std::string raw_query;                // as written, without "?"
  std::string fragment;                 // decoded
  std::string raw_fragment;             // as written, without "#"
};

Result<Url> ParseUrl(std::string_view text);

// The URL rendered from its parts. With userinfo_literal set, that text stands for the user
// information as it is, without escaping.
std::string RenderUrl(const Url& u, std::optional<std::string_view> userinfo_literal = {});

// One query parameter, decoded.
struct QueryParam {
  std::string key;
  std::string value;
};

// Form-style query parsing: pairs split on "&", key and value split on the first "=",
// "+" read as a blank; a pair with a bad escape or a ";" is dropped.
std::vector<QueryParam> ParseQuery(std::string_view raw);

// Encodes parameters ordered by key (several values of one key in their given order), each
// key and value form-encoded, joined with "&".
std::string EncodeQuery(std::vector<QueryParam> params);

// Form encoding of one key or value: a blank becomes "+", everything but letters, digits and
// "-", "_", ".", "~" becomes "%XX".
std::string QueryEscape(std::string_view s);

// The URL for messages: user information shown as "***:***", the values of the `password` and
// `sslpassword` parameters as "***"; text that does not parse shows as "[invalid URL]". A
// key=value connection string has its password values masked the same way.
std::string SanitizeDBURL(std::string_view text);

// True for the query and connection-string keys whose values are secrets.
bool IsSecretParam(std::string_view key);

// Moves the secrets out of a database URL: the password of its user information and the
// values of the secret query parameters (IsSecretParam). Returns the URL without them and the
// secrets in the order found, a query parameter after the user information's password (so
// that it wins, as it does for the client library). Text that does not parse comes back
// unchanged, with no secrets.
std::pair<std::string, std::vector<QueryParam>> SplitSecrets(std::string_view text);

}  // namespace dv::database
