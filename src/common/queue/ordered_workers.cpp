/*
 * Sizes worker pools: 3 cores give 2 threads, 8 give 4, and 0 gives 1 without unsigned
 * wrap-around.
 */
#include "common/queue/ordered_workers.h"

#include "common/cores.h"

namespace dv::common {

std::size_t WorkerThreads() {
  const std::size_t cores = UsableCores();
  return std::clamp<std::size_t>(cores > 1 ? cores - 1 : 1, 1, 4);
}

}  // namespace dv::common
