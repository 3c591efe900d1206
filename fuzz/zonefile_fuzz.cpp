// Feeds arbitrary bytes to the zone-file parser as zone text, handed over in pieces whose size
// the first byte picks, and checks each record it reads: the data text is printable ASCII and
// never empty, and the record written as a zone-file line reads back to the very same record
// (what a zone transfer writes, the parser must read). Any crash, sanitizer report, hang or
// broken invariant is a finding.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "common/context.h"
#include "dns/czds/zonefile.h"
#include "dns/rdata_text.h"
#include "dns/record.h"
#include "dns/zone_scanner.h"

namespace dns = dv::dns;

namespace {

dns::ZoneReader PiecesOf(std::string_view text, std::size_t step) {
  auto pos = std::make_shared<std::size_t>(0);
  return [text, step, pos](char* buffer, std::size_t size) -> dv::Result<std::size_t> {
    const std::size_t n = std::min({step, size, text.size() - *pos});
    std::memcpy(buffer, text.data() + *pos, n);
    *pos += n;
    return n;
  };
}

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

void CheckRecord(const dns::Record& record) {
  const std::string text = dns::RdataText(record);
  Check(!text.empty());
  for (const char c : text) Check(c >= 0x20 && c < 0x7F);

  std::string line;
  if (!dns::AppendZoneFileLine(line, record).ok()) {
    // Refused only for empty data that the scanner cannot read back.
    Check(record.rdata.empty());
    return;
  }
  line.push_back('\n');
  auto again = dns::ZoneScanner::Open(".", PiecesOf(line, 1 << 20));
  Check(again.ok());
  dns::Record back;
  auto read = again->Next(back);
  Check(read.ok() && *read);
  Check(back.owner == record.owner && back.ttl == record.ttl && back.rr_class == record.rr_class &&
        back.rr_type == record.rr_type && back.rdata == record.rdata);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t step = 1 + data[0] % 64;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  auto scanner = dns::ZoneScanner::Open("example.se.", PiecesOf(text, step));
  if (!scanner.ok()) return 0;
  dns::Record record;
  for (int i = 0; i < 10000; ++i) {
    auto more = scanner->Next(record);
    if (!more.ok() || !*more) break;
    CheckRecord(record);
  }
  // The parser over the same text, with domain counting.
  (void)dns::czds::ParseZoneWithOptions(dv::Context(), PiecesOf(text, step), "example.se", nullptr,
                                        true);
  return 0;
}
