// The records of the company file: semicolon-separated fields under these rules, applied to
// the sanitised bytes (sanitizing_reader.h):
//   * a record ends at a line feed; a carriage return directly before it is dropped, and so is
//     one that is the last byte of the input; a line that is completely empty is skipped;
//   * fields are separated by ";", and a record has as many as it has, whatever the header has;
//   * every field first loses its leading white space (as Unicode defines it, the line feed
//     that ends the line included); trailing white space stays;
//   * a field that then begins with a double quote is quoted: it runs to the next double quote
//     that is followed by ";" or by the end of the line. Inside it two double quotes stand for
//     one, a double quote followed by anything else stays in the value with what follows, line
//     breaks belong to the value (CR LF as LF), and the end of the input ends the field;
//   * in a field that is not quoted a double quote is an ordinary character;
//   * there is no comment character, and no content is ever an error.
// Only a failing source fails a read. The reader holds one line and one record at a time.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/byte_source.h"
#include "common/error.h"
#include "importer/bolagsverket/sanitizing_reader.h"

namespace dv::importer::bolagsverket {

class CsvReader {
 public:
  explicit CsvReader(common::ByteSource& source);

  // Reads the next record into `fields` (views that stay valid until the next call); false
  // at the end of the input. A failure of the source is final: this and every later call
  // return it.
  Result<bool> Read(std::vector<std::string_view>& fields);

 private:
  // The next line with its line feed (none on a last line without one); false at the end of
  // the input. The view stays valid until the next call.
  Result<bool> ReadLine(std::string_view& line);
  // Appends the next sanitised bytes to the buffer; false at the end of the input.
  Result<bool> Fill();

  CsvSanitizingReader in_;
  std::vector<char> buf_;
  std::size_t begin_ = 0;  // unread bytes are buf_[begin_, end_)
  std::size_t end_ = 0;
  std::size_t scan_ = 0;  // buf_[begin_, scan_) holds no line feed
  bool at_end_ = false;
  std::optional<Error> failure_;
  std::string record_;             // the current record's field values, one after the other
  std::vector<std::size_t> ends_;  // where each field ends in record_
};

// How many bytes of white space (as Unicode defines it) begin s; an invalid UTF-8 byte is
// none.
std::size_t LeadingSpace(std::string_view s);

}  // namespace dv::importer::bolagsverket
