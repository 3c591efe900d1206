/*
 * Reads decimal numbers, HTTP dates and Retry-After values from text. The small parsers share a
 * cursor, pos, which moves past what they accept, so ParseHTTPDate is a chain of steps that stops
 * at the first mismatch. ParseRetryAfter tries a number first and a date second, and CappedSeconds
 * bounds either result.
 */
#include "common/http/retry_after.h"

#include <algorithm>
#include <array>
#include <limits>

namespace dv::common::http {

namespace {

using std::chrono::system_clock;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Consumes exactly `width` digits (or 1 to `width` when !exact) at s[pos].
std::optional<int> Digits(std::string_view s, std::size_t& pos, int width, bool exact = true) {
  int v = 0;
  int n = 0;
  // On failure pos may already stand behind the digits read, so callers give up instead of trying
  // something else there.
  while (n < width && pos < s.size() && IsDigit(s[pos])) {
    v = v * 10 + (s[pos] - '0');
    ++pos;
    ++n;
  }
  if (n == 0 || (exact && n != width)) return std::nullopt;
  return v;
}

bool Literal(std::string_view s, std::size_t& pos, std::string_view lit) {
  // A mismatch leaves pos unmoved, which lets OneOf and ParseMonth try the next word at the same
  // place.
  if (s.substr(pos, lit.size()) != lit) return false;
  pos += lit.size();
  return true;
}

constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::string_view, 7> kDays{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 7> kLongDays{"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                    "Friday", "Saturday", "Sunday"};

std::optional<unsigned> ParseMonth(std::string_view s, std::size_t& pos) {
  for (unsigned i = 0; i < kMonths.size(); ++i) {
    if (Literal(s, pos, kMonths[i])) return i + 1;
  }
  return std::nullopt;
}

template <std::size_t n>
bool OneOf(std::string_view s, std::size_t& pos, const std::array<std::string_view, n>& words) {
  for (std::string_view w : words) {
    if (Literal(s, pos, w)) return true;
  }
  return false;
}

// "HH:MM:SS" as seconds of the day.
std::optional<int> ParseClock(std::string_view s, std::size_t& pos) {
  auto h = Digits(s, pos, 2);
  if (!h || !Literal(s, pos, ":")) return std::nullopt;
  auto m = Digits(s, pos, 2);
  if (!m || !Literal(s, pos, ":")) return std::nullopt;
  auto sec = Digits(s, pos, 2);
  // A leap second is accepted but held to 59, so "23:59:60" gives 86399 and stays within the day.
  if (!sec || *h > 23 || *m > 59 || *sec > 60) return std::nullopt;
  return *h * 3600 + *m * 60 + std::min(*sec, 59);
}

// n seconds (n >= 0) as a wait of at most kMaxPeerWait.
Duration CappedSeconds(long long n) {
  const long long cap = std::chrono::duration_cast<std::chrono::seconds>(kMaxPeerWait).count();
  // The cap is applied to the plain count, so a huge number never reaches the conversion to
  // Duration; 7200 gives one hour.
  return std::chrono::seconds(std::min(n, cap));
}

std::optional<std::chrono::sys_seconds> MakeTime(int y, unsigned mon, int d, int secs) {
  using namespace std::chrono;
  const year_month_day ymd{year{y}, month{mon}, day{static_cast<unsigned>(d)}};
  // Refuses days the calendar lacks, such as day 0 or 30 February, which Digits lets through.
  if (!ymd.ok()) return std::nullopt;
  return sys_days{ymd} + seconds{secs};
}

}  // namespace

std::optional<long long> ParseDecimal(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    neg = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || !std::all_of(s.begin(), s.end(), IsDigit)) return std::nullopt;
  constexpr long long kMax = std::numeric_limits<long long>::max();
  long long v = 0;
  for (char c : s) {
    const int d = c - '0';
    // Tested before the multiplication, as signed overflow is undefined. With v at
    // 922337203685477580 a next digit 7 still fits exactly, while 8 returns the limit. Stopping
    // early is fine because every character was checked to be a digit above.
    if (v > (kMax - d) / 10) return neg ? std::numeric_limits<long long>::min() : kMax;
    v = v * 10 + d;
  }
  return neg ? -v : v;
}

std::optional<Duration> ParseRetryAfterSeconds(std::string_view value) {
  const auto n = ParseDecimal(value);
  if (!n || *n <= 0) return std::nullopt;
  return CappedSeconds(*n);
}

std::optional<std::chrono::sys_seconds> ParseHTTPDate(std::string_view s) {
  // The day name and the separator behind it choose the form; after that a mismatch is final.
  // Between forms pos returns to 0, since "Sunday" has already matched "Sun" in the first attempt.
  std::size_t pos = 0;
  // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT".
  if (OneOf(s, pos, kDays) && Literal(s, pos, ", ")) {
    auto d = Digits(s, pos, 2);
    if (!d || !Literal(s, pos, " ")) return std::nullopt;
    auto mon = ParseMonth(s, pos);
    if (!mon || !Literal(s, pos, " ")) return std::nullopt;
    auto y = Digits(s, pos, 4);
    if (!y || !Literal(s, pos, " ")) return std::nullopt;
    auto t = ParseClock(s, pos);
    if (!t || !Literal(s, pos, " GMT") || pos != s.size()) return std::nullopt;
    return MakeTime(*y, *mon, *d, *t);
  }
  // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT" (two-digit years counted from 1950).
  pos = 0;
  if (OneOf(s, pos, kLongDays) && Literal(s, pos, ", ")) {
    auto d = Digits(s, pos, 2);
    if (!d || !Literal(s, pos, "-")) return std::nullopt;
    auto mon = ParseMonth(s, pos);
    if (!mon || !Literal(s, pos, "-")) return std::nullopt;
    auto y = Digits(s, pos, 2);
    if (!y || !Literal(s, pos, " ")) return std::nullopt;
    auto t = ParseClock(s, pos);
    if (!t || !Literal(s, pos, " GMT") || pos != s.size()) return std::nullopt;
    // 94 becomes 1994, 50 becomes 1950 and 49 becomes 2049.
    return MakeTime(*y < 50 ? 2000 + *y : 1900 + *y, *mon, *d, *t);
  }
  // asctime: "Sun Nov  6 08:49:37 1994".
  pos = 0;
  if (OneOf(s, pos, kDays) && Literal(s, pos, " ")) {
    auto mon = ParseMonth(s, pos);
    if (!mon || !Literal(s, pos, " ")) return std::nullopt;
    // A one-digit day is padded with a second blank, skipped here; Digits then takes one digit or
    // two.
    if (pos < s.size() && s[pos] == ' ') ++pos;
    auto d = Digits(s, pos, 2, false);
    if (!d || !Literal(s, pos, " ")) return std::nullopt;
    auto t = ParseClock(s, pos);
    if (!t || !Literal(s, pos, " ")) return std::nullopt;
    auto y = Digits(s, pos, 4);
    if (!y || pos != s.size()) return std::nullopt;
    return MakeTime(*y, *mon, *d, *t);
  }
  return std::nullopt;
}

std::optional<Duration> ParseRetryAfter(std::string_view value, system_clock::time_point now) {
  // A number settles the matter: a negative one is refused without being tried as a date.
  if (const auto n = ParseDecimal(value)) {
    if (*n < 0) return std::nullopt;
    return CappedSeconds(*n);
  }
  const auto at = ParseHTTPDate(value);
  if (!at) return std::nullopt;
  // In whole seconds, where any date of four-digit years fits without overflow.
  const auto now_s = std::chrono::floor<std::chrono::seconds>(now);
  if (*at <= now_s) return Duration::zero();
  const std::chrono::seconds left = *at - now_s;
  return CappedSeconds(left.count());
}

}  // namespace dv::common::http
