// Reading the number of a numeric fact (ix:nonFraction) from its displayed text, with the
// element's transformation format, scale and sign.
//
//   ParseNumericValue("(1 234,5)", "ixt:numspacecomma", 3, "")   // -1234500
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/decimal.h"

namespace dv::arsredovisning {

using common::Decimal;

// Scales beyond this magnitude give no value: no real report shifts a figure by more than a
// few places, and the shift would otherwise cost work and memory in proportion to it.
inline constexpr std::int64_t kMaxScale = 50;

// Figures longer than this (digits, point and minus, once the rest is dropped) give no value:
// no real figure comes near it, and converting a number of millions of digits takes seconds
// that grow faster than its length.
inline constexpr std::size_t kMaxFigureLength = 1000;

// Whether the (trimmed) text stands for zero: empty, "-", or exactly one of U+2010, U+2011,
// U+2013, U+2014, U+2212.
bool IsZeroPlaceholder(std::string_view text);

// The value of a displayed figure, or nothing when the text holds no number.
//   * A zero placeholder, or a format containing "fixed-zero", is zero (scale and sign aside).
//   * Negative marks (leading "-" then U+2212, trailing "-" then U+2212, surrounding
//     parentheses) each make the figure negative; they never cancel each other.
//   * Separators follow the format: "num-dot-decimal" and "numcommadot" drop ",";
//     "num-comma-decimal" and "numdotcomma" drop "." and read "," as the point;
//     "numspacecomma" drops blanks and reads ","; "numspacedot" drops blanks; "numcomma" reads
//     ","; "numdash" reads "-" or a dash alone as zero; any other format drops blanks and
//     reads "," as the point.
//   * A figure longer than kMaxFigureLength gives no value.
//   * The figure is shifted by `scale` places exactly (|scale| above kMaxScale: no value);
//     a `sign` of exactly "-" turns the sign around once more.
std::optional<Decimal> ParseNumericValue(std::string_view text, std::string_view format,
                                         std::int64_t scale, std::string_view sign);

// The "scale" attribute as a decimal integer (optional sign); anything else, or a number
// beyond 64 bits, is 0.
std::int64_t ParseScale(std::string_view text);

}  // namespace dv::arsredovisning
