// Text helpers that reproduce the program's printed formats: "%q" quoting, widths counted in
// characters, UTF-8 safe cuts, and the two time layouts used in listings and records.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace dv::common {

// A double-quoted string with escapes: \" \\ \a \b \f \n \r \t \v, other control or
// non-printable characters as \xNN, \uNNNN or \UNNNNNNNN, invalid bytes as \xNN;
// printable Unicode kept as it is.
std::string Quote(std::string_view s);

// Text from a remote peer made safe to print on a terminal: the escapes of quote for control,
// non-printable and invalid bytes, without the quotes (and '"' and '\\' left as they are).
std::string EscapeControls(std::string_view s);

// Number of characters (code points; an invalid byte counts as one).
std::size_t CharCount(std::string_view s);

// Pads with blanks to `width` characters; never cuts a longer value ("%-14s" and "%14s").
std::string PadRight(std::string_view s, std::size_t width);
std::string PadLeft(std::string_view s, std::size_t width);

// True when s is well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool ValidUtf8(std::string_view s);

// The longest prefix of at most max_bytes bytes that does not end inside a character.
std::string_view Utf8Prefix(std::string_view s, std::size_t max_bytes);

// Decodes one code point at s[i]; returns the code point and advances i. An invalid
// sequence yields 0xFFFD and advances one byte.
char32_t DecodeUtf8(std::string_view s, std::size_t& i, bool* invalid = nullptr);

// Appends the UTF-8 encoding of cp.
void AppendUtf8(std::string& out, char32_t cp);

// Appends ISO 8859-1 (Latin-1) text as UTF-8: every byte is one character U+0000..U+00FF,
// so the result is always valid UTF-8 and at most twice as long.
void AppendLatin1AsUtf8(std::string& out, std::string_view latin1);

// Whether a code point is printable (letters, marks, numbers, punctuation, symbols, ASCII
// space); spacing other than U+0020, controls, format and private-use characters are not.
bool IsPrintable(char32_t cp);

// White space as Unicode defines it: tab, line feed, vertical tab, form feed, carriage return,
// blank, next line (U+0085), no-break space (U+00A0) and the other space separators
// (U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool IsSpace(char32_t cp);

// s without leading and trailing white space (IsSpace); inner white space stays. Invalid
// UTF-8 bytes are not white space.
std::string_view TrimSpace(std::string_view s);

using TimePoint = std::chrono::system_clock::time_point;

// "YYYY-MM-DD HH:MM:SS" in UTC or in the local time zone.
std::string FormatDatetimeUtc(TimePoint t);
std::string FormatDatetimeLocal(TimePoint t);
// RFC 3339 in UTC with "Z" ("2024-01-02T03:04:05Z"); with fractional seconds when nano is set
// and the time has any (trailing zeros dropped).
std::string FormatRfc3339Utc(TimePoint t, bool nano = false);

// ASCII case helpers.
std::string ToLowerAscii(std::string_view s);
std::string ToUpperAscii(std::string_view s);

// A library's reason text with its first letter in lower case, as error causes are written
// ("No such file" -> "no such file"); a leading abbreviation stays ("CRC error").
std::string LowerFirst(std::string text);

// Equality, and a prefix test, ignoring the case of ASCII letters.
bool EqualFoldAscii(std::string_view a, std::string_view b);
bool HasPrefixFoldAscii(std::string_view s, std::string_view prefix);

}  // namespace dv::common
