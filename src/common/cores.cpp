/*
 * Takes the hardware count, which may be 0 if unknown, prefers the affinity mask's count, and
 * returns at least 1.
 */
#include "common/cores.h"

#include <algorithm>
#include <thread>

#include <sched.h>

namespace dv::common {

std::size_t UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::size_t cores = std::thread::hardware_concurrency();
  if (sched_getaffinity(0, sizeof set, &set) == 0) cores = static_cast<std::size_t>(CPU_COUNT(&set));
  return std::max<std::size_t>(cores, 1);
}

}  // namespace dv::common
