// The `migrate` command's helper that tests reach directly.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "common/error.h"

namespace dv::cli {

// The database URL in the form the migration program is given: without `search_path` (which
// it does not understand), the other query parameters re-encoded in key order, and the scheme
// "postgresql" in place of "postgres". Text that does not parse comes back unchanged.
std::string AtlasURL(std::string_view url);

// How the migration program reaches the database.
struct AtlasTarget {
  std::string url;    // for its command line, which every local user can read: no secret in it
  std::string shown;  // for our own output: masked
  // The secrets (password, key password) by the environment variable that carries each.
  std::map<std::string, std::string> env;
};

// The target for the configured database URL. A key=value connection string is turned into
// the equivalent URL first; a text that is neither fails (without repeating it), since its
// secrets could not be kept off the command line.
Result<AtlasTarget> AtlasTargetFor(std::string_view database_url);

}  // namespace dv::cli
