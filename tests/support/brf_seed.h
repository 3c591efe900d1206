// Housing-cooperative seed files for tests: a header of 46 fields and rows whose fields are set
// by position, written as the registry importer reads them.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace dv::testsupport {

// One seed row: field position -> text (every other field empty).
using BrfSeedRow = std::map<std::size_t, std::string>;

// A cooperative with an organisation number, a name and, unless lat is empty, a position.
BrfSeedRow BrfCooperative(const std::string& org10, const std::string& name,
                          const std::string& lat = "", const std::string& lon = "");

// The file's text: a header and the rows, fields quoted where CSV needs it.
std::string BrfSeedFile(const std::vector<BrfSeedRow>& rows, std::size_t width = 46);

}  // namespace dv::testsupport
