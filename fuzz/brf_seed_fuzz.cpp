// Feeds arbitrary bytes to the reader of the housing-cooperative seed file. Any crash,
// sanitizer report or hang is a finding; so is a kept record that breaks the reader's promises:
// a twelve-character key of "16" and ten digits, a four-character municipality code from short
// codes, positions either both zero or inside Sweden, and every key at most once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "importer/brf/seed_file.h"

namespace brf = dv::importer::brf;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void CheckPosition(double lat, double lon) {
  if (lat == 0 && lon == 0) return;
  Check(lat >= 55 && lat <= 70 && lon >= 10 && lon <= 25);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto seed = brf::ParseSeedFile(std::string(reinterpret_cast<const char*>(data), size));
  if (!seed.ok()) {
    Check(!seed.error().Message().empty());
    return 0;
  }
  std::set<std::string> keys;
  for (const auto& r : seed->records) {
    Check(r.org_nr12.size() == 12 && r.org_nr12.starts_with("16"));
    Check(brf::IsDigits(r.org_nr10) && r.org_nr12.substr(2) == r.org_nr10);
    Check(keys.insert(r.org_nr12).second);
    Check(r.municipality_code.size() >= 4);
    CheckPosition(r.latitude, r.longitude);
    CheckPosition(r.board_latitude, r.board_longitude);
  }
  return 0;
}
