/*
 * Turns sparse rows, keyed by field position, into comma-separated text of a fixed width.
 */
#include "support/brf_seed.h"

namespace dv::testsupport {
namespace {

// Quotes inside a quoted field are doubled, so 5" pipe becomes "5"" pipe".
std::string CsvField(const std::string& v) {
  if (v.find_first_of(",\"\n\r") == std::string::npos) return v;
  std::string q = "\"";
  for (char c : v) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

}  // namespace

BrfSeedRow BrfCooperative(const std::string& org10, const std::string& name,
                          const std::string& lat, const std::string& lon) {
  BrfSeedRow r{{0, "Ja"}, {1, org10}, {4, name}};
  if (!lat.empty()) {
    // Both coordinates hang on lat; a lon given alone is ignored.
    r[36] = lat;
    r[37] = lon;
  }
  return r;
}

std::string BrfSeedFile(const std::vector<BrfSeedRow>& rows, std::size_t width) {
  std::string out;
  for (std::size_t i = 0; i < width; ++i) out += (i ? ",col" : "col") + std::to_string(i);
  out += "\n";
  for (const auto& row : rows) {
    // Unset positions become empty fields, and positions at or beyond width are not written.
    for (std::size_t i = 0; i < width; ++i) {
      if (i > 0) out += ',';
      auto it = row.find(i);
      if (it != row.end()) out += CsvField(it->second);
    }
    out += "\n";
  }
  return out;
}

}  // namespace dv::testsupport
