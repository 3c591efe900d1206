// Captures what code writes to std::cout while the object lives (by swapping the stream's
// buffer), directly or through the log (common/log, whose standard output is std::cout
// meanwhile), so progress output can be compared byte for byte.
#pragma once

#include <iostream>
#include <sstream>
#include <string>

#include "common/log/log.h"

namespace dv::testsupport {

class StdoutCapture {
 public:
  StdoutCapture()
      : old_(std::cout.rdbuf(buf_.rdbuf())),
        old_log_(common::log::SetOutputs(&std::cout, common::log::Err())) {}
  ~StdoutCapture() {
    common::log::SetOutputs(old_log_.first, common::log::Err());
    std::cout.rdbuf(old_);
  }
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  std::string Str() const { return buf_.str(); }

 private:
  std::ostringstream buf_;
  std::streambuf* old_;
  std::pair<std::ostream*, std::ostream*> old_log_;
};

}  // namespace dv::testsupport
