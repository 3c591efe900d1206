// What the `dns` commands read from the configuration: the zone-transfer server and port,
// and the zone-data service's credentials and addresses.
#pragma once

#include <string>

#include "dns/axfr/client.h"
#include "dns/czds/client.h"

namespace dv::cli {

inline constexpr const char* kDefaultTransferServer = dns::axfr::kDefaultServer;

// `dns.iis.server` (the default zone-transfer server unless set).
std::string DefaultTransferServer();
// The client limits with the port of `dns.iis.port`.
dns::axfr::ClientOptions ConfiguredTransferOptions();

struct CzdsCredentials {
  std::string username;
  std::string password;
};
// `dns.czds.username` when not empty, else `czds.username`; the same for the password.
CzdsCredentials ConfiguredCzdsCredentials();
// `czds.auth_url`, `czds.links_url` and `czds.ca_file`.
dns::czds::ClientOptions ConfiguredCzdsOptions();

}  // namespace dv::cli
