#include "dns/zone_scanner.h"

// The scanner's error header declares its functions without C linkage.
extern "C" {
#include <libzscanner/error.h>
#include <libzscanner/scanner.h>
}

#include <cstring>
#include <optional>
#include <string>

#include "common/text.h"
#include "dns/text_codec.h"
#include "dns/zone_text_cutter.h"

namespace dv::dns {
namespace {

// The piece handed to the scanner is read in blocks of this size; a piece grows beyond it
// only while no record has ended in it, and is handed over as it is at kMaxPiece (no record's
// text comes near that: record data is at most 64 KiB).
constexpr std::size_t kBlock = std::size_t{1} << 20;
constexpr std::size_t kMaxPiece = std::size_t{64} << 20;

Error ScannerError(const zs_scanner_t& s) {
  return Errorf(ErrorKind::kValidation, "line {}: {}", s.line_counter, zs_strerror(s.error.code));
}

}  // namespace

struct ZoneScanner::State {
  // zs_init sets up the whole scanner, so neither it nor the buffer needs zeroing first.
  std::unique_ptr<zs_scanner_t> scanner = std::make_unique_for_overwrite<zs_scanner_t>();
  bool initialized = false;
  ZoneReader reader;
  ZoneTextCutter cutter;

  // buffer[0, fed) is with the scanner; buffer[fed, end) is read and waits; cut is the end of
  // the last whole record in it (npos: none yet).
  std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(kBlock);
  std::size_t capacity = kBlock;
  std::size_t fed = 0;
  std::size_t end = 0;
  std::size_t cut = std::string::npos;
  bool eof = false;
  bool feeding = false;         // the scanner has a piece it has not finished
  std::optional<Error> failed;  // the scan's first error, returned again by later calls

  // The last owner name in wire form and as text: records of one owner follow each other.
  std::string owner_wire;
  std::string owner_text;

  ~State() {
    if (initialized) zs_deinit(scanner.get());
  }

  // Hands the scanner its next piece; false when the text is used up.
  Result<bool> Feed() {
    if (fed > 0) {
      std::memmove(buffer.get(), buffer.get() + fed, end - fed);
      end -= fed;
      fed = 0;
    }
    std::size_t piece = 0;
    for (;;) {
      if (cut != std::string::npos) {
        piece = cut;
        break;
      }
      if (eof || (end == capacity && capacity >= kMaxPiece)) {
        if (end == 0) return false;
        piece = end;
        break;
      }
      if (end == capacity) Grow();
      auto n = reader(buffer.get() + end, capacity - end);
      if (!n.ok()) return n.error().Wrap("reading zone text");
      if (*n == 0) {
        eof = true;
        continue;
      }
      const std::size_t c = cutter.Scan(std::string_view(buffer.get() + end, *n));
      if (c != std::string::npos) cut = end + c;
      end += *n;
    }
    // No record ends after the last cut, so the rest waits for more text.
    cut = std::string::npos;
    fed = piece;
    if (zs_set_input_string(scanner.get(), buffer.get(), piece) != 0) {
      return ScannerError(*scanner);
    }
    feeding = true;
    return true;
  }

  Result<bool> Next(Record& record) {
    zs_scanner_t* s = scanner.get();
    for (;;) {
      if (!feeding) {
        auto more = Feed();
        if (!more.ok() || !*more) return more;
      }
      const bool unread = s->input.current != s->input.end;
      if (zs_parse_record(s) != 0) return ScannerError(*s);
      switch (s->state) {
        case ZS_STATE_DATA:
          Fill(record);
          return true;
        case ZS_STATE_INCLUDE:
          return Errorf(ErrorKind::kValidation, "line {}: $INCLUDE is not allowed",
                        s->line_counter);
        case ZS_STATE_EOF:
          // Having read a piece's last line without a record in it, the scanner read one
          // more line feed of its own to end its input; that line is not in the text.
          if (unread) --s->line_counter;
          feeding = false;  // this piece is done: on to the next
          continue;
        default:
          return ScannerError(*s);
      }
    }
  }

  void Grow() {
    auto bigger = std::make_unique_for_overwrite<char[]>(capacity * 2);
    std::memcpy(bigger.get(), buffer.get(), end);
    buffer = std::move(bigger);
    capacity *= 2;
  }

  void Fill(Record& record) {
    const zs_scanner_t& s = *scanner;
    const std::string_view wire(reinterpret_cast<const char*>(s.r_owner), s.r_owner_length);
    if (wire != owner_wire) {
      owner_wire.assign(wire);
      owner_text.clear();
      AppendNameText(owner_text, owner_wire);
    }
    record.owner.assign(owner_text);
    record.ttl = s.r_ttl;
    record.rr_class = s.r_class;
    record.rr_type = s.r_type;
    record.rdata.assign(reinterpret_cast<const char*>(s.r_data), s.r_data_length);
  }
};

ZoneScanner::ZoneScanner(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZoneScanner::ZoneScanner(ZoneScanner&&) noexcept = default;
ZoneScanner& ZoneScanner::operator=(ZoneScanner&&) noexcept = default;
ZoneScanner::~ZoneScanner() = default;

Result<ZoneScanner> ZoneScanner::Open(std::string_view origin, ZoneReader reader) {
  auto state = std::make_unique<State>();
  const std::string origin_text(origin);
  if (zs_init(state->scanner.get(), origin_text.c_str(), kClassIn, 3600) != 0) {
    const int code = state->scanner->error.code;
    zs_deinit(state->scanner.get());
    return Errorf(ErrorKind::kValidation, "invalid origin {}: {}", common::Quote(origin),
                  zs_strerror(code));
  }
  state->initialized = true;
  state->reader = std::move(reader);
  return ZoneScanner(std::move(state));
}

Result<bool> ZoneScanner::Next(Record& record) {
  State& st = *state_;
  if (st.failed) return *st.failed;
  auto next = st.Next(record);
  if (!next.ok()) st.failed = next.error();
  return next;
}

std::uint64_t ZoneScanner::Line() const { return state_->scanner->line_counter; }

}  // namespace dv::dns
