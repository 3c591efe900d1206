/*
 * Turns zone text into records by feeding the program's scanner from memory. WireRdata wraps one
 * record's data in a complete zone line, scans it through ScanZoneText and returns the bytes of
 * the single record that must come out.
 */
#include "support/dns_zone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace dv::testsupport {

dns::ZoneReader ChunkedReader(std::string text, std::size_t step) {
  // Held by shared pointer, so copies of the reader continue from one common position.
  auto state = std::make_shared<std::pair<std::string, std::size_t>>(std::move(text), 0);
  return [state, step](char* buffer, std::size_t size) -> Result<std::size_t> {
    auto& [data, pos] = *state;
    // Five bytes read with step 2 come out as 2, 2, 1, and then 0 on each later call.
    const std::size_t n = std::min({step, size, data.size() - pos});
    std::memcpy(buffer, data.data() + pos, n);
    pos += n;
    return n;
  };
}

Result<std::vector<dns::Record>> ScanZoneText(std::string_view text, std::string_view origin) {
  DV_ASSIGN(auto scanner,
            dns::ZoneScanner::Open(origin, ChunkedReader(std::string(text), 1 << 20)));
  std::vector<dns::Record> records;
  dns::Record r;
  for (;;) {
    DV_ASSIGN(const bool more, scanner.Next(r));
    if (!more) break;
    records.push_back(r);
  }
  return records;
}

std::string WireRdata(std::string_view type, std::string_view rdata) {
  const std::string line = "x 300 IN " + std::string(type) + " " + std::string(rdata) + "\n";
  auto records = ScanZoneText(line);
  if (!records.ok()) {
    ADD_FAILURE() << line << records.error().Message();
    return {};
  }
  if (records->size() != 1) {
    ADD_FAILURE() << line << records->size() << " records";
    return {};
  }
  return records->front().rdata;
}

std::string FromHex(std::string_view hex) {
  std::string out;
  // Digits are taken in pairs, so an odd last digit is ignored.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

}  // namespace dv::testsupport
