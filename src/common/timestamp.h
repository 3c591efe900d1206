// A point in time together with the UTC offset it was written with, as register files carry
// it ("2021-03-04T05:06:07.89+01:00"). Keeping the offset lets a value be written back with
// the very offset the source used, which matters where the text enters a content hash.
//
// Seconds are counted from 1970-01-01T00:00:00Z in 64 bits, so the zero time of the records
// (0001-01-01T00:00:00Z, what an absent or unreadable time becomes) is representable, unlike
// in std::chrono::system_clock.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/text.h"

namespace dv::common {

struct Timestamp {
  // Seconds of 0001-01-01T00:00:00Z since 1970-01-01T00:00:00Z.
  static constexpr std::int64_t kZeroSeconds = -62135596800;

  std::int64_t seconds = kZeroSeconds;  // the instant, seconds since the Unix epoch (UTC)
  std::int32_t nanos = 0;               // 0 .. 999'999'999, added to seconds
  std::int32_t offset = 0;              // the written offset, seconds east of UTC

  // The zero time: 0001-01-01T00:00:00Z (whatever the offset, like an unset time).
  bool IsZero() const noexcept { return seconds == kZeroSeconds && nanos == 0; }

  // Midnight UTC of a civil date.
  static Timestamp FromDate(int year, unsigned month, unsigned day);
  // The instant as a system clock time; nullopt outside its range (about 1678 to 2262).
  std::optional<TimePoint> ToTimePoint() const;
  // A system clock time, written with the given offset (seconds east of UTC).
  static Timestamp FromTimePoint(TimePoint t, std::int32_t offset = 0);

  // The same instant, whatever the offsets.
  bool SameInstant(const Timestamp& o) const noexcept {
    return seconds == o.seconds && nanos == o.nanos;
  }
  // Orders by instant.
  bool Before(const Timestamp& o) const noexcept {
    return seconds < o.seconds || (seconds == o.seconds && nanos < o.nanos);
  }

  friend bool operator==(const Timestamp&, const Timestamp&) = default;
};

// A time on its own clock: the day (days since 1970-01-01, earlier ones negative) and the
// second of that day.
struct LocalDay {
  std::int64_t days = 0;
  std::int64_t secs = 0;  // 0 .. 86399
};
LocalDay LocalDayOf(const Timestamp& t);

// RFC 3339 date and time: "YYYY-MM-DDTHH:MM:SS", an optional fraction of one or more digits
// (kept to the nanosecond) and "Z" or a numeric offset "+HH:MM"/"-HH:MM" (required). "t" and
// "z" are accepted in lower case, as the RFC allows. Anything else, including an impossible
// date or time, gives nullopt.
std::optional<Timestamp> ParseRfc3339(std::string_view s);

// A calendar date alone, "YYYY-MM-DD", as midnight UTC; nullopt for any other text or for a
// date that does not exist.
std::optional<Timestamp> ParseDate(std::string_view s);

// RFC 3339 in the time's own offset: "Z" for offset zero, else "+HH:MM"/"-HH:MM". Without
// `fraction` the fraction of a second is dropped ("2021-03-04T05:06:07+01:00"); with it the
// nanoseconds follow the seconds without trailing zeros, as PostgreSQL reads them back exactly.
std::string FormatRfc3339(const Timestamp& t, bool fraction = false);

// "YYYY-MM-DD HH:MM:SS" in the time's own offset, as listings print times.
std::string FormatDatetime(const Timestamp& t);

// "YYYY-MM-DD", the day in the time's own offset.
std::string FormatDate(const Timestamp& t);

// The full text of a time as diagnostic dumps show it: date, clock time (with the fraction of
// a second only when there is one, without trailing zeros), numeric offset and zone name:
// "2021-03-04 00:00:00 +0000 UTC", "2021-03-04 05:06:07.5 +0100 +0100". The zone name is
// "UTC" at offset zero and the numeric offset otherwise. The zero time reads
// "0001-01-01 00:00:00 +0000 UTC".
std::string FormatTimeZoned(const Timestamp& t);

// The fixed C layout in the time's own offset, without the offset: "Mon Jan  2 15:04:05 2006"
// (the day of the month right-aligned in two places, the year in at least four digits).
std::string FormatAnsic(const Timestamp& t);

// A timestamp as PostgreSQL writes one in its ISO output style: "2024-03-05 12:34:56.789+01",
// offsets also as "+05:30" or "-00:25:21", a time without offset read as UTC, "BC" after
// years before year 1. A date alone ("2024-03-05") is midnight UTC. nullopt for anything else.
std::optional<Timestamp> ParsePostgresTimestamp(std::string_view s);

}  // namespace dv::common
