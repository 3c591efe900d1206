/*
 * Takes the municipality code and the dataset version from the text of a file name alone, without
 * opening the file.
 */
#include "lantmateriet/importers/filename.h"

#include <re2/re2.h>

namespace dv::lantmateriet::importers {
namespace {

const RE2& KommunPattern() {
  // Compiled on the first call and shared by later ones.
  static const RE2 kRe(R"(_kn(\d{4})\.gpkg$)");
  return kRe;
}

}  // namespace

std::string KommunKodFromFilename(std::string_view base_name) {
  std::string code;
  // \d in RE2 is ASCII only, as the file names are.
  if (!RE2::PartialMatch(base_name, KommunPattern(), &code)) return "";
  return code;
}

std::string ExtractDatasetVersion(std::string_view file_name) {
  constexpr std::string_view kExt = ".gpkg";
  if (file_name.size() >= kExt.size() && file_name.substr(file_name.size() - kExt.size()) == kExt) {
    file_name.remove_suffix(kExt.size());
  }
  // The extension is already gone here, so "a_b_2025.gpkg" gives "2025", not "2025.gpkg"; a name
  // ending in "_" gives "".
  const auto cut = file_name.rfind('_');
  if (cut == std::string_view::npos) return "aktuell";
  return std::string(file_name.substr(cut + 1));
}

}  // namespace dv::lantmateriet::importers
