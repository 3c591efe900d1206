// Feeds arbitrary wire-format record data to the presentation formatter, the type taken from
// the first two bytes, as a zone transfer could deliver it. The text must be printable ASCII
// and never empty, and reading it back must give data that formats to the same text: the
// formatter's output is the one form of that record. Any crash, sanitizer report or broken
// invariant is a finding.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "dns/rdata_text.h"
#include "dns/record.h"
#include "dns/zone_scanner.h"

namespace dns = dv::dns;

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const dns::Record record{"x.", 60, dns::kClassIn,
                           static_cast<std::uint16_t>((data[0] << 8) | data[1]),
                           std::string(reinterpret_cast<const char*>(data + 2), size - 2)};
  const std::string text = dns::RdataText(record);
  Check(!text.empty());
  for (const char c : text) Check(c >= 0x20 && c < 0x7F);

  std::string line;
  if (!dns::AppendZoneFileLine(line, record).ok()) {
    // Refused only for empty data that the scanner cannot read back.
    Check(record.rdata.empty());
    return 0;
  }
  line.push_back('\n');
  auto done = std::make_shared<bool>(false);
  auto scanner = dns::ZoneScanner::Open(
      ".", [line, done](char* buffer, std::size_t n) -> dv::Result<std::size_t> {
        if (*done) return std::size_t{0};
        *done = true;
        return line.copy(buffer, n);
      });
  Check(scanner.ok());
  dns::Record back;
  auto read = scanner->Next(back);
  Check(read.ok() && *read);
  Check(back.rr_type == record.rr_type);
  Check(dns::RdataText(back) == text);
  return 0;
}
