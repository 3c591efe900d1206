/*
 * Converts values that may be missing into database parameters, with std::nullopt standing for the
 * missing ones, and appends a fixed group of them to a parameter list.
 */
#include "lantmateriet/importers/values.h"

namespace dv::lantmateriet::importers {

database::Param NullString(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return s;
}

database::Param NullInt(const std::optional<std::int64_t>& v) { return v; }

database::Param NullFloat(const std::optional<double>& v) { return v; }

database::Param NullTime(const common::Timestamp& t) {
  if (t.IsZero()) return std::nullopt;
  return common::FormatRfc3339(t, true);
}

// Pushes four parameters whether or not there is a point, so the positions of whatever the caller
// appends next stay the same; without a point x and y are ignored.
void AppendPointAndSource(database::Params& v, bool has_point, double x, double y,
                          const std::string& content_hash, const std::string& source_file) {
  v.push_back(has_point ? database::Param(x) : database::Param(std::nullopt));
  v.push_back(has_point ? database::Param(y) : database::Param(std::nullopt));
  v.emplace_back(content_hash);
  v.emplace_back(source_file);
}

}  // namespace dv::lantmateriet::importers
