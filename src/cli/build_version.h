#pragma once

namespace dv::cli {

// The version text fixed when the program was built ("dev" when the build sets none).
const char* BuildVersion();

}  // namespace dv::cli
