// The "User-Agent" sent to the registers' servers that want to know who is calling: the
// land survey (catalogue and archives), the statistics office's API, the annual-report bulk
// server and the zone-data service.
#pragma once

namespace dv::common::http {

inline constexpr const char* kUserAgent = "Morlindax Valkendor - dorvelanth@morlindax.example";

}  // namespace dv::common::http
