// Feeds arbitrary bytes to the reader of the statistics office's bulk file. The first two bytes
// choose how the bytes arrive (chunk and read sizes) and a small line limit, so that refills,
// unfinished lines and the limit are reached with short inputs. Any crash, sanitizer report
// or hang is a finding; so is a record that breaks the reader's promises (a key, valid UTF-8,
// trimmed values without tabs or line ends), and so is a result that depends on how the bytes
// arrived.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "importer/scb/reader.h"

namespace scb = dv::importer::scb;

namespace {

struct Outcome {
  std::vector<std::string> texts;  // every record's texts, in order
  std::string error;
  bool operator==(const Outcome&) const = default;
};

scb::ByteSource Source(std::string_view data, std::size_t chunk) {
  auto pos = std::make_shared<std::size_t>(0);
  return [data, chunk, pos](char* buf, std::size_t n) -> dv::Result<std::size_t> {
    const std::size_t k = std::min({n, chunk, data.size() - *pos});
    std::memcpy(buf, data.data() + *pos, k);
    *pos += k;
    return k;
  };
}

bool IsSpace(char32_t c) {
  return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ' || c == 0x85 ||
         c == 0xA0;
}

void Check(const std::string& text) {
  if (!dv::common::ValidUtf8(text)) __builtin_trap();
  if (text.find_first_of("\t\n") != std::string::npos) __builtin_trap();
  if (text.empty()) return;
  std::size_t i = 0;
  if (IsSpace(dv::common::DecodeUtf8(text, i))) __builtin_trap();
  std::size_t last = text.size() - 1;
  while ((static_cast<unsigned char>(text[last]) & 0xC0) == 0x80) --last;
  if (IsSpace(dv::common::DecodeUtf8(text, last))) __builtin_trap();
}

Outcome Read(std::string_view data, std::size_t chunk, std::size_t read_size,
             std::size_t max_line) {
  scb::ForetagReader reader(Source(data, chunk),
                            scb::ReaderOptions{.max_line_bytes = max_line, .read_size = read_size});
  Outcome out;
  std::vector<scb::ForetagRecord> batch;
  for (;;) {
    auto status = reader.ReadBatch(batch, 3);
    for (const auto& r : batch) {
      if (r.pe_org_nr.empty()) __builtin_trap();
      for (const auto& c : dv::entity::scbforetag::kSourceColumns) {
        Check(r.*c.text);
        out.texts.push_back(r.*c.text);
      }
      if (r.ContentHash().size() != 64) __builtin_trap();
    }
    if (!status.ok()) {
      out.error = status.error().Message();
      break;
    }
    if (batch.empty()) break;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t chunk = 1 + data[0] % 16;
  const std::size_t read_size = 1 + data[0] / 16 * 4;
  const std::size_t max_line = 8 + data[1] * 4;
  const std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);
  const Outcome piecewise = Read(text, chunk, read_size, max_line);
  const Outcome whole = Read(text, text.size() + 1, 1 << 16, max_line);
  if (!(piecewise == whole)) __builtin_trap();
  return 0;
}
