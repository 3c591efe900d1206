// The checks both DNS fuzz targets make of a record: its data text is printable ASCII and
// never empty, and the record written as a zone-file line reads back to a record with the same
// header and the same presentation; with `same_wire` (data the scanner made, so in its one
// wire form) also to the same wire data. Data from elsewhere may come back in another wire
// form of the same text (a type bitmap with trailing zero bytes, say), which is the same
// record to the importer. A broken check stops the fuzzer with a trap.
#pragma once

#include <memory>
#include <string>

#include "dns/rdata_text.h"
#include "dns/record.h"
#include "dns/zone_scanner.h"

namespace dv::dns::fuzz {

inline void Check(bool ok) {
  if (!ok) __builtin_trap();
}

inline void CheckRecord(const Record& record, bool same_wire) {
  const std::string text = RdataText(record);
  Check(!text.empty());
  for (const char c : text) Check(c >= 0x20 && c < 0x7F);

  std::string line;
  if (!AppendZoneFileLine(line, record).ok()) {
    Check(record.rdata.empty());  // refused only for empty data the scanner cannot read
    return;
  }
  line.push_back('\n');
  auto done = std::make_shared<bool>(false);
  auto scanner =
      ZoneScanner::Open(".", [line, done](char* buffer, std::size_t n) -> Result<std::size_t> {
        if (*done) return std::size_t{0};
        *done = true;
        return line.copy(buffer, n);
      });
  Check(scanner.ok());
  Record back;
  auto read = scanner->Next(back);
  Check(read.ok() && *read);
  Check(back.owner == record.owner && back.ttl == record.ttl && back.rr_class == record.rr_class &&
        back.rr_type == record.rr_type && RdataText(back) == text &&
        (!same_wire || back.rdata == record.rdata));
}

}  // namespace dv::dns::fuzz
