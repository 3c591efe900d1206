/*
 * Only emptiness decides on NULL: a text of blanks goes through as it is.
 */
#include "importer/values.h"

namespace dv::importer {

database::Param NullString(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return s;
}

database::Param NullTime(const common::Timestamp& t) {
  if (t.IsZero()) return std::nullopt;
  return common::FormatRfc3339(t, true);
}

}  // namespace dv::importer
