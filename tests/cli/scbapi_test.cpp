// The progress line of the `scbapi` syncs.
#include "cli/scbapi.h"

#include <gtest/gtest.h>

namespace dv::cli {
namespace {

using importer::scbimp::SyncProgress;
using namespace std::chrono_literals;

// Checks the exact progress text built from a SyncProgress and one meter that is carried through
// the calls in order; the expected line starts by returning to column one and clearing the line,
// so each report replaces the last.
const std::string kErase = "\r\033[2K";

// The bar has 30 cells, full blocks first and light shade after them, so 50 % is Bar(15).
std::string Bar(int filled) {
  std::string s = "[";
  for (int i = 0; i < filled; ++i) s += "\xE2\x96\x88";
  for (int i = filled; i < 30; ++i) s += "\xE2\x96\x91";
  return s + "]";
}

TEST(ScbApiProgressLine, FirstReportThenBatches) {
  progress::MovingAverage meter(20);
  // With no total there is nothing to measure against, so the line is empty, without even the
  // erase code.
  EXPECT_EQ(ScbApiProgressLine(meter, SyncProgress{}), "");
  EXPECT_EQ(ScbApiProgressLine(meter, SyncProgress{.total = 1800000}),
            kErase + Bar(0) + "   0% batch 0/? | 0k/1800k @ 0/s ETA ...");
  // 900000 of 1800000 after 100 s: the meter's rate is 9000/s, 100 s to go.
  EXPECT_EQ(ScbApiProgressLine(meter, SyncProgress{.total = 1800000,
                                                   .fetched = 900000,
                                                   .batch_num = 450,
                                                   .elapsed = 100s,
                                                   .records_rate = 9000}),
            kErase + Bar(15) + "  50% batch 450/? | 900k/1800k @ 9000/9000/s ETA 1m40s");
  // 120 of 100 is held at 100 % and a full bar. Counts below a thousand show as 0k, and 0.6 is
  // rounded to 1.
  EXPECT_EQ(ScbApiProgressLine(meter, SyncProgress{.total = 100,
                                                   .fetched = 120,
                                                   .batch_num = 2,
                                                   .elapsed = 200s,
                                                   .records_rate = 0.6}),
            kErase + Bar(30) + " 100% batch 2/? | 0k/0k @ 1/1/s ETA done");
}

}  // namespace
}  // namespace dv::cli
