// Zone text read into records through the program's own zone-file scanner, for tests that
// need wire-format record data: the text a test writes is the form a reader checks.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "dns/record.h"
#include "dns/zone_scanner.h"

namespace dv::testsupport {

// Every record of `text`, with `origin` for relative names, or the scanner's error.
Result<std::vector<dns::Record>> ScanZoneText(std::string_view text,
                                              std::string_view origin = "example.");

// The wire-format data of the single record "x <type> <rdata>" in zone example.; fails the
// test (and returns empty data) when the scanner refuses it.
std::string WireRdata(std::string_view type, std::string_view rdata);

// A reader that hands out `text` at most `step` bytes per call, so the scanner's pieces end
// wherever a record does.
dns::ZoneReader ChunkedReader(std::string text, std::size_t step);

// Bytes from hexadecimal digits ("0a00" gives two bytes).
std::string FromHex(std::string_view hex);

}  // namespace dv::testsupport
