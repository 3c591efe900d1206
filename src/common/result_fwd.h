// A forward declaration of Result (common/error.h), for headers that only name it in
// declarations and should not pull in the error machinery.
#pragma once

namespace dv::common {
template <typename T>
class Result;
}  // namespace dv::common
