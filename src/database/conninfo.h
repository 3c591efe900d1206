// From the configured database URL to the keyword/value pairs the PostgreSQL client library
// takes.
//
// Accepted forms: a "postgres://" or "postgresql://" URL, a key=value connection string
// ("host=db port=5432 dbname=x"), or the empty text (the client library's own defaults and
// the standard PG* environment variables decide everything). Parameters the client library
// does not know, such as `search_path`, become run-time parameters of the session
// ("options=-c search_path=..."). Every session is opened with client_encoding UTF8 and
// DateStyle ISO, which the row scanning and the parameter checks rely on.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace dv::database {

struct ConnParam {
  std::string key;
  std::string value;
};
using ConnParams = std::vector<ConnParam>;

// The keyword/value pairs for one database URL. Errors name what is wrong without repeating
// the URL or any secret in it.
Result<ConnParams> ConnectionParams(std::string_view url);

// A key=value connection string with the values of `password` and `sslpassword` replaced by
// "***" and everything else kept as written; an error when the text does not parse.
Result<std::string> MaskConninfo(std::string_view text);

// Whether the text is a key=value connection string rather than a URL: no "://" in it and at
// least one "=".
bool IsConninfo(std::string_view text);

// A key=value connection string as the equivalent "postgresql://" URL, for programs that take
// URLs only: one host (not a socket directory) with its port and the database name in their
// places, the user and its password in the user information, every other keyword (a password
// without a user included) as a query parameter; a keyword given twice counts with its last value.
// Fails, without repeating the text, when it does not parse.
Result<std::string> ConninfoToUrl(std::string_view text);

// Escapes a value for the "options" connection parameter (blanks and backslashes).
std::string EscapeOptionValue(std::string_view v);

}  // namespace dv::database
