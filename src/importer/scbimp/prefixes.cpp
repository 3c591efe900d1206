/*
 * Turns a start prefix into an ordered walk list; "later" means position in `defaults`, so their
 * order matters.
 */
#include "importer/scbimp/prefixes.h"

namespace dv::importer::scbimp {

std::vector<std::string> DetermineStartingPrefixes(const std::string& start,
                                                   const std::vector<std::string>& defaults) {
  if (start.empty()) return defaults;
  std::size_t matched = 0;
  while (matched < defaults.size() && !start.starts_with(defaults[matched])) ++matched;
  if (matched == defaults.size()) return {start};
  std::vector<std::string> out{start};
  // With "1625" under "16", length 4 adds 1626 to 1629 and length 3 adds 163 to 169; a digit 9
  // adds nothing at its length.
  for (std::size_t len = start.size(); len > defaults[matched].size(); --len) {
    const std::string stem = start.substr(0, len - 1);
    for (char c = static_cast<char>(start[len - 1] + 1); c <= '9'; ++c) out.push_back(stem + c);
  }
  out.insert(out.end(), defaults.begin() + static_cast<std::ptrdiff_t>(matched) + 1,
             defaults.end());
  return out;
}

}  // namespace dv::importer::scbimp
