/*
 * Gives the rest of the program the version text chosen by the build.
 */
#include "cli/build_version.h"

namespace dv::cli {

#ifndef DORVELANTH_VERSION
#define DORVELANTH_VERSION "dev"
#endif

const char* BuildVersion() { return DORVELANTH_VERSION; }

}  // namespace dv::cli
