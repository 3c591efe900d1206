// One resource record as both record sources deliver it: the zone-file scanner and a zone
// transfer. The owner is text, the data stays in wire form; its presentation text comes from
// the one formatter (rdata_text.h), so a record reads the same whichever way it came.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"
#include "dns/types.h"

namespace dv::dns {

struct Record {
  std::string owner;  // absolute, with the final dot, letter case kept (AppendNameText)
  std::uint32_t ttl = 0;
  std::uint16_t rr_class = kClassIn;
  std::uint16_t rr_type = 0;
  std::string rdata;  // wire form, names uncompressed
};

// The record's data as presentation text (AppendRdataText).
std::string RdataText(const Record& record);

// Appends the record as one zone-file line without the line feed: owner, TTL, class, type
// and data, the first four each followed by a tab. Data whose text the zone-file scanner
// would not read back (ScannerReadsText: a type without a text form of its own, or an RRSIG
// or NSEC naming such a type) is written as TYPEnnn with generic data, which the scanner
// reads back into the same record; the record's presentation (TypeText, RdataText) is the
// same either way. The one record the scanner cannot read back, empty data of a type with a
// text form of its own (no well-formed record has that, an empty APL list aside), fails with
// "<owner> <type>: empty record data" (kind Validation) and appends nothing.
Status AppendZoneFileLine(std::string& out, const Record& record);

}  // namespace dv::dns
