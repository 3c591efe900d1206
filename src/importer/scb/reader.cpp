#include "importer/scb/reader.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "common/byte_source.h"
#include "common/text.h"

namespace dv::importer::scb {
namespace {

using entity::scbforetag::kSourceColumns;

// The characters in U+0000..U+00FF that Unicode counts as white space. Decoding Latin-1 maps
// each byte to the character of the same number, so the raw bytes can be tested (and trimmed)
// before the text is decoded.
constexpr std::array<bool, 256> kLatin1Space = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0}) t[c] = true;
  return t;
}();

bool IsSpace(char c) { return kLatin1Space[static_cast<unsigned char>(c)]; }

bool IsBlank(std::string_view s) { return std::all_of(s.begin(), s.end(), IsSpace); }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

constexpr std::size_t KeyColumn() {
  for (std::size_t i = 0; i < kSourceColumns.size(); ++i) {
    if (kSourceColumns[i].name == "PeOrgNr") return i;
  }
  return kSourceColumns.size();
}
static_assert(KeyColumn() < kSourceColumns.size(), "the bulk file's key column is declared");

}  // namespace

Result<ByteSource> FileSource(const std::string& path) {
  DV_ASSIGN(auto file, common::FileSource::Open(path));
  auto shared = std::make_shared<common::FileSource>(std::move(file));
  return ByteSource([shared](char* buf, std::size_t n) { return shared->Read(buf, n); });
}

ForetagReader::ForetagReader(ByteSource source, ReaderOptions options)
    : source_(std::move(source)), options_(std::move(options)), key_column_(KeyColumn()) {
  options_.read_size = std::max<std::size_t>(options_.read_size, 1);
}

Result<bool> ForetagReader::Next(ForetagRecord& record) {
  if (failed_) return *failed_;
  auto r = ReadRecord(record);
  if (!r.ok()) failed_ = r.error();
  return r;
}

Status ForetagReader::ReadBatch(std::vector<ForetagRecord>& batch, std::size_t max) {
  if (max < 1) {
    batch.clear();
    return Errorf(ErrorKind::kValidation, "batch size must be at least 1, got {}", max);
  }
  std::size_t n = 0;
  Status status;
  while (n < max) {
    if (n == batch.size()) batch.emplace_back();
    auto got = Next(batch[n]);
    if (!got.ok()) {
      status = std::move(got).error();
      break;
    }
    if (!*got) break;
    ++n;
  }
  batch.resize(n);
  return status;
}

Result<bool> ForetagReader::ReadRecord(ForetagRecord& record) {
  for (;;) {
    std::string_view line;
    DV_ASSIGN(const bool got, NextDataLine(line));
    if (!got) return false;
    if (!ParseLine(line, record, fields_)) {
      if (options_.on_empty_key) options_.on_empty_key(line_);
      continue;
    }
    ++records_;
    return true;
  }
}

Result<bool> ForetagReader::NextDataLine(std::string_view& line) {
  if (failed_) return *failed_;
  for (;;) {
    auto got = NextLine(line);
    if (!got.ok()) {
      failed_ = got.error();
      return std::move(got).error();
    }
    if (!*got) return false;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (IsBlank(line)) continue;
    if (!have_header_) {
      if (auto st = ReadHeader(line); !st.ok()) {
        failed_ = st.error();
        return std::move(st).error();
      }
      continue;
    }
    return true;
  }
}

bool ForetagReader::ParseLine(std::string_view line, ForetagRecord& record,
                              std::vector<std::string_view>& fields) const {
  // Split only as far as the last column that is read.
  fields.clear();
  std::size_t start = 0;
  while (fields.size() < fields_needed_) {
    const void* tab = std::memchr(line.data() + start, '\t', line.size() - start);
    if (tab == nullptr) {
      fields.push_back(line.substr(start));
      break;
    }
    const std::size_t at = static_cast<const char*>(tab) - line.data();
    fields.push_back(line.substr(start, at - start));
    start = at + 1;
  }
  auto field = [&](std::size_t column) -> std::string_view {
    const std::int64_t pos = positions_[column];
    if (pos < 0 || static_cast<std::size_t>(pos) >= fields.size()) return {};
    return Trim(fields[static_cast<std::size_t>(pos)]);
  };
  if (field(key_column_).empty()) return false;
  for (std::size_t c = 0; c < kColumns; ++c) {
    std::string& text = record.*kSourceColumns[c].text;
    text.clear();
    common::AppendLatin1AsUtf8(text, field(c));
  }
  return true;
}

Status ForetagReader::ReadHeader(std::string_view line) {
  positions_.fill(-1);
  std::int64_t pos = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    // Names are compared as read: the declared names are ASCII, which Latin-1 and UTF-8 spell
    // alike, and a byte above 0x7F decodes to no ASCII character.
    const std::string_view name =
        line.substr(start, tab == std::string_view::npos ? tab : tab - start);
    for (std::size_t c = 0; c < kColumns; ++c) {
      if (kSourceColumns[c].name == name) positions_[c] = pos;  // a later twin wins
    }
    if (tab == std::string_view::npos) break;
    start = tab + 1;
    ++pos;
  }
  if (positions_[key_column_] < 0) {
    return MakeError("missing required column 'PeOrgNr' in header", ErrorKind::kValidation);
  }
  fields_needed_ =
      static_cast<std::size_t>(*std::max_element(positions_.begin(), positions_.end())) + 1;
  have_header_ = true;
  return {};
}

Result<bool> ForetagReader::NextLine(std::string_view& line) {
  for (;;) {
    const char* data = buf_.data();
    // An empty buffer may have no storage yet, and memchr must not be handed a null pointer.
    const void* lf =
        end_ > scanned_ ? std::memchr(data + scanned_, '\n', end_ - scanned_) : nullptr;
    if (lf != nullptr) {
      const std::size_t at = static_cast<const char*>(lf) - data;
      ++line_;
      DV_TRY(CheckLength(at - begin_, 1, line_));
      line = std::string_view(data + begin_, at - begin_);
      TakeLine(at + 1);
      return true;
    }
    scanned_ = end_;
    // No line end yet: a line already over the limit fails now, before more of it is held.
    DV_TRY(CheckLength(end_ - begin_, 0, line_ + 1));
    if (eof_) {
      if (begin_ == end_) return false;
      ++line_;
      line = std::string_view(data + begin_, end_ - begin_);
      TakeLine(end_);
      return true;
    }
    DV_TRY(Fill());
  }
}

void ForetagReader::TakeLine(std::size_t next) {
  begin_ = scanned_ = next;
  counted_ = high_bytes_ = 0;
}

Status ForetagReader::Fill() {
  // Keep only the unfinished line, at the front, and room for one read after it.
  if (begin_ > 0) {
    std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    scanned_ -= begin_;
    begin_ = 0;
  }
  if (buf_.size() < end_ + options_.read_size) buf_.resize(end_ + options_.read_size);
  auto n = source_(buf_.data() + end_, options_.read_size);
  if (!n.ok()) return std::move(n).error().Wrap("reading TSV");
  if (*n > options_.read_size) {
    return Errorf("reading TSV: the source returned {} bytes where {} were asked for", *n,
                  options_.read_size);
  }
  if (*n == 0) eof_ = true;
  end_ += *n;
  bytes_read_ += static_cast<std::int64_t>(*n);
  return {};
}

Status ForetagReader::CheckLength(std::size_t size, std::size_t line_end, std::int64_t line) {
  const std::size_t raw = size + line_end;
  // Decoding at most doubles the size: short lines need no count.
  if (raw <= options_.max_line_bytes / 2) return {};
  if (raw <= options_.max_line_bytes) {
    // Bytes above 0x7F take two bytes once decoded; each is counted once however often an
    // unfinished line is checked.
    const char* text = buf_.data() + begin_;
    for (; counted_ < size; ++counted_) {
      high_bytes_ += static_cast<unsigned char>(text[counted_]) >> 7;
    }
    if (raw + high_bytes_ <= options_.max_line_bytes) return {};
  }
  return Errorf(ErrorKind::kValidation, "line {} is longer than {} bytes of decoded text", line,
                options_.max_line_bytes)
      .Wrap("reading TSV");
}

}  // namespace dv::importer::scb
