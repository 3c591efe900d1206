/*
 * Runs tables of file names through the two name parsers and compares the text each gives back,
 * printing the name when a row fails.
 */
#include "lantmateriet/importers/filename.h"

#include <gtest/gtest.h>

namespace dv::lantmateriet::importers {
namespace {

TEST(KommunKodFromFilename, TakesTheFourDigitsBeforeTheEnding) {
  // Exactly four ASCII digits must stand between _kn and a final lower-case .gpkg; kn123 and
  // kn12345 both give the empty code.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"byggnader_kn1234.gpkg", "1234"},
      {"fastighetsindelning_kn0180.gpkg", "0180"},
      {"a_b_kn0001.gpkg", "0001"},
      {"_kn9999.gpkg", "9999"},
      {"byggnader_kn123.gpkg", ""},
      {"byggnader_kn12345.gpkg", ""},
      {"byggnader_kn0180.GPKG", ""},
      {"byggnader_kn0180.gpkg.zip", ""},
      {"byggnader_kn0180.gpkg\n", ""},
      {"byggnader_KN0180.gpkg", ""},
      {"byggnader_kn01a0.gpkg", ""},
      {"byggnader_kn٠١٢٣.gpkg", ""},  // digits of another script do not count
      {"", ""},
  };
  for (const auto& [name, code] : cases) {
    EXPECT_EQ(KommunKodFromFilename(name), code) << name;
  }
}

TEST(ExtractDatasetVersion, IsThePartAfterTheLastUnderscore) {
  // Without an underscore the version is aktuell, while x_.gpkg has one with nothing behind it and
  // gives an empty version. The upper-case ending in x_2025.GPKG is not cut off.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"x_y_2025.gpkg", "2025"},
      {"kommuner.gpkg", "aktuell"},
      {"kommuner", "aktuell"},
      {"x_.gpkg", ""},
      {"x_2025.GPKG", "2025.GPKG"},
      {"kommun-lan-rike_kn0180.gpkg", "kn0180"},
      {"a_b_c", "c"},
  };
  for (const auto& [name, version] : cases) {
    EXPECT_EQ(ExtractDatasetVersion(name), version) << name;
  }
}

}  // namespace
}  // namespace dv::lantmateriet::importers
