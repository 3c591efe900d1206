#include "importer/lantmateriet/values.h"

namespace dv::importer::lantmateriet {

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

void AppendPointAndSource(database::Params& v, bool hasPoint, double x, double y,
                          const std::string& contentHash, const std::string& sourceFile) {
  v.push_back(hasPoint ? database::Param(x) : database::Param(std::nullopt));
  v.push_back(hasPoint ? database::Param(y) : database::Param(std::nullopt));
  v.emplace_back(contentHash);
  v.emplace_back(sourceFile);
}

}  // namespace dv::importer::lantmateriet
