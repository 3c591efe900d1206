/*
 * Turns optional numbers into statement parameters and appends a point record's closing values;
 * four are pushed whether or not a point exists, so the hash and source file keep their positions.
 */
#include "importer/lantmateriet/values.h"

namespace dv::importer::lantmateriet {

database::Param NullInt(const std::optional<std::int64_t>& v) { return v; }

database::Param NullFloat(const std::optional<double>& v) { return v; }

void AppendPointAndSource(database::Params& v, bool has_point, double x, double y,
                          const std::string& content_hash, const std::string& source_file) {
  v.push_back(has_point ? database::Param(x) : database::Param(std::nullopt));
  v.push_back(has_point ? database::Param(y) : database::Param(std::nullopt));
  v.emplace_back(content_hash);
  v.emplace_back(source_file);
}

}  // namespace dv::importer::lantmateriet
