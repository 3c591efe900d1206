// The `migrate` command's helper that tests reach directly.
#pragma once

#include <string>
#include <string_view>

namespace dv::cli {

// The database URL in the form the migration program is given: without `search_path` (which
// it does not understand), the other query parameters re-encoded in key order, and the scheme
// "postgresql" in place of "postgres". Text that does not parse comes back unchanged.
std::string AtlasURL(std::string_view url);

}  // namespace dv::cli
