#include "common/http/retry_after.h"

#include <algorithm>
#include <array>
#include <limits>

namespace dv::common::http {

namespace {

using std::chrono::system_clock;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Consumes exactly `width` digits (or 1 to `width` when !exact) at s[pos].
std::optional<int> digits(std::string_view s, std::size_t& pos, int width, bool exact = true) {
  int v = 0;
  int n = 0;
  while (n < width && pos < s.size() && is_digit(s[pos])) {
    v = v * 10 + (s[pos] - '0');
    ++pos;
    ++n;
  }
  if (n == 0 || (exact && n != width)) return std::nullopt;
  return v;
}

bool literal(std::string_view s, std::size_t& pos, std::string_view lit) {
  if (s.substr(pos, lit.size()) != lit) return false;
  pos += lit.size();
  return true;
}

constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::string_view, 7> kDays{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 7> kLongDays{"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                    "Friday", "Saturday", "Sunday"};

std::optional<unsigned> parse_month(std::string_view s, std::size_t& pos) {
  for (unsigned i = 0; i < kMonths.size(); ++i) {
    if (literal(s, pos, kMonths[i])) return i + 1;
  }
  return std::nullopt;
}

template <std::size_t N>
bool one_of(std::string_view s, std::size_t& pos, const std::array<std::string_view, N>& words) {
  for (std::string_view w : words) {
    if (literal(s, pos, w)) return true;
  }
  return false;
}

// "HH:MM:SS" as seconds of the day.
std::optional<int> parse_clock(std::string_view s, std::size_t& pos) {
  auto h = digits(s, pos, 2);
  if (!h || !literal(s, pos, ":")) return std::nullopt;
  auto m = digits(s, pos, 2);
  if (!m || !literal(s, pos, ":")) return std::nullopt;
  auto sec = digits(s, pos, 2);
  if (!sec || *h > 23 || *m > 59 || *sec > 60) return std::nullopt;
  return *h * 3600 + *m * 60 + std::min(*sec, 59);
}

// n seconds (n >= 0) as a wait of at most kMaxPeerWait.
Duration capped_seconds(long long n) {
  const long long cap = std::chrono::duration_cast<std::chrono::seconds>(kMaxPeerWait).count();
  return std::chrono::seconds(std::min(n, cap));
}

std::optional<std::chrono::sys_seconds> make(int y, unsigned mon, int d, int secs) {
  using namespace std::chrono;
  const year_month_day ymd{year{y}, month{mon}, day{static_cast<unsigned>(d)}};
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
  if (s.empty() || !std::all_of(s.begin(), s.end(), is_digit)) return std::nullopt;
  constexpr long long kMax = std::numeric_limits<long long>::max();
  long long v = 0;
  for (char c : s) {
    const int d = c - '0';
    if (v > (kMax - d) / 10) return neg ? std::numeric_limits<long long>::min() : kMax;
    v = v * 10 + d;
  }
  return neg ? -v : v;
}

std::optional<Duration> ParseRetryAfterSeconds(std::string_view value) {
  const auto n = ParseDecimal(value);
  if (!n || *n <= 0) return std::nullopt;
  return capped_seconds(*n);
}

std::optional<std::chrono::sys_seconds> ParseHTTPDate(std::string_view s) {
  std::size_t pos = 0;
  // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT".
  if (one_of(s, pos, kDays) && literal(s, pos, ", ")) {
    auto d = digits(s, pos, 2);
    if (!d || !literal(s, pos, " ")) return std::nullopt;
    auto mon = parse_month(s, pos);
    if (!mon || !literal(s, pos, " ")) return std::nullopt;
    auto y = digits(s, pos, 4);
    if (!y || !literal(s, pos, " ")) return std::nullopt;
    auto t = parse_clock(s, pos);
    if (!t || !literal(s, pos, " GMT") || pos != s.size()) return std::nullopt;
    return make(*y, *mon, *d, *t);
  }
  // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT" (two-digit years counted from 1950).
  pos = 0;
  if (one_of(s, pos, kLongDays) && literal(s, pos, ", ")) {
    auto d = digits(s, pos, 2);
    if (!d || !literal(s, pos, "-")) return std::nullopt;
    auto mon = parse_month(s, pos);
    if (!mon || !literal(s, pos, "-")) return std::nullopt;
    auto y = digits(s, pos, 2);
    if (!y || !literal(s, pos, " ")) return std::nullopt;
    auto t = parse_clock(s, pos);
    if (!t || !literal(s, pos, " GMT") || pos != s.size()) return std::nullopt;
    return make(*y < 50 ? 2000 + *y : 1900 + *y, *mon, *d, *t);
  }
  // asctime: "Sun Nov  6 08:49:37 1994".
  pos = 0;
  if (one_of(s, pos, kDays) && literal(s, pos, " ")) {
    auto mon = parse_month(s, pos);
    if (!mon || !literal(s, pos, " ")) return std::nullopt;
    if (pos < s.size() && s[pos] == ' ') ++pos;
    auto d = digits(s, pos, 2, false);
    if (!d || !literal(s, pos, " ")) return std::nullopt;
    auto t = parse_clock(s, pos);
    if (!t || !literal(s, pos, " ")) return std::nullopt;
    auto y = digits(s, pos, 4);
    if (!y || pos != s.size()) return std::nullopt;
    return make(*y, *mon, *d, *t);
  }
  return std::nullopt;
}

std::optional<Duration> ParseRetryAfter(std::string_view value, system_clock::time_point now) {
  if (const auto n = ParseDecimal(value)) {
    if (*n < 0) return std::nullopt;
    return capped_seconds(*n);
  }
  const auto at = ParseHTTPDate(value);
  if (!at) return std::nullopt;
  // In whole seconds, where any date of four-digit years fits without overflow.
  const auto now_s = std::chrono::floor<std::chrono::seconds>(now);
  if (*at <= now_s) return Duration::zero();
  const std::chrono::seconds left = *at - now_s;
  return capped_seconds(left.count());
}

}  // namespace dv::common::http
