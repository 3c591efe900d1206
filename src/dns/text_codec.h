// The text forms that record data is written in: names, character strings, numbers, addresses,
// hexadecimal, base64 and base32hex, and signature times. Each appends to a string the caller
// reuses, so formatting a record allocates nothing once the string has grown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace dv::dns {

// Length of the uncompressed wire-format name at the start of `wire`, or 0 when no valid name
// starts there (a label runs past the end or is longer than 63 bytes, the name is longer than
// 255 bytes, or a compression pointer or reserved label type appears).
std::size_t WireNameLength(std::string_view wire);

// Appends a valid wire-format name (as measured by WireNameLength) as text: labels joined by
// dots with a final dot, the root as ".". Letter case is kept. Letters, digits and - _ * /
// are written as they are, every other printable ASCII byte with a backslash before it, and
// the rest (space included) as a backslash and three decimal digits: the forms the zone-file
// scanner reads back.
void AppendNameText(std::string& out, std::string_view wire);

// A character string in double quotes: " and \ with a backslash before them, bytes outside
// the printable ASCII range as a backslash and three decimal digits, everything else as is.
void AppendQuoted(std::string& out, std::string_view bytes);
// The same escapes without the surrounding quotes.
void AppendEscaped(std::string& out, std::string_view bytes);

void AppendDecimal(std::string& out, std::uint64_t value);
// Upper-case hexadecimal digits, two per byte.
void AppendHex(std::string& out, std::string_view bytes);
// Standard base64 with padding, on one line.
void AppendBase64(std::string& out, std::string_view bytes);
// Base32 with the extended-hex alphabet (RFC 4648), upper case, without padding.
void AppendBase32Hex(std::string& out, std::string_view bytes);
// Four bytes as a dotted quad.
void AppendIpv4(std::string& out, std::string_view bytes);
// Sixteen bytes in the recommended text form of RFC 5952: lower-case groups without leading
// zeros, the longest run of two or more zero groups (the first of equal runs) as "::", and an
// IPv4-mapped address as ::ffff: and a dotted quad.
void AppendIpv6(std::string& out, std::string_view bytes);
// Seconds since 1970 as YYYYMMDDHHmmSS in UTC.
void AppendTimestamp(std::string& out, std::uint32_t seconds);

}  // namespace dv::dns
