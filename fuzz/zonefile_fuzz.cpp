// Feeds arbitrary bytes to the zone-file parser as zone text, handed over in pieces whose size
// the first byte picks, and checks every record read as dns_fuzz_checks.h says (what a zone
// transfer writes, the parser must read back). Any crash, sanitizer report, hang or broken
// check is a finding.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "common/context.h"
#include "dns/czds/zonefile.h"
#include "dns_fuzz_checks.h"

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
    dns::fuzz::CheckRecord(record, true);
  }
  // The parser over the same text, with domain counting.
  (void)dns::czds::ParseZoneWithOptions(dv::Context(), PiecesOf(text, step), "example.se", nullptr,
                                        true);
  return 0;
}
