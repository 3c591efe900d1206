/*
 * Turns the text fields of one seed row into a BrfRecord. ParseRecord picks each field by its
 * fixed position, trims it and hands it to a small strict parser where one is needed. Only a bad
 * organisation number rejects the row; unusable counts and coordinates become 0, and the
 * registration date stays as text until the importer checks it with IsoDate.
 */
#include "importer/brf/record.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <tuple>

#include "common/text.h"

namespace dv::importer::brf {
namespace {

// Zero-based positions in a seed row. The gaps, such as 12 and 14, are columns that are not read.
constexpr std::size_t kIsActive = 0;
constexpr std::size_t kOrgNr = 1;
constexpr std::size_t kRegistrationDate = 2;
constexpr std::size_t kFiscalYear = 3;
constexpr std::size_t kName = 4;
constexpr std::size_t kCounty = 5;
constexpr std::size_t kMunicipality = 6;
constexpr std::size_t kCountyName = 7;
constexpr std::size_t kMunicipalityName = 8;
constexpr std::size_t kPostalCode = 9;
constexpr std::size_t kCity = 10;
constexpr std::size_t kDistrict = 11;
constexpr std::size_t kBroadbandProvider = 13;
constexpr std::size_t kBroadbandSpeed = 15;
constexpr std::size_t kBroadbandCollective = 16;
constexpr std::size_t kBroadbandCost = 18;
constexpr std::size_t kPostalCo = 20;
constexpr std::size_t kPostalAddress = 21;
constexpr std::size_t kPostalPostnr = 22;
constexpr std::size_t kPostalPostort = 23;
constexpr std::size_t kApartmentCount = 24;
constexpr std::size_t kLatitude = 36;
constexpr std::size_t kLongitude = 37;
constexpr std::size_t kBoardLatitude = 38;
constexpr std::size_t kBoardLongitude = 39;
// The first of five neighbouring columns, 40 to 44, so a full row has at least 45 fields.
constexpr std::size_t kTelestationFirst = 40;

// std::from_chars takes no leading plus, so one is removed first. The whole text must be used up:
// "59.33" is read, while "59,33" stops at the comma and gives nullopt. Texts like "inf" and "nan"
// do parse, which is why ParseSwedishCoords tests for finite values.
std::optional<double> ParseFloat(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return std::nullopt;
  double v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

bool LeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

// An empty text passes, so callers check the length themselves.
bool IsDigits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string PadLeft(std::string_view s, std::size_t n, char pad) {
  std::string out;
  // The test also keeps the unsigned subtraction from wrapping round; a text longer than n is kept
  // whole.
  if (s.size() < n) out.assign(n - s.size(), pad);
  out.append(s);
  return out;
}

std::string CleanTelestation(std::string_view s) {
  return s == "Not found" ? std::string() : std::string(s);
}

std::optional<std::string> IsoDate(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  if (!IsDigits(s.substr(0, 4)) || !IsDigits(s.substr(5, 2)) || !IsDigits(s.substr(8, 2))) {
    return std::nullopt;
  }
  // std::stoi cannot throw here, as each part is known to be two or four digits.
  const int year = std::stoi(std::string(s.substr(0, 4)));
  const int month = std::stoi(std::string(s.substr(5, 2)));
  const int day = std::stoi(std::string(s.substr(8, 2)));
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be checked before it indexes kDays. February then gets its extra day in leap
  // years, so 2024-02-29 passes and 2023-02-29 does not.
  if (month < 1 || month > 12 || day < 1) return std::nullopt;
  const int last = kDays[month - 1] + (month == 2 && LeapYear(year) ? 1 : 0);
  if (day > last) return std::nullopt;
  return std::string(s);
}

// The sign is taken off first and the digits are read as a positive number, so negating it cannot
// overflow. A sign alone or a second sign gives nullopt.
std::optional<std::int64_t> ParseInteger(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || !IsDigits(s)) return std::nullopt;
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return negative ? -v : v;
}

std::pair<double, double> ParseSwedishCoords(std::string_view lat, std::string_view lon) {
  const auto la = ParseFloat(lat);
  const auto lo = ParseFloat(lon);
  // NaN has to be caught here, because every range comparison below is false for it and would let
  // it through. One bad half discards both, so a position is never half filled.
  if (!la || !lo || !std::isfinite(*la) || !std::isfinite(*lo)) return {0, 0};
  if (*la < 55 || *la > 70 || *lo < 10 || *lo > 25) return {0, 0};
  return {*la, *lo};
}

std::optional<BrfRecord> ParseRecord(const std::vector<std::string>& fields) {
  // Positions beyond the end of the row read as empty instead of going out of bounds.
  const auto f = [&](std::size_t i) -> std::string {
    return i < fields.size() ? std::string(common::TrimSpace(fields[i])) : std::string();
  };
  BrfRecord r;
  r.org_nr10 = f(kOrgNr);
  if (r.org_nr10.size() != 10 || !IsDigits(r.org_nr10)) return std::nullopt;
  r.org_nr12 = "16" + r.org_nr10;
  r.is_active = f(kIsActive) == "Ja";
  r.registration_date = f(kRegistrationDate);
  r.fiscal_year = f(kFiscalYear);
  r.name = f(kName);
  r.county_code = f(kCounty);
  // County "1" and municipality "80" give "0180".
  r.municipality_code = PadLeft(f(kCounty), 2, '0') + PadLeft(f(kMunicipality), 2, '0');
  r.county_name = f(kCountyName);
  r.municipality_name = f(kMunicipalityName);
  r.postal_code = f(kPostalCode);
  r.city = f(kCity);
  r.district = f(kDistrict);
  r.broadband_provider = f(kBroadbandProvider);
  r.broadband_speed = f(kBroadbandSpeed);
  r.broadband_collect = !f(kBroadbandCollective).empty();
  r.broadband_cost = f(kBroadbandCost);
  r.postal_co = f(kPostalCo);
  r.postal_address = f(kPostalAddress);
  r.postal_postnr = f(kPostalPostnr);
  r.postal_postort = f(kPostalPostort);
  // ParseInteger takes digits only, so "24 st" ends up as 0, which the importer writes as NULL.
  const auto apartments = ParseInteger(f(kApartmentCount));
  // A count beyond the column's range is as unusable as one that is not a number.
  r.apartment_count = apartments && *apartments >= INT32_MIN && *apartments <= INT32_MAX
                          ? static_cast<int>(*apartments)
                          : 0;
  std::tie(r.latitude, r.longitude) = ParseSwedishCoords(f(kLatitude), f(kLongitude));
  std::tie(r.board_latitude, r.board_longitude) =
      ParseSwedishCoords(f(kBoardLatitude), f(kBoardLongitude));
  r.telestation_eng_niv = CleanTelestation(f(kTelestationFirst));
  r.telestation_man_niv = CleanTelestation(f(kTelestationFirst + 1));
  r.telestation_overord = CleanTelestation(f(kTelestationFirst + 2));
  r.telestation_tillh = CleanTelestation(f(kTelestationFirst + 3));
  r.telestation_typ = CleanTelestation(f(kTelestationFirst + 4));
  return r;
}

}  // namespace dv::importer::brf
