// Parsing of numbers and booleans as the command line and the configuration read them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/error.h"

namespace dv::common {

// An integer with the base taken from its prefix: "0x" hexadecimal, "0o" or a leading "0"
// octal, "0b" binary, otherwise decimal; an optional sign; "_" allowed between digits.
// Errors read like: strconv.ParseInt: parsing "abc": invalid syntax (or value out of range).
Result<std::int64_t> ParseIntAuto(std::string_view s);

// "1", "t", "T", "TRUE", "true", "True" and the same for false.
Result<bool> ParseBool(std::string_view s);

// A decimal floating-point number (also "inf", "nan", hexadecimal floats).
Result<double> ParseFloat(std::string_view s);

// Shortest text that reads back as the same double ("1.5", "1e+21", "0.1").
std::string FormatFloat(double v);

}  // namespace dv::common
