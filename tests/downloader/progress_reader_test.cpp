/*
 * Feeds a reader chunks of chosen sizes and compares what reaches standard output with the text
 * expected for that table row. The capture is created before the logger and the reader, so it is
 * in place for whatever they print.
 */
#include "downloader/progress_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/capture.h"

namespace dv::downloader {
namespace {

// A figure such as " [  1%]" is seven characters wide, so seven backspaces bring the cursor back
// to where it began.
const std::string kBack(7, '\b');

TEST(progressReader, DrawsEachNewWholePercentage) {
  struct Case {
    const char* name;
    std::int64_t total;
    bool verbose;
    std::vector<std::size_t> reads;
    std::string want;
  };
  // With total 200, the first byte is 0.5% and draws nothing, the second makes 1%, the empty read
  // changes nothing, and 100 bytes make 50%.
  const Case cases[] = {
      {"first figure above 0, then overwritten",
       200,
       true,
       {1, 1, 0, 98, 50, 50},
       " [  1%]" + kBack + " [ 50%]" + kBack + " [ 75%]" + kBack + " [100%]"},
      {"unchanged figure not drawn again",
       1000,
       true,
       {5, 5, 3, 2, 985},
       " [  1%]" + kBack + " [100%]"},
      {"single read", 10, true, {10}, " [100%]"},
      {"nothing while still 0", 1000, true, {9}, ""},
      {"quiet", 10, false, {5, 5}, ""},
      {"unknown length", 0, true, {5, 5}, ""},
      {"negative length", -1, true, {5, 5}, ""},
  };
  for (const auto& c : cases) {
    testsupport::StdoutCapture out;
    const common::log::Logger log(c.verbose);
    ProgressReader p(log, c.total);
    std::int64_t sum = 0;
    for (std::size_t n : c.reads) {
      const std::string chunk(n, 'x');
      EXPECT_EQ(p.Read(chunk), chunk) << c.name;  // passed on unchanged
      sum += static_cast<std::int64_t>(n);
    }
    EXPECT_EQ(out.Str(), c.want) << c.name;
    EXPECT_EQ(p.Downloaded(), sum);
  }
}

}  // namespace
}  // namespace dv::downloader
