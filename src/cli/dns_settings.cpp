/*
 * Reads the `dns` settings from the global store on each call and caches nothing, so values bound
 * to command flags are picked up when the functions run after parsing.
 */
#include "cli/dns_settings.h"

#include "common/settings/store.h"

namespace dv::cli {

std::string DefaultTransferServer() {
  std::string server = common::settings::Global().GetString("dns.iis.server");
  return server.empty() ? std::string(kDefaultTransferServer) : server;
}

dns::axfr::ClientOptions ConfiguredTransferOptions() {
  dns::axfr::ClientOptions o;
  const std::int64_t port = common::settings::Global().GetInt("dns.iis.port");
  // A port of 0 or 70000 is passed over without an error and the client's own default stays.
  if (port > 0 && port <= 65535) o.port = static_cast<int>(port);
  return o;
}

CzdsCredentials ConfiguredCzdsCredentials() {
  const auto& cfg = common::settings::Global();
  CzdsCredentials c{cfg.GetString("dns.czds.username"), cfg.GetString("dns.czds.password")};
  // Each half falls back by itself, so the two may come from different keys.
  if (c.username.empty()) c.username = cfg.GetString("czds.username");
  if (c.password.empty()) c.password = cfg.GetString("czds.password");
  return c;
}

dns::czds::ClientOptions ConfiguredCzdsOptions() {
  const auto& cfg = common::settings::Global();
  dns::czds::ClientOptions o;
  o.auth_url = cfg.GetString("czds.auth_url");
  o.links_url = cfg.GetString("czds.links_url");
  o.ca_file = cfg.GetString("czds.ca_file");
  return o;
}

}  // namespace dv::cli
