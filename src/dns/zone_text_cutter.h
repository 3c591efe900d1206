// Where zone text may be split into the pieces handed to the zone-file scanner: just past a
// line feed that ends a line outside parentheses, quotes and comments and is not escaped. A
// piece that ends there ends with whole records, so the scanner never meets the end of its
// input in the middle of one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dv::dns {

class ZoneTextCutter {
 public:
  // Scans `text`, which continues the text of the previous calls; returns the offset within
  // `text` just past its last safe line feed, or npos when it holds none.
  std::size_t Scan(std::string_view text);

 private:
  int depth_ = 0;  // open parentheses
  bool quoted_ = false;
  bool comment_ = false;
  bool escaped_ = false;  // the previous byte was a backslash
};

}  // namespace dv::dns
