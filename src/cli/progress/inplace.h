// One line of standard output that overwrites itself: each call returns to the start of the
// line and erases it before writing. The escape sequences are written whether or not standard
// output is a terminal.
#pragma once

#include <cstddef>
#include <iostream>
#include <string>
#include <string_view>

#include <fmt/core.h>

namespace dv::cli::progress {

// Carriage return and the ANSI erase-line sequence.
inline constexpr std::string_view kEraseLine = "\r\x1b[2K";

// Writes the erase prefix and the text to `out` and flushes it.
void WriteInPlace(std::ostream& out, std::string_view text, bool newline);

// Overwrites the current line of standard output, without a newline.
template <typename... Args>
void PrintInPlace(fmt::format_string<Args...> f, Args&&... args) {
  WriteInPlace(std::cout, fmt::format(f, std::forward<Args>(args)...), false);
}

// The same, ending the line (the last state of an in-place line).
template <typename... Args>
void PrintInPlaceln(fmt::format_string<Args...> f, Args&&... args) {
  WriteInPlace(std::cout, fmt::format(f, std::forward<Args>(args)...), true);
}

// A text longer than n bytes becomes its first n - 3 bytes and "..."; shorter texts come back
// unchanged. The cut steps back to the start of a character, so no UTF-8 sequence is split;
// for n below 3 the result is n dots.
std::string Truncate(std::string_view text, std::size_t n);

}  // namespace dv::cli::progress
