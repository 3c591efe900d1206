// The registry's seed file: comma-separated text as a spreadsheet exports it. Quoting is
// lenient: a field that begins with a double quote runs to the quote that is followed by a
// comma or the end of the line ("" inside it stands for one quote, a lone quote followed by
// anything else is text, line breaks belong to the value); a quote inside an unquoted field is
// text. Lines end at LF (a CR before it is dropped); empty lines are skipped. The first record
// is the header and fixes the number of fields every later record must have.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace dv::importer::brf {

class SeedCsv {
 public:
  // Reads records from text that holds the whole file.
  explicit SeedCsv(std::string text) : text_(std::move(text)) {}

  // The next record into `fields`; false at the end of the text. A record whose number of
  // fields differs from the first record's fails with
  // "record on line N: wrong number of fields" (N the line the record starts on).
  Result<bool> Read(std::vector<std::string>& fields);

 private:
  std::string text_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;  // the line pos_ is on
  std::size_t width_ = 0;  // fields of the first record; 0 before it
};

}  // namespace dv::importer::brf
