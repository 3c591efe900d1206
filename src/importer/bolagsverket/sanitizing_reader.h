// The first step of reading the company file: its publisher writes a double quote inside a
// quoted field as a backslash and a double quote, which the CSV rules do not know. Before
// those rules apply, every backslash that is immediately followed by a double quote is
// replaced, together with that quote, by two double quotes (the CSV form of one quote), wherever
// the pair falls in the file. The replacement has the pair's length.
#pragma once

#include <cstddef>

#include "common/byte_source.h"
#include "common/error.h"

namespace dv::importer::bolagsverket {

class CsvSanitizingReader {
 public:
  // The most bytes taken from the source at once.
  static constexpr std::size_t kChunkSize = 32768;

  explicit CsvSanitizingReader(common::ByteSource& source) : source_(&source) {}

  // Reads up to `size` (at least 2) sanitised bytes into `buf`, at most one chunk of the
  // source; returns their number, 0 at the end of the input. A backslash that ends a chunk is
  // held back until the next byte is known, so a pair split between two chunks is replaced
  // like any other. A failure of the source is returned as it is.
  Result<std::size_t> Read(char* buf, std::size_t size);

 private:
  common::ByteSource* source_;
  bool held_backslash_ = false;
  bool at_end_ = false;
};

}  // namespace dv::importer::bolagsverket
