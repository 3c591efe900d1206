/*
 * Splits the seed text into records, one per call of Read, which moves a shared position and line
 * counter forward. Each pass of the main loop takes one field, quoted or plain, and leaves the
 * position after its separator, until a line end or the end of the text closes the record.
 */
#include "importer/brf/seed_csv.h"

#include <fmt/format.h>

namespace dv::importer::brf {
namespace {

// True when the line that begins at pos holds nothing (LF, CR LF or the end of the text).
bool EmptyLineAt(std::string_view t, std::size_t pos) {
  if (pos >= t.size() || t[pos] == '\n') return true;
  // A CR without an LF after it is content, so such a line is not empty.
  return t[pos] == '\r' && (pos + 1 == t.size() || t[pos + 1] == '\n');
}

}  // namespace

Result<bool> SeedCsv::Read(std::vector<std::string>& fields) {
  const std::string_view t = text_;
  while (pos_ < t.size() && EmptyLineAt(t, pos_)) {
    pos_ = t.find('\n', pos_);
    pos_ = pos_ == std::string_view::npos ? t.size() : pos_ + 1;
    ++line_;
  }
  if (pos_ >= t.size()) return false;

  // Kept for the error message, since line breaks inside quoted values move line_ on.
  const std::size_t start_line = line_;
  fields.clear();
  std::string field;
  bool end_of_record = false;
  while (!end_of_record) {
    field.clear();
    if (pos_ < t.size() && t[pos_] == '"') {
      ++pos_;
      for (;;) {
        if (pos_ >= t.size()) {  // the end of the text ends the field and the record
          end_of_record = true;
          break;
        }
        const char c = t[pos_++];
        if (c == '"') {
          if (pos_ < t.size() && t[pos_] == '"') {
            field.push_back('"');
            ++pos_;
          } else if (pos_ >= t.size()) {
            end_of_record = true;
            break;
          } else if (t[pos_] == ',') {
            ++pos_;
            break;
          } else if (t[pos_] == '\n' || (t[pos_] == '\r' && pos_ + 1 < t.size() &&
                                         t[pos_ + 1] == '\n')) {
            pos_ += t[pos_] == '\r' ? 2 : 1;
            ++line_;
            end_of_record = true;
            break;
          } else {
            field.push_back('"');  // a lone quote is text
          }
        } else if (c == '\r' && pos_ < t.size() && t[pos_] == '\n') {
          field.push_back('\n');  // CR LF inside a quoted value reads as LF
          ++pos_;
          ++line_;
        } else {
          if (c == '\n') ++line_;
          field.push_back(c);
        }
      }
    } else {
      // After a comma at the very end of the text, this finds nothing and adds an empty last
      // field, so "a," has two.
      const std::size_t end = t.find_first_of(",\n", pos_);
      if (end == std::string_view::npos) {
        field.assign(t.substr(pos_));
        pos_ = t.size();
        end_of_record = true;
      } else {
        field.assign(t.substr(pos_, end - pos_));
        pos_ = end + 1;
        if (t[end] == '\n') {
          ++line_;
          end_of_record = true;
        }
      }
      // Only the last field of a line can hold the CR of a CR LF ending.
      if (end_of_record && !field.empty() && field.back() == '\r') field.pop_back();
    }
    fields.push_back(field);
  }

  // The header sets the width; later records are measured against it.
  if (width_ == 0) {
    width_ = fields.size();
  } else if (fields.size() != width_) {
    return Errorf(ErrorKind::kValidation, "record on line {}: wrong number of fields",
                  start_line);
  }
  return true;
}

}  // namespace dv::importer::brf
