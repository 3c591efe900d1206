// A byte source for reader tests that hands its text out in pieces of chosen sizes (so that
// every border a reader must bridge can be placed on purpose) and can fail once the text is
// out, as a disk or a connection that breaks off would.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "common/byte_source.h"
#include "common/error.h"

namespace dv::testsupport {

class ChunkedSource final : public common::ByteSource {
 public:
  // piece: the most bytes one read hands out (0: as many as asked for).
  explicit ChunkedSource(std::string data, std::size_t piece = 0,
                         std::optional<Error> fail_at_end = std::nullopt)
      : data_(std::move(data)), piece_(piece), fail_(std::move(fail_at_end)) {}

  Result<std::size_t> Read(char* buf, std::size_t size) override;

  // How many reads were asked for after the failure was first returned.
  int ReadsAfterFailure() const { return reads_after_failure_; }

 private:
  std::string data_;
  std::size_t piece_;
  std::optional<Error> fail_;
  std::size_t pos_ = 0;
  bool failed_ = false;
  int reads_after_failure_ = 0;
};

}  // namespace dv::testsupport
