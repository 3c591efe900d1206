// Feeds arbitrary bytes to the company file reader, as a whole and cut into pieces of a size
// the first byte chooses, and dumps, keys and hashes every record. Any crash, sanitizer report
// or hang is a finding; so is a difference between the two reads (the chunk borders must not
// matter) and a record that breaks what the reader promises: no hyphen in the organisation
// number, a registration country, no NUL byte in a text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/byte_source.h"
#include "importer/bolagsverket/parser.h"

namespace bv = dv::importer::bolagsverket;

namespace {

// Hands its text out in pieces of at most `piece` bytes.
class PieceSource final : public dv::common::ByteSource {
 public:
  PieceSource(std::string_view data, std::size_t piece) : data_(data), piece_(piece) {}
  dv::Result<std::size_t> Read(char* buf, std::size_t size) override {
    const std::size_t n = std::min({size, piece_, data_.size() - pos_});
    std::memcpy(buf, data_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::string_view data_;
  std::size_t piece_;
  std::size_t pos_ = 0;
};

// Each record's key, hash and dump, in order; the header's outcome first.
std::vector<std::string> ReadAll(dv::common::ByteSource& source) {
  std::vector<std::string> out;
  bv::Parser parser(source);
  const dv::Status header = parser.ParseHeader();
  out.push_back(header.ok() ? "header" : header.error().Message());
  if (!header.ok()) return out;
  for (;;) {
    auto next = parser.Next();
    if (!next.ok() || !next->has_value()) break;
    const bv::CompanyRecord& r = **next;
    if (r.org_nr.find('-') != std::string::npos || r.registreringsland.empty() ||
        r.verksamhetsbeskrivning.find('\0') != std::string::npos) {
      __builtin_trap();
    }
    out.push_back(r.NaturalKey() + " " + r.ContentHash() + "\n" + r.DebugString());
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 16;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  dv::common::StringSource whole(text);
  PieceSource pieces(text, piece);
  if (ReadAll(whole) != ReadAll(pieces)) __builtin_trap();
  return 0;
}
