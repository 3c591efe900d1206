// The processors this process may run on, as the sizes of its thread pools and connection
// lanes follow them: a process pinned to a few cores (a container's share, or taskset) gets
// that many, not the machine's count.
#pragma once

#include <cstddef>

namespace dv::common {

// The processors the calling thread may run on (its affinity mask), at least 1; the machine's
// count where the mask cannot be read.
std::size_t UsableCores();

}  // namespace dv::common
