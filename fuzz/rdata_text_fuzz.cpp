// Feeds arbitrary wire-format record data to the presentation formatter, the type taken from
// the first two bytes, as a zone transfer could deliver it, and checks the record as
// dns_fuzz_checks.h says. Any crash, sanitizer report or broken check is a finding.
#include <cstddef>
#include <cstdint>
#include <string>

#include "dns_fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const dv::dns::Record record{"x.", 60, dv::dns::kClassIn,
                               static_cast<std::uint16_t>((data[0] << 8) | data[1]),
                               std::string(reinterpret_cast<const char*>(data + 2), size - 2)};
  dv::dns::fuzz::CheckRecord(record, false);
  return 0;
}
