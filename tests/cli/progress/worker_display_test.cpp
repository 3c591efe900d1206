#include "cli/progress/worker_display.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "support/capture.h"

namespace dv::cli::progress {
namespace {

const std::string kUp4 = "\x1b[4A";
const std::string kErase = "\x1b[2K";

TEST(MultiWorkerDisplay, FirstFrameUsesItsOwnSmallBar) {
  std::ostringstream out;
  MultiWorkerDisplay d = NewMultiWorkerDisplay(3, out);
  d.Init();
  EXPECT_EQ(out.str(),
            "Worker 1: initializing...\n"
            "Worker 2: initializing...\n"
            "Worker 3: initializing...\n"
            "Overall:  " +
                SmallBar().RenderPercent(0) + " 0%\n");
}

TEST(MultiWorkerDisplay, LaterFramesShowSlotsAndTheWideOverallBar) {
  std::ostringstream out;
  MultiWorkerDisplay d = NewMultiWorkerDisplay(3, out);
  d.Init();
  out.str("");

  std::vector<WorkerState> states(2);
  states[0] = {7, true, "0180", "Stockholm", 42, 420, 1000};
  states[1] = {8, false, "1480", "G\xC3\xB6teborg", 10, 0, 0};  // inactive: idle
  d.Update(states, 37, 11, 30, " ETA 1m5s");
  EXPECT_EQ(out.str(),
            kUp4 + kErase + "Worker 1: 0180 Stockholm                 " +
                SmallBar().RenderPercent(42) + "  42%\n" + kErase + "Worker 2: idle\n" + kErase +
                "Worker 3: idle\n" +  // no state for the third slot
                kErase + "Overall:  " + DefaultBar().RenderPercent(37) + " 37% (11/30) ETA 1m5s\n");
}

TEST(MultiWorkerDisplay, WorkerLineAlignmentAndCutting) {
  struct Case {
    std::string sub;
    int percent;
    std::string want_middle;  // sub-label as drawn (25 characters)
    std::string want_pct;
  };
  const Case cases[] = {
      {"", 0, std::string(25, ' '), "  0%"},
      {"exactly twenty-five bytes", 100, "exactly twenty-five bytes", "100%"},
      {"a name that is longer than twenty-five", 5, "a name that is longer ...", "  5%"},
      // 18 bytes but 15 characters: padded by characters to 25.
      {"\xC3\x85re \xC3\x96stra \xC3\x84ngen", 50,
       "\xC3\x85re \xC3\x96stra \xC3\x84ngen" + std::string(10, ' '), " 50%"},
      // Over 25 bytes with a two-byte character at the cut: stepped back, then padded.
      {std::string(21, 'x') + "\xC3\xB6" + "xxxx", 7, std::string(21, 'x') + "... ", "  7%"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    MultiWorkerDisplay d(NewMultiLineWriter(out, 1), SmallBar(), 1, false);
    d.Update({{1, true, "L", c.sub, c.percent, 0, 0}}, 0, 0, 0, "");
    EXPECT_EQ(out.str(), "Worker 1: L " + c.want_middle + " " +
                             SmallBar().RenderPercent(c.percent) + " " + c.want_pct + "\n")
        << c.sub;
  }
}

TEST(MultiWorkerDisplay, StatesBeyondTheWorkersAreNotDrawn) {
  std::ostringstream out;
  MultiWorkerDisplay d(NewMultiLineWriter(out, 2), NewBarWithChars(4, U'#', U'.'), 2, false);
  d.Update({{1, true, "a", "one", 50, 0, 0},
            {2, true, "b", "two", 100, 0, 0},
            {3, true, "c", "three", 75, 0, 0}},
           0, 0, 0, "");
  const std::string s = out.str();
  EXPECT_EQ(s,
            "Worker 1: a one                       [##..]  50%\n"
            "Worker 2: b two                       [####] 100%\n");
}

TEST(MultiWorkerDisplay, DrawsToStandardOutputByDefault) {
  testsupport::StdoutCapture cap;
  MultiWorkerDisplay d = NewMultiWorkerDisplay(1);
  d.Init();
  d.Update({}, 100, 3, 3, "");
  EXPECT_EQ(cap.Str(),
            "Worker 1: initializing...\n"
            "Overall:  " +
                SmallBar().RenderPercent(0) +
                " 0%\n"
                "\x1b[2A\x1b[2KWorker 1: idle\n"
                "\x1b[2KOverall:  " +
                DefaultBar().RenderPercent(100) + " 100% (3/3)\n");
}

}  // namespace
}  // namespace dv::cli::progress
