/*
 * Parses and prints timestamps that hold UTC seconds, nanoseconds and the offset they were written
 * with. Parsers read left to right through small helpers that share a position, check the ranges,
 * then subtract the offset to reach UTC. Formatters go the other way: LocalDayOf adds the offset
 * and splits off the day, and ToLocalTime turns that into calendar fields. The offset therefore
 * changes how a time is shown, not which instant it is.
 */
#include "common/timestamp.h"

#include <chrono>

#include <fmt/core.h>

namespace dv::common {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01, negative before it; 2024-01-01 gives 19723. The date must exist, so the
// parsers call ValidDate first.
std::int64_t DaysFromCivil(int y, unsigned m, unsigned d) {
  using namespace std::chrono;
  return sys_days{year{y} / month{m} / day{d}}.time_since_epoch().count();
}

bool ValidDate(int y, unsigned m, unsigned d) {
  using namespace std::chrono;
  return year_month_day{year{y}, month{m}, day{d}}.ok();
}

// Reads exactly n decimal digits at s[pos]; advances pos.
bool Digits(std::string_view s, std::size_t& pos, std::size_t n, int& out) {
  // pos and out change only on success, so a failed read leaves both as they were.
  if (pos + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  pos += n;
  return true;
}

bool Expect(std::string_view s, std::size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

// "YYYY-MM-DD" at s[pos].
bool ReadDate(std::string_view s, std::size_t& pos, int& y, int& m, int& d) {
  return Digits(s, pos, 4, y) && Expect(s, pos, '-') && Digits(s, pos, 2, m) &&
         Expect(s, pos, '-') && Digits(s, pos, 2, d) &&
         ValidDate(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
}

// "HH:MM:SS" at s[pos].
bool ReadClock(std::string_view s, std::size_t& pos, int& h, int& mi, int& se) {
  // Checks the shape only. The callers test the ranges themselves, because they differ on hour 24
  // and second 60.
  return Digits(s, pos, 2, h) && Expect(s, pos, ':') && Digits(s, pos, 2, mi) &&
         Expect(s, pos, ':') && Digits(s, pos, 2, se);
}

// An optional fraction of a second (".123"), kept to the nanosecond; false for a bare ".".
bool ReadFraction(std::string_view s, std::size_t& pos, std::int32_t& nanos) {
  nanos = 0;
  if (pos >= s.size() || s[pos] != '.') return true;
  ++pos;
  std::size_t n = 0;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
    // Digits past the ninth are consumed but dropped without rounding, which also keeps nanos
    // within 32 bits.
    if (n < 9) nanos = nanos * 10 + (s[pos] - '0');
    ++n;
    ++pos;
  }
  if (n == 0) return false;
  // Scales a short fraction up to nanoseconds: ".5" reads 5, and eight more steps make it
  // 500000000.
  for (std::size_t i = n; i < 9; ++i) nanos *= 10;
  return true;
}

// A time as read on a clock at its offset.
struct LocalTime {
  int year;
  unsigned month;
  unsigned day;
  unsigned weekday;   // 0 = Sunday
  std::int64_t secs;  // seconds since midnight
};

LocalTime ToLocalTime(const Timestamp& t) {
  using namespace std::chrono;
  const auto [days, secs] = LocalDayOf(t);
  const sys_days sd{std::chrono::days{days}};
  const year_month_day ymd{sd};
  return LocalTime{int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()),
                   weekday{sd}.c_encoding(), secs};
}

// ".5" for half a second: the nanoseconds without trailing zeros; nothing for none.
void AppendFraction(std::string& out, std::int32_t nanos) {
  // Also guards the loop below: a positive value has a non-zero digit, so frac cannot run empty.
  if (nanos <= 0) return;
  std::string frac = fmt::format("{:09d}", nanos);
  while (frac.back() == '0') frac.pop_back();
  out += '.';
  out += frac;
}

}  // namespace

LocalDay LocalDayOf(const Timestamp& t) {
  const std::int64_t local = t.seconds + t.offset;
  // Floor division, so that times before 1970 land on the right day.
  LocalDay out{local / kSecondsPerDay, local % kSecondsPerDay};
  // C++ division truncates toward zero. For local = -1 it gives day 0 and -1 seconds, corrected
  // here to day -1 and 86399 seconds, the last second of 1969.
  if (out.secs < 0) {
    out.secs += kSecondsPerDay;
    --out.days;
  }
  return out;
}

Timestamp Timestamp::FromTimePoint(TimePoint tp, std::int32_t offset) {
  namespace ch = std::chrono;
  const auto since = tp.time_since_epoch();
  // Rounding down keeps nanos non-negative: half a second before 1970 becomes seconds -1 and nanos
  // 500000000.
  auto secs = ch::floor<ch::seconds>(since);
  Timestamp t;
  t.seconds = secs.count();
  t.nanos = static_cast<std::int32_t>(ch::duration_cast<ch::nanoseconds>(since - secs).count());
  t.offset = offset;
  return t;
}

Timestamp Timestamp::FromDate(int year, unsigned month, unsigned day) {
  Timestamp t;
  t.seconds = DaysFromCivil(year, month, day) * kSecondsPerDay;
  t.nanos = 0;
  t.offset = 0;
  return t;
}

std::optional<TimePoint> Timestamp::ToTimePoint() const {
  namespace ch = std::chrono;
  // The second held back at each end leaves room to add nanos without overflow. With a 64-bit
  // nanosecond clock the range is about 292 years either side of 1970, far less than seconds can
  // hold, hence the empty result. The offset plays no part in the conversion.
  constexpr auto kMax = ch::duration_cast<ch::seconds>(TimePoint::duration::max()).count() - 1;
  constexpr auto kMin = ch::duration_cast<ch::seconds>(TimePoint::duration::min()).count() + 1;
  if (seconds > kMax || seconds < kMin) return std::nullopt;
  return TimePoint(
      ch::duration_cast<TimePoint::duration>(ch::seconds(seconds) + ch::nanoseconds(nanos)));
}

std::optional<Timestamp> ParseRfc3339(std::string_view s) {
  std::size_t pos = 0;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
  if (!ReadDate(s, pos, y, mo, d)) return std::nullopt;
  if (pos >= s.size() || (s[pos] != 'T' && s[pos] != 't')) return std::nullopt;
  ++pos;
  if (!ReadClock(s, pos, h, mi, se)) return std::nullopt;
  // Second 60 is refused here, while ParsePostgresTimestamp accepts it.
  if (h > 23 || mi > 59 || se > 59) return std::nullopt;

  std::int32_t nanos = 0;
  if (!ReadFraction(s, pos, nanos)) return std::nullopt;

  std::int32_t offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    const int sign = s[pos] == '-' ? -1 : 1;
    ++pos;
    int oh = 0, om = 0;
    if (!Digits(s, pos, 2, oh) || !Expect(s, pos, ':') || !Digits(s, pos, 2, om)) {
      return std::nullopt;
    }
    if (oh > 23 || om > 59) return std::nullopt;
    offset = sign * (oh * 3600 + om * 60);
  } else {
    // An offset or "Z" is required; a time without one names no definite instant.
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;

  Timestamp t;
  const std::int64_t local =
      DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * kSecondsPerDay +
      h * 3600 + mi * 60 + se;
  // The clock reading is ahead of UTC by the offset. 2024-01-01T01:30:00+02:00 has local
  // 1704072600, less 7200 gives 1704065400, which is 23:30 UTC on the day before.
  t.seconds = local - offset;
  t.nanos = nanos;
  t.offset = offset;
  return t;
}

std::optional<Timestamp> ParseDate(std::string_view s) {
  std::size_t pos = 0;
  int y = 0, m = 0, d = 0;
  // Nothing may follow the date; the result is midnight UTC.
  if (!ReadDate(s, pos, y, m, d) || pos != s.size()) return std::nullopt;
  return Timestamp::FromDate(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
}

std::string FormatRfc3339(const Timestamp& t, bool fraction) {
  const LocalTime lt = ToLocalTime(t);
  std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", lt.year, lt.month,
                                lt.day, lt.secs / 3600, lt.secs / 60 % 60, lt.secs % 60);
  if (fraction) AppendFraction(out, t.nanos);
  if (t.offset == 0) {
    out += 'Z';
  } else {
    // The sign is taken apart from the digits, as dividing a negative offset would put a minus on
    // both parts. -19800 gives 330 minutes and prints "-05:30".
    const int abs_min = (t.offset < 0 ? -t.offset : t.offset) / 60;
    out += fmt::format("{}{:02d}:{:02d}", t.offset < 0 ? '-' : '+', abs_min / 60, abs_min % 60);
  }
  return out;
}

std::string FormatDatetime(const Timestamp& t) {
  const LocalTime lt = ToLocalTime(t);
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", lt.year, lt.month, lt.day,
                     lt.secs / 3600, lt.secs / 60 % 60, lt.secs % 60);
}

std::string FormatDate(const Timestamp& t) {
  const LocalTime lt = ToLocalTime(t);
  // The fast path below has exactly four places for the year, so other years take the general
  // formatter.
  if (lt.year < 0 || lt.year > 9999) {
    return fmt::format("{:04d}-{:02d}-{:02d}", lt.year, lt.month, lt.day);
  }
  // Written by hand: content hashes format two dates for every record of a bulk file.
  const auto digit = [](unsigned v) { return static_cast<char>('0' + v % 10); };
  const auto y = static_cast<unsigned>(lt.year);
  std::string out = "0000-00-00";
  // digit keeps only the last decimal place, so the quotients need no masking: for 2024, 2024 /
  // 100 is 20 and yields '0'. The dashes at 4 and 7 come from the template.
  out[0] = digit(y / 1000);
  out[1] = digit(y / 100);
  out[2] = digit(y / 10);
  out[3] = digit(y);
  out[5] = digit(lt.month / 10);
  out[6] = digit(lt.month);
  out[8] = digit(lt.day / 10);
  out[9] = digit(lt.day);
  return out;
}

std::string FormatTimeZoned(const Timestamp& t) {
  std::string out = FormatDatetime(t);
  AppendFraction(out, t.nanos);
  const int abs_min = (t.offset < 0 ? -t.offset : t.offset) / 60;
  const std::string offset =
      fmt::format("{}{:02d}{:02d}", t.offset < 0 ? '-' : '+', abs_min / 60, abs_min % 60);
  out += ' ';
  out += offset;
  out += ' ';
  // The zone's name is not stored, so the offset stands in for it: "+0200 +0200", but "+0000 UTC".
  out += t.offset == 0 ? std::string("UTC") : offset;
  return out;
}

std::string FormatAnsic(const Timestamp& t) {
  static constexpr std::string_view kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const LocalTime lt = ToLocalTime(t);
  // The day is padded with a blank, not a zero: "Tue Jan  2 03:04:05 2024". kDays starts at Sunday
  // to match weekday, and months count from 1, hence the - 1.
  return fmt::format("{} {} {:>2d} {:02d}:{:02d}:{:02d} {:04d}", kDays[lt.weekday],
                     kMonths[lt.month - 1], lt.day, lt.secs / 3600, lt.secs / 60 % 60, lt.secs % 60,
                     lt.year);
}

std::optional<Timestamp> ParsePostgresTimestamp(std::string_view s) {
  bool bc = false;
  // The era comes last in the text but changes the year, so it is cut off before the rest is read.
  if (s.size() > 3 && s.substr(s.size() - 3) == " BC") {
    bc = true;
    s.remove_suffix(3);
  }
  // The year has four or more digits.
  std::size_t pos = 0;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
  // Also turns away text without leading digits, such as "infinity"; the upper limit keeps y from
  // overflowing.
  if (pos < 4 || pos > 6) return std::nullopt;
  int y = 0;
  for (std::size_t i = 0; i < pos; ++i) y = y * 10 + (s[i] - '0');
  // 44 BC becomes year -43. This has to precede ValidDate, since leap years depend on the
  // converted year.
  if (bc) y = 1 - y;  // 1 BC is year 0
  int mo = 0, d = 0;
  if (!Expect(s, pos, '-') || !Digits(s, pos, 2, mo) || !Expect(s, pos, '-') ||
      !Digits(s, pos, 2, d) ||
      !ValidDate(y, static_cast<unsigned>(mo), static_cast<unsigned>(d))) {
    return std::nullopt;
  }
  const std::int64_t day_seconds =
      DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * kSecondsPerDay;
  if (pos == s.size()) {
    Timestamp t;
    t.seconds = day_seconds;
    t.nanos = 0;
    return t;
  }
  int h = 0, mi = 0, se = 0;
  if (!Expect(s, pos, ' ') || !ReadClock(s, pos, h, mi, se)) return std::nullopt;
  // Hour 24 and second 60 need no special case: the sum below carries them, so 24:00:00 adds 86400
  // seconds and lands on the next midnight.
  if (h > 24 || mi > 59 || se > 60) return std::nullopt;
  std::int32_t nanos = 0;
  if (!ReadFraction(s, pos, nanos)) return std::nullopt;
  std::int32_t offset = 0;
  if (pos < s.size()) {
    if (s[pos] != '+' && s[pos] != '-') return std::nullopt;
    const int sign = s[pos] == '-' ? -1 : 1;
    ++pos;
    int oh = 0, om = 0, os = 0;
    if (!Digits(s, pos, 2, oh)) return std::nullopt;
    // Minutes and seconds of the offset are optional, so "+02", "+05:30" and "-00:44:30" all pass,
    // the last as -2670. Without any offset the time counts as UTC.
    if (pos < s.size() && !(Expect(s, pos, ':') && Digits(s, pos, 2, om))) return std::nullopt;
    if (pos < s.size() && !(Expect(s, pos, ':') && Digits(s, pos, 2, os))) return std::nullopt;
    if (pos != s.size() || om > 59 || os > 59) return std::nullopt;
    offset = sign * (oh * 3600 + om * 60 + os);
  }
  Timestamp t;
  t.seconds = day_seconds + h * 3600 + mi * 60 + se - offset;
  t.nanos = nanos;
  t.offset = offset;
  return t;
}

}  // namespace dv::common
