#include "cli/progress/multiline.h"

#include <gtest/gtest.h>

#include <sstream>

namespace dv::cli::progress {
namespace {

TEST(MultiLineWriter, InitThenRedrawInPlace) {
  std::ostringstream out;
  MultiLineWriter w = NewMultiLineWriter(out, 3);
  EXPECT_FALSE(w.Initialized());
  w.Init({"a", "b"});
  EXPECT_TRUE(w.Initialized());
  EXPECT_EQ(w.Lines(), 2);  // the count of the texts, not of the constructor
  EXPECT_EQ(out.str(), "a\nb\n");

  out.str("");
  w.Update({"c", "d"});
  EXPECT_EQ(out.str(), "\x1b[2A\x1b[2Kc\n\x1b[2Kd\n");

  // The stored count never changes, whatever is passed later.
  out.str("");
  w.Update({"e", "f", "g"});
  EXPECT_EQ(out.str(), "\x1b[2A\x1b[2Ke\n\x1b[2Kf\n\x1b[2Kg\n");
  EXPECT_EQ(w.Lines(), 2);
}

TEST(MultiLineWriter, FirstUpdateDrawsWithoutMovingTheCursor) {
  std::ostringstream out;
  MultiLineWriter w(out, 5);
  w.Update({"x", "y", "z"});
  EXPECT_EQ(out.str(), "x\ny\nz\n");
  EXPECT_EQ(w.Lines(), 3);
  out.str("");
  w.Update({"1", "2", "3"});
  EXPECT_EQ(out.str(), "\x1b[3A\x1b[2K1\n\x1b[2K2\n\x1b[2K3\n");
}

TEST(MultiLineWriter, EmptyBlockNeverMovesTheCursor) {
  std::ostringstream out;
  MultiLineWriter w(out, 0);
  w.Init({});
  w.Update({});
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace dv::cli::progress
