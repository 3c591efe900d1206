/*
 * Checks where log text goes and how it is tagged, by swapping the process-wide outputs for string
 * buffers. Logger calls and Warn reach the normal output, while Problem goes to the error output.
 * Since the outputs are shared state, each test puts the previous pair back before it ends.
 */
#include "common/log/log.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>
#include <vector>

namespace dv::common::log {
namespace {

// Points both outputs at buffers for the test's duration.
class Outputs {
 public:
  // old_ is declared after the two streams, so they are already constructed when their addresses
  // are handed over. Moving it above them would break that.
  Outputs() : old_(SetOutputs(&out, &err)) {}
  ~Outputs() { SetOutputs(old_.first, old_.second); }
  std::ostringstream out, err;

 private:
  std::pair<std::ostream*, std::ostream*> old_;
};

TEST(Logger, StepsOnlyWhenVerboseWarningsAlwaysTagInFront) {
  Outputs o;
  const Logger quiet;
  const Logger verbose(true, "lantmateriet-address");
  const Logger untagged(true);
  quiet("dropped {}\n", 1);
  quiet.Warn("Warning: {}\n", "kept");
  verbose("Read {} addresses\n", 12);
  verbose.Warn("also tagged\n");
  // Without a tag the text passes through unchanged, so a line can be built from several calls.
  untagged("Downloading {}...", "x");
  untagged("\n");
  EXPECT_EQ(o.out.str(),
            "Warning: kept\n"
            "[lantmateriet-address] Read 12 addresses\n"
            "[lantmateriet-address] also tagged\n"
            "Downloading x...\n");
  EXPECT_EQ(o.err.str(), "");
  EXPECT_TRUE(verbose.Verbose());
  EXPECT_FALSE(quiet.Verbose());
  EXPECT_EQ(verbose.Tag(), "lantmateriet-address");
}

TEST(Logger, ProblemsGoToTheErrorOutput) {
  Outputs o;
  Problem("warning: failed to close database: {}\n", "gone");
  EXPECT_EQ(o.err.str(), "warning: failed to close database: gone\n");
  EXPECT_EQ(o.out.str(), "");
}

TEST(Logger, NothingIsWrittenWithoutOutputs) {
  const auto old = SetOutputs(nullptr, nullptr);
  Logger(true, "t")("dropped\n");  // must not crash or write anywhere
  Problem("dropped\n");
  EXPECT_EQ(Out(), nullptr);
  EXPECT_EQ(Err(), nullptr);
  SetOutputs(old.first, old.second);
}

TEST(Logger, LinesOfThreadsStayWhole) {
  Outputs o;
  {
    // The inner block makes the jthreads join before the buffer is read; reading it while they
    // still write would be a data race.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([t] {
        const Logger log(true, "w" + std::to_string(t));
        for (int i = 0; i < 200; ++i) log("line {} of a thread\n", i);
      });
    }
  }
  std::istringstream lines(o.out.str());
  int n = 0;
  for (std::string line; std::getline(lines, line); ++n) {
    ASSERT_EQ(line.rfind("[w", 0), 0u) << line;
    ASSERT_NE(line.find("] line "), std::string::npos) << line;
    // " of a thread" is 12 characters long. Checking both ends of a line catches text from another
    // thread mixed into it.
    ASSERT_EQ(line.substr(line.size() - 12), " of a thread") << line;
  }
  // 4 threads with 200 lines each.
  EXPECT_EQ(n, 800);
}

}  // namespace
}  // namespace dv::common::log
