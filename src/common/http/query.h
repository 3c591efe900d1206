// URL parts built from values: query strings in the form encoding ("+" for a blank, "%XX" for
// every byte but letters, digits and "-", "_", ".", "~"; parameters ordered by name) and
// escaped path segments.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dv::common::http {

using QueryParams = std::vector<std::pair<std::string, std::string>>;

// Form encoding of one name or value.
std::string QueryEscape(std::string_view s);

// One path segment with every byte but letters, digits and "-", "_", ".", "~" as "%XX" (a
// blank too, and "/", so the segment stays one).
std::string PathEscape(std::string_view segment);

// Splits "a=1&b=x+y" into decoded pairs; a pair without "=" has an empty value, empty pairs
// and pairs with a broken escape are dropped.
QueryParams ParseQuery(std::string_view raw);

// The parameters sorted by name (values of one name keep their order), encoded and joined
// with "&".
std::string EncodeQuery(QueryParams params);

// The URL with the parameters merged into its query (those it already has kept), the whole
// query re-encoded in name order; a fragment stays at the end.
std::string WithQuery(std::string_view url, const QueryParams& add);

// The URL with `path` appended to its path, before any query and fragment:
// ("https://h/v1?key=K", "/collections") gives "https://h/v1/collections?key=K".
std::string JoinPath(std::string_view url, std::string_view path);

}  // namespace dv::common::http
