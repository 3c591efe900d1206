#include "common/cores.h"

#include <sched.h>

#include <gtest/gtest.h>

namespace dv::common {
namespace {

TEST(UsableCores, FollowsTheAffinityMaskNotTheMachine) {
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(UsableCores(), static_cast<std::size_t>(CPU_COUNT(&all)));

  // Pinned to one of its processors, the thread has one to use.
  int one = 0;
  while (!CPU_ISSET(one, &all)) ++one;
  cpu_set_t single;
  CPU_ZERO(&single);
  CPU_SET(one, &single);
  ASSERT_EQ(sched_setaffinity(0, sizeof single, &single), 0);
  const std::size_t pinned = UsableCores();
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(pinned, 1u);
}

}  // namespace
}  // namespace dv::common
