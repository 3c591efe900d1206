// Captures what code writes to std::cout while the object lives (by swapping the stream's
// buffer), so progress output can be compared byte for byte.
#pragma once

#include <iostream>
#include <sstream>
#include <string>

namespace dv::testsupport {

class StdoutCapture {
 public:
  StdoutCapture() : old_(std::cout.rdbuf(buf_.rdbuf())) {}
  ~StdoutCapture() { std::cout.rdbuf(old_); }
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  std::string Str() const { return buf_.str(); }

 private:
  std::ostringstream buf_;
  std::streambuf* old_;
};

}  // namespace dv::testsupport
