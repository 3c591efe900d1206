#include "cli/progress/inplace.h"

#include <gtest/gtest.h>

#include <string>

#include "common/text.h"
#include "support/capture.h"

namespace dv::cli::progress {
namespace {

TEST(PrintInPlace, ErasesTheLineFirst) {
  testsupport::StdoutCapture out;
  PrintInPlace("Fetched {} of {}", 5, 10);
  PrintInPlace("Fetched {} of {}", 6, 10);
  PrintInPlaceln("Done: {}", "all");
  EXPECT_EQ(out.Str(),
            "\r\x1b[2KFetched 5 of 10"
            "\r\x1b[2KFetched 6 of 10"
            "\r\x1b[2KDone: all\n");
}

TEST(Truncate, Table) {
  struct Case {
    std::string in;
    std::size_t n;
    std::string want;
  };
  const std::string a25(25, 'a');
  const std::string a26(26, 'a');
  // "Göteborgs och Bohus län": ö and ä are two bytes each.
  const std::string swedish = "G\xC3\xB6teborgs och Bohus l\xC3\xA4n, V\xC3\xA4stra";
  const Case cases[] = {
      {a25, 25, a25},
      {a26, 25, std::string(22, 'a') + "..."},
      {"", 25, ""},
      {"short", 30, "short"},
      {std::string(31, 'x'), 30, std::string(27, 'x') + "..."},
      // Byte 22 would fall inside "ä": the cut steps back to the character's start.
      {std::string(21, 'b') + "\xC3\xA4" + "cdef", 25, std::string(21, 'b') + "..."},
      // A cut exactly after a whole character keeps it.
      {std::string(20, 'b') + "\xC3\xA4" + "cdefgh", 25, std::string(20, 'b') + "\xC3\xA4..."},
      {swedish, 25, "G\xC3\xB6teborgs och Bohus l..."},
      {"abcdef", 3, "..."},
      {"abcdef", 2, ".."},
      {"abcdef", 0, ""},
  };
  for (const auto& c : cases) {
    const std::string got = Truncate(c.in, c.n);
    EXPECT_EQ(got, c.want) << c.in << " / " << c.n;
    EXPECT_LE(got.size(), std::max(c.n, c.in.size() <= c.n ? c.in.size() : c.n));
    EXPECT_TRUE(common::ValidUtf8(got)) << c.in;
  }
}

}  // namespace
}  // namespace dv::cli::progress
