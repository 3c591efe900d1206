// Reads zone text in master-file form record by record: Knot DNS's zone-file scanner turns
// each record into wire form, which arrives here as a Record.
//
// The text is read in pieces of about a megabyte, each cut where a record ends
// (ZoneTextCutter), so memory stays the same whatever the size of the zone. The scanner stops
// at the first error: a syntax error, an $INCLUDE directive (never followed: a zone's content
// comes from the one file it was given) or a failed read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "common/error.h"
#include "dns/record.h"

namespace dv::dns {

// Where the zone text comes from: fills up to `size` bytes of `buffer` and returns how many it
// filled, 0 at the end.
using ZoneReader = std::function<Result<std::size_t>(char* buffer, std::size_t size)>;

class ZoneScanner {
 public:
  // `origin` completes relative owner names and stands for "@"; a name without a final dot is
  // taken as absolute. A name the scanner refuses fails with "invalid origin %q: <reason>".
  static Result<ZoneScanner> Open(std::string_view origin, ZoneReader reader);

  ZoneScanner(ZoneScanner&&) noexcept;
  ZoneScanner& operator=(ZoneScanner&&) noexcept;
  ~ZoneScanner();

  // Reads the next record into `record`; false once the text has no further record. A
  // syntax error or a refused directive fails with "line %d: <reason>" (kind Validation), a
  // failed read with "reading zone text: <cause>". After an error every further call returns
  // the same error.
  Result<bool> Next(Record& record);

  // The line of the text the scanner has reached.
  std::uint64_t Line() const;

 private:
  struct State;
  explicit ZoneScanner(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace dv::dns
