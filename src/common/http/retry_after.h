// The waits that HTTP peers ask for in response headers ("Retry-After" and the like), read
// without trusting their size: a number of seconds that would overflow a duration, or a date
// centuries ahead, is held to kMaxPeerWait.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "common/duration.h"

namespace dv::common::http {

using namespace std::chrono_literals;

// The longest wait a peer can ask of us.
inline constexpr Duration kMaxPeerWait = 1h;

// A plain decimal integer (optional sign, digits only, no blanks); nullopt for anything else.
// Values beyond the 64-bit range are held at its ends rather than refused.
std::optional<long long> ParseDecimal(std::string_view s);

// "Retry-After" as a whole number of seconds: the wait for a value above 0, at most
// kMaxPeerWait; nullopt for 0, a negative value or anything but a plain decimal integer.
std::optional<Duration> ParseRetryAfterSeconds(std::string_view value);

// An HTTP date in any of its three forms: "Sun, 06 Nov 1994 08:49:37 GMT",
// "Sunday, 06-Nov-94 08:49:37 GMT" and "Sun Nov  6 08:49:37 1994".
std::optional<std::chrono::sys_seconds> ParseHTTPDate(std::string_view value);

// "Retry-After" as seconds (0 included) or as an HTTP date (the time until it, 0 for a date
// already past), at most kMaxPeerWait; nullopt when it is neither.
std::optional<Duration> ParseRetryAfter(std::string_view value,
                                        std::chrono::system_clock::time_point now);

}  // namespace dv::common::http
