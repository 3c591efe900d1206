/*
 * Reads the municipality code and the dataset version out of a file name by its text alone.
 */
#include "importer/lantmateriet/filename.h"

#include <re2/re2.h>

namespace dv::importer::lantmateriet {
namespace {

const RE2& KommunPattern() {
  static const RE2 kRe(R"(_kn(\d{4})\.gpkg$)");
  return kRe;
}

}  // namespace

// Needs exactly four digits between "_kn" and the final ".gpkg": "x_kn0180.gpkg" gives "0180",
// "x_kn180.gpkg" an empty string.
std::string KommunKodFromFilename(std::string_view baseName) {
  std::string code;
  // \d in RE2 is ASCII only, as the file names are.
  if (!RE2::PartialMatch(baseName, KommunPattern(), &code)) return "";
  return code;
}

std::string ExtractDatasetVersion(std::string_view fileName) {
  constexpr std::string_view kExt = ".gpkg";
  if (fileName.size() >= kExt.size() && fileName.substr(fileName.size() - kExt.size()) == kExt) {
    fileName.remove_suffix(kExt.size());
  }
  const auto cut = fileName.rfind('_');
  if (cut == std::string_view::npos) return "aktuell";
  // "a_b_2025.gpkg" gives "2025"; "a_.gpkg" gives an empty version.
  return std::string(fileName.substr(cut + 1));
}

}  // namespace dv::importer::lantmateriet
