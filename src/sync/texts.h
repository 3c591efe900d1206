// The text forms in which values enter a content hash (and coordinates a WKT text). These
// texts are part of the stored data (content hashes), so each form is fixed: "%.6f" for
// coordinates and measures, "%d" for integers, RFC 3339 to the second for times.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/timestamp.h"

namespace dv::sync {

// Fixed-point with exactly six decimals, the same text as printf "%.6f" (rounded to nearest,
// "-" for negative values including -0), written without going through printf.
std::string FormatFixed6(double v);
void AppendFixed6(std::string& out, double v);

// The shortest plain decimal text that reads back as the same double (no exponent):
// 4711 for 4711.0, 0.5 for 0.5.
std::string FormatShortest(double v);

// An optional integer as "%d", or "" when absent.
std::string IntPtrToString(const std::optional<std::int64_t>& v);
// An optional double as "%.6f", or "" when absent.
std::string FloatPtrToString(const std::optional<double>& v);
// A time as RFC 3339 to the second in its own offset ("Z" for zero); the zero time gives
// "0001-01-01T00:00:00Z".
std::string TimeToString(const common::Timestamp& t);

// Room for the text of any time TimeText writes.
struct TimeBuffer {
  char text[64];
};
// TimeToString's text in buf, without making a string: content hashes take two or three
// times of every row of a bulk file. Years 0 to 9999 are written here digit by digit; any
// other time goes through the general formatter, so the text is the same for every time.
std::string_view TimeText(const common::Timestamp& t, TimeBuffer& buf);

}  // namespace dv::sync
