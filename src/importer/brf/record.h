// One cooperative of the registry's seed file, and how a row of the file becomes one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dv::importer::brf {

struct BrfRecord {
  bool is_active = false;
  std::string org_nr10;  // as in the file
  std::string org_nr12;  // "16" and org_nr10: the registry's key
  std::string registration_date;
  std::string fiscal_year;
  std::string name;
  std::string county_code;
  std::string municipality_code;  // county and municipality, each padded to two digits
  std::string county_name;
  std::string municipality_name;
  std::string postal_code;
  std::string city;
  std::string district;
  std::string postal_co;
  std::string postal_address;
  std::string postal_postnr;
  std::string postal_postort;
  int apartment_count = 0;  // 0 when the file gives none
  double latitude = 0;      // WGS 84; both 0 when the file gives no usable position
  double longitude = 0;
  double board_latitude = 0;
  double board_longitude = 0;
  std::string broadband_provider;
  std::string broadband_speed;
  bool broadband_collect = false;
  std::string broadband_cost;
  std::string telestation_eng_niv;
  std::string telestation_man_niv;
  std::string telestation_overord;
  std::string telestation_tillh;
  std::string telestation_typ;
};

// The record of one data row (fields as the file holds them, at least 45); nullopt when its
// organisation number is not ten ASCII digits, which skips the row.
std::optional<BrfRecord> ParseRecord(const std::vector<std::string>& fields);

// A position inside Sweden's bounding box (latitude 55..70, longitude 10..25, bounds included)
// from its two texts; (0, 0) when either does not read as a finite number or lies outside.
std::pair<double, double> ParseSwedishCoords(std::string_view lat, std::string_view lon);

bool IsDigits(std::string_view s);
// s left-padded with `pad` to at least n characters.
std::string PadLeft(std::string_view s, std::size_t n, char pad);
// The exchange columns write "Not found" where they have nothing.
std::string CleanTelestation(std::string_view s);
// A strict YYYY-MM-DD calendar date, as written; nullopt for anything else.
std::optional<std::string> IsoDate(std::string_view s);
// A decimal integer with an optional sign; nullopt when the text is not one or overflows.
std::optional<std::int64_t> ParseInteger(std::string_view s);

}  // namespace dv::importer::brf
