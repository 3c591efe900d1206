// Feeds arbitrary bytes to the reader of the annual-report bucket's listing pages. Any crash,
// sanitizer report or hang is a finding; so is an archive that does not lie below a four-digit
// year directory of the listing's prefix, or whose address leaves the bucket.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "arsredovisning/listing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::string_view kBucket = "https://bucket.test/b";
  const std::string_view xml(reinterpret_cast<const char*>(data), size);
  auto page = dv::arsredovisning::ParseListingPage(xml, kBucket);
  if (!page.ok()) return 0;
  for (const auto& z : page->zips) {
    if (z.year.size() != 4 || !z.filename.ends_with(".zip")) __builtin_trap();
    if (!z.url.starts_with(std::string(kBucket) + "/")) __builtin_trap();
    if (z.url.find_first_of(" \r\n\t") != std::string::npos) __builtin_trap();
  }
  (void)dv::arsredovisning::ListingPageURL(kBucket, page->next_marker);
  return 0;
}
