// The names of the weekly bulk archives ("%02d_%d.zip": ISO week, batch) and the calendar span
// of an ISO week, as the parallel display labels them.
#include <array>
#include <cctype>
#include <chrono>

#include <fmt/format.h>

#include "cli/arsredovisning.h"

namespace dv::cli {

namespace {

// Reads an optionally signed decimal number of at most `width` characters (0: any) at `pos`,
// after blanks, as a formatted scan does; nullopt when no digit follows.
std::optional<int> ScanInt(std::string_view s, std::size_t& pos, std::size_t width) {
  while (pos < s.size() && s[pos] == ' ') ++pos;
  std::size_t i = pos;
  const std::size_t limit = width == 0 ? s.size() : std::min(s.size(), pos + width);
  bool negative = false;
  if (i < limit && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  const std::size_t digits = i;
  long long v = 0;
  while (i < limit && std::isdigit(static_cast<unsigned char>(s[i])) != 0) {
    if (v < 1000000000LL) v = v * 10 + (s[i] - '0');
    ++i;
  }
  if (i == digits) return std::nullopt;
  pos = i;
  return static_cast<int>(negative ? -v : v);
}

bool ScanLiteral(std::string_view s, std::size_t& pos, std::string_view lit) {
  if (s.substr(pos, lit.size()) != lit) return false;
  pos += lit.size();
  return true;
}

constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

ZipName ParseZipFilename(std::string_view name) {
  ZipName out;
  std::size_t pos = 0;
  const auto week = ScanInt(name, pos, 2);
  if (!week) return out;
  out.week = *week;
  if (!ScanLiteral(name, pos, "_")) return out;
  const auto batch = ScanInt(name, pos, 0);
  if (!batch) return out;
  out.batch = *batch;
  return out;
}

std::string WeekDateRange(int year, int week) {
  using namespace std::chrono;
  const sys_days jan4{std::chrono::year{year} / January / 4};
  const unsigned weekday = std::chrono::weekday{jan4}.iso_encoding();  // Monday 1 .. Sunday 7
  const sys_days start = jan4 - days{weekday - 1} + days{7 * (week - 1)};
  const sys_days end = start + days{6};
  const year_month_day s{start};
  const year_month_day e{end};
  const char* sm = kMonths[static_cast<unsigned>(s.month()) - 1];
  const char* em = kMonths[static_cast<unsigned>(e.month()) - 1];
  if (s.month() == e.month()) {
    return fmt::format("{} {}-{}", sm, static_cast<unsigned>(s.day()),
                       static_cast<unsigned>(e.day()));
  }
  return fmt::format("{} {} - {} {}", sm, static_cast<unsigned>(s.day()), em,
                     static_cast<unsigned>(e.day()));
}

int CountBatchesForWeek(const std::vector<ZipInfo>& zips, std::string_view year, int week) {
  int n = 0;
  for (const ZipInfo& z : zips) {
    if (z.year == year && ParseZipFilename(z.filename).week == week) ++n;
  }
  return n;
}

}  // namespace dv::cli
