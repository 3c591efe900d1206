#include "importer/bolagsverket/sanitizing_reader.h"

#include <algorithm>
#include <cstring>

namespace dv::importer::bolagsverket {
namespace {

// Replaces every backslash-quote pair in buf[0, size) by two double quotes.
void ReplaceEscapedQuotes(char* buf, std::size_t size) {
  char* const end = buf + size;
  char* p = buf;
  while (p < end) {
    p = static_cast<char*>(std::memchr(p, '\\', static_cast<std::size_t>(end - p)));
    if (p == nullptr || p + 1 == end) return;
    if (p[1] == '"') {
      p[0] = '"';
      p += 2;
    } else {
      ++p;
    }
  }
}

}  // namespace

Result<std::size_t> CsvSanitizingReader::Read(char* buf, std::size_t size) {
  const std::size_t room = std::min(size, kChunkSize);
  // A held backslash and the byte after it must fit together.
  if (room < 2) return MakeError("sanitising reader: buffer of fewer than 2 bytes");
  for (;;) {
    std::size_t have = 0;
    if (held_backslash_) {
      buf[0] = '\\';
      have = 1;
      held_backslash_ = false;
    }
    if (at_end_) return have;
    DV_ASSIGN(const std::size_t n, source_->Read(buf + have, room - have));
    if (n == 0) {
      at_end_ = true;
      return have;  // a held backslash ends the input: nothing follows it
    }
    std::size_t total = have + n;
    ReplaceEscapedQuotes(buf, total);
    if (buf[total - 1] == '\\') {
      held_backslash_ = true;
      --total;
    }
    if (total > 0) return total;
  }
}

}  // namespace dv::importer::bolagsverket
