// One resource record as both record sources deliver it: the zone-file scanner and a zone
// transfer. The owner is text, the data stays in wire form; its presentation text comes from
// the one formatter (rdata_text.h), so a record reads the same whichever way it came.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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
// and data, the first four each followed by a tab. A type without a text form of its own
// (HasTextForm) is written as TYPEnnn with generic data, which is what the zone-file scanner
// reads back into the same record; the record's presentation (TypeText, RdataText) is the
// same either way.
void AppendZoneFileLine(std::string& out, const Record& record);

}  // namespace dv::dns
