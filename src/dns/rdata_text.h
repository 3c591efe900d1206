// Record data in presentation form, written from its wire form.
//
// The text is part of each stored record's identity (its hashes are computed over it), so it
// is one canonical form whatever the record came from: a zone file is read into wire form
// first, and a zone transfer delivers wire form. Every type with a text form of its own is
// written the way RFC 1035 and the type's own RFC present it, with these choices fixed:
// names absolute with their final dot, letter case kept, escaped as AppendNameText says;
// numbers in decimal; hexadecimal in upper case (lower case only in addresses and in the EUI,
// NID and L64 forms, as their RFCs write them); base64 on one line with padding; signature
// times as YYYYMMDDHHmmSS; fields separated by one blank, no comments and no trailing blanks.
// A type without a text form of its own, and data that does not parse as its type (too short,
// bytes left over, a value out of range) or whose text would not read back to it (an NSEC3
// hash whose length is not a multiple of five bytes, say), is written in the generic form of
// RFC 3597: "\# ", the length, and the data in hexadecimal ("\# 0" for empty data). The text
// is never empty and holds only printable ASCII.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dv::dns {

// Appends the presentation text of `rdata`, the wire-format data of a record of `type` with
// its names uncompressed.
void AppendRdataText(std::string& out, std::uint16_t type, std::string_view rdata);
std::string RdataText(std::uint16_t type, std::string_view rdata);

// Whether `type` has a text form of its own. The zone-file scanner reads exactly these types
// by their mnemonic; every other type must be written to a zone file as TYPEnnn with generic
// data.
bool HasTextForm(std::uint16_t type);

// Whether the zone-file scanner reads the text of this data back under the type's mnemonic:
// the type has a text form of its own, and each type the data names (RRSIG's covered type,
// the bitmaps of NSEC, NSEC3 and CSYNC) is one it knows by name or one without a mnemonic.
bool ScannerReadsText(std::uint16_t type, std::string_view rdata);

// "\# <length> <HEX>", or "\# 0".
void AppendGenericRdata(std::string& out, std::string_view rdata);

}  // namespace dv::dns
