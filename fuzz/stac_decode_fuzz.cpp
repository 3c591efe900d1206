// Feeds arbitrary bytes to the decoders of the STAC catalogue's JSON (collections and item
// pages) and to the item accessors and id checks that follow them in a sync. Any crash,
// sanitizer report or hang is a finding; so is an item id that passes the check yet names a
// path outside its directory.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lantmateriet/stac/ids.h"
#include "lantmateriet/stac/types.h"

namespace stac = dv::lantmateriet::stac;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)stac::DecodeCollections(text);
  auto page = stac::DecodeItemCollection(text);
  if (page.ok() && page->features) {
    (void)page->NextHref();
    for (const auto& item : *page->features) {
      (void)item.KommunNamn();
      if (stac::ValidateID("item", item.id).ok() &&
          (item.id.find('/') != std::string::npos || item.id.find("..") != std::string::npos)) {
        __builtin_trap();
      }
    }
  }
  return 0;
}
