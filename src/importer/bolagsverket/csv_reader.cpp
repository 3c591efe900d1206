#include "importer/bolagsverket/csv_reader.h"

#include <algorithm>
#include <cstring>

#include "common/text.h"

namespace dv::importer::bolagsverket {
namespace {

constexpr std::size_t kInitialBuffer = 2 * CsvSanitizingReader::kChunkSize;

// 1 when the line ends with its line feed, else 0.
std::size_t LengthNL(std::string_view line) { return !line.empty() && line.back() == '\n' ? 1 : 0; }

}  // namespace

std::size_t LeadingSpace(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c != ' ' && (c < '\t' || c > '\r')) return i;
      ++i;
      continue;
    }
    std::size_t next = i;
    bool invalid = false;
    const char32_t cp = common::DecodeUtf8(s, next, &invalid);
    if (invalid || !common::IsSpace(cp)) return i;
    i = next;
  }
  return i;
}

CsvReader::CsvReader(common::ByteSource& source) : in_(source), buf_(kInitialBuffer) {}

Result<bool> CsvReader::Fill() {
  if (failure_) return *failure_;
  if (at_end_) return false;
  if (begin_ > 0) {
    // Only a part of a line is left: move it to the front, so that lines stay whole.
    std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    scan_ -= begin_;
    begin_ = 0;
  }
  if (buf_.size() - end_ < CsvSanitizingReader::kChunkSize) {
    buf_.resize(std::max(2 * buf_.size(), end_ + CsvSanitizingReader::kChunkSize));
  }
  auto n = in_.Read(buf_.data() + end_, buf_.size() - end_);
  if (!n.ok()) {
    failure_ = n.error();
    return *failure_;
  }
  if (*n == 0) {
    at_end_ = true;
    return false;
  }
  end_ += *n;
  return true;
}

Result<bool> CsvReader::ReadLine(std::string_view& line) {
  for (;;) {
    const void* nl = scan_ < end_ ? std::memchr(buf_.data() + scan_, '\n', end_ - scan_) : nullptr;
    if (nl != nullptr) {
      const auto stop = static_cast<std::size_t>(static_cast<const char*>(nl) - buf_.data()) + 1;
      std::size_t size = stop - begin_;
      if (size >= 2 && buf_[stop - 2] == '\r') {
        buf_[stop - 2] = '\n';
        --size;
      }
      line = std::string_view(buf_.data() + begin_, size);
      begin_ = scan_ = stop;
      return true;
    }
    scan_ = end_;
    DV_ASSIGN(const bool more, Fill());
    if (more) continue;
    if (begin_ == end_) return false;
    // The last line has no line feed; a carriage return that ends the input is dropped.
    std::size_t size = end_ - begin_;
    if (buf_[end_ - 1] == '\r') --size;
    line = std::string_view(buf_.data() + begin_, size);
    begin_ = scan_ = end_;
    return true;
  }
}

Result<bool> CsvReader::Read(std::vector<std::string_view>& fields) {
  fields.clear();
  std::string_view line;
  for (;;) {
    DV_ASSIGN(const bool got, ReadLine(line));
    if (!got) return false;
    if (line.size() != LengthNL(line)) break;  // an empty line is skipped
  }

  record_.clear();
  ends_.clear();
  for (;;) {  // one field per turn
    line.remove_prefix(LeadingSpace(line));
    if (line.empty() || line.front() != '"') {
      const std::size_t semi = line.find(';');
      if (semi == std::string_view::npos) {
        record_.append(line.substr(0, line.size() - LengthNL(line)));
        ends_.push_back(record_.size());
        break;
      }
      record_.append(line.substr(0, semi));
      ends_.push_back(record_.size());
      line.remove_prefix(semi + 1);
      continue;
    }

    line.remove_prefix(1);
    bool next_field = false;
    for (;;) {
      const std::size_t quote = line.find('"');
      if (quote != std::string_view::npos) {
        record_.append(line.substr(0, quote));
        line.remove_prefix(quote + 1);
        if (!line.empty() && line.front() == '"') {  // "" stands for one quote
          record_.push_back('"');
          line.remove_prefix(1);
        } else if (!line.empty() && line.front() == ';') {  // the field ends
          line.remove_prefix(1);
          next_field = true;
          break;
        } else if (line.size() == LengthNL(line)) {  // the field and the record end
          break;
        } else {  // a lone quote is part of the value
          record_.push_back('"');
        }
      } else if (!line.empty()) {  // the value goes on in the next line
        record_.append(line);
        DV_ASSIGN(const bool got, ReadLine(line));
        if (!got) line = {};
      } else {  // the input ends inside the field
        break;
      }
    }
    ends_.push_back(record_.size());
    if (!next_field) break;
  }

  fields.reserve(ends_.size());
  std::size_t start = 0;
  for (const std::size_t end : ends_) {
    fields.emplace_back(record_.data() + start, end - start);
    start = end;
  }
  return true;
}

}  // namespace dv::importer::bolagsverket
