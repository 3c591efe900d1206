// Reading the statistics office's bulk file of enterprises: tab-separated ISO 8859-1 text with
// a header row, one enterprise per line.
//
// The file is read as a stream, so memory follows the longest line, never the file: an
// importer pulls records one at a time or a batch at a time and can start writing while the
// rest of the file is still unread. The rules, all on the text decoded to UTF-8:
//   * Lines end at a line feed; one carriage return before it (or at the end of the last line)
//     is dropped, so CR LF files read like LF files. The last line needs no line end.
//   * A line with its line end holds at most max_line_bytes (1 MiB) of decoded text; a Latin-1
//     byte above 0x7F counts twice. A longer line fails the read.
//   * A line that is empty or white space only is skipped wherever it stands; every line
//     counts in the line numbers.
//   * The first other line is the header: its names, split at tabs, are taken as they stand
//     (case-sensitive, untrimmed); a name given twice counts at its later position. It must
//     name "PeOrgNr"; every other column may be missing (and reads as empty text), columns
//     that fill no field are ignored, and the order is free.
//   * Every later line is split at every tab (quotes mean nothing); a column's value is its
//     field trimmed of white space (tab, line feed, vertical tab, form feed, carriage return,
//     blank, next line 0x85, no-break space 0xA0); a line too short for a column reads empty
//     text there. A line whose PeOrgNr is empty is dropped; a key on several lines gives
//     several records.
//
// Failures, which end the reading for good (later calls return the same error):
//   "missing required column 'PeOrgNr' in header"                 (validation)
//   "reading TSV: line 7 is longer than 1048576 bytes of decoded text" (validation)
//   "reading TSV: <the source's error>"
// An input without a header (empty, or blank lines only) simply has no records.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "importer/scb/record.h"

namespace dv::importer::scb {

// Delivers up to n raw bytes of the file into buf and returns how many; 0 at the end.
using ByteSource = std::function<Result<std::size_t>(char* buf, std::size_t n)>;

// The bytes of a file on disk ("open <path>: ..." when it cannot be opened).
Result<ByteSource> FileSource(const std::string& path);

// The longest line the file may hold, line end included, in bytes of decoded text.
inline constexpr std::size_t kMaxLineBytes = 1048576;

// Bytes asked of the source at a time, unless told otherwise.
inline constexpr std::size_t kDefaultReadSize = 256 * 1024;

struct ReaderOptions {
  std::size_t max_line_bytes = kMaxLineBytes;
  std::size_t read_size = kDefaultReadSize;
  // Told the line number of every data line dropped for an empty PeOrgNr (the importer's
  // verbose "Skipping line %d: empty PeOrgNr").
  std::function<void(std::int64_t line)> on_empty_key = nullptr;
};

class ForetagReader {
 public:
  explicit ForetagReader(ByteSource source, ReaderOptions options = {});

  // The next record into `record` (its strings' storage reused); false at the end of the file.
  Result<bool> Next(ForetagRecord& record);

  // Up to `max` records, at least 1, into `batch`, which ends up holding exactly the records
  // read (the storage of those already there is reused); fewer than `max` only at the end of
  // the file, none once it is done. On failure `batch` holds the records read before it.
  Status ReadBatch(std::vector<ForetagRecord>& batch, std::size_t max);

  // The reading cut in two, for a reader that hands the lines to other threads: the next line
  // that is neither blank nor the header (its carriage return dropped; the view stays valid
  // until the next call; Lines() is its number), false at the end; failures as for Next.
  Result<bool> NextDataLine(std::string_view& line);
  // The record of a data line from NextDataLine; false (and no record) when its PeOrgNr is
  // empty. Neither counts the record nor tells on_empty_key. Calls may run side by side once
  // the header is read (fields is the caller's scratch).
  bool ParseLine(std::string_view line, ForetagRecord& record,
                 std::vector<std::string_view>& fields) const;

  // Lines read so far, blank ones included (the line number of the last line read).
  std::int64_t Lines() const { return line_; }
  // Records returned so far.
  std::int64_t Records() const { return records_; }
  // Raw bytes taken from the source so far (for a progress figure against the file's size).
  std::int64_t BytesRead() const { return bytes_read_; }

 private:
  static constexpr std::size_t kColumns = entity::scbforetag::kSourceColumns.size();

  Result<bool> ReadRecord(ForetagRecord& record);
  // The next line without its line feed (a carriage return kept); false at the end.
  Result<bool> NextLine(std::string_view& line);
  // Moves on to the line that starts at `next`.
  void TakeLine(std::size_t next);
  Status Fill();
  // Fails when the `size` bytes from begin_ and a line end of `line_end` bytes hold more
  // decoded text than a line may.
  Status CheckLength(std::size_t size, std::size_t line_end, std::int64_t line);
  Status ReadHeader(std::string_view line);

  ByteSource source_;
  ReaderOptions options_;
  std::vector<char> buf_;
  std::size_t begin_ = 0;    // start of the text not yet returned
  std::size_t scanned_ = 0;  // [begin_, scanned_) holds no line feed
  std::size_t end_ = 0;      // end of the bytes read into buf_
  std::size_t counted_ = 0;  // [begin_, begin_ + counted_) holds high_bytes_ bytes above 0x7F
  std::size_t high_bytes_ = 0;
  bool eof_ = false;
  std::optional<Error> failed_;

  bool have_header_ = false;
  // The header position of each source column (in kSourceColumns order); -1 when absent.
  std::array<std::int64_t, kColumns> positions_{};
  std::size_t key_column_ = 0;     // index of "PeOrgNr" in kSourceColumns
  std::size_t fields_needed_ = 0;  // fields a data line is split into: 1 + the last position
  std::vector<std::string_view> fields_;

  std::int64_t line_ = 0;
  std::int64_t records_ = 0;
  std::int64_t bytes_read_ = 0;
};

}  // namespace dv::importer::scb
