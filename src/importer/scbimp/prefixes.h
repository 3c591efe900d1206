// Where a company walk starts when the operator names a start prefix: that prefix, then every
// later prefix at each length down to the default it lies under, then the later defaults, so
// that the walk covers every number from the start prefix on. "162" gives
// [162 163 ... 169 19 20]; "1625" gives [1625 1626 ... 1629 163 ... 169 19 20]; a prefix under
// no default is walked alone ("5" gives [5]); no start prefix gives the defaults.
#pragma once

#include <string>
#include <vector>

namespace dv::importer::scbimp {

std::vector<std::string> DetermineStartingPrefixes(const std::string& start,
                                                   const std::vector<std::string>& defaults);

}  // namespace dv::importer::scbimp
