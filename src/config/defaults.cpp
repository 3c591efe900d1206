/*
 * Fills the process-wide settings store with fallback values for the database, the download
 * sources and the local service. SetDefaults makes one pass, and values go in as std::string or
 * std::int64_t, durations and paths as text. Some come from constants in the headers of the
 * modules that use them.
 */
#include "config/defaults.h"

#include "arsredovisning/downloader.h"
#include "common/settings/store.h"
#include "dns/axfr/client.h"
#include "dns/czds/client.h"
#include "downloader/downloader.h"

namespace dv::config {

// Must run before a client is opened: NewClient and ConfiguredPoolOptions read the database keys
// from this same store and bring no fallback of their own.
void SetDefaults() {
  auto& s = common::settings::Global();
  s.SetDefault("database.url", std::string(kDefaultDatabaseURL));
  s.SetDefault("database.migrations_dir", std::string("/usr/share/dorvelanth/migrations"));
  // ConfiguredPoolOptions casts both connection counts to int, so a value here has to fit one.
  s.SetDefault("database.max_open_connections", std::int64_t{25});
  s.SetDefault("database.max_idle_connections", std::int64_t{10});
  // A number with its unit, as text: the pool options read it back through GetDuration.
  s.SetDefault("database.conn_max_lifetime", std::string("30m"));
  s.SetDefault("database.conn_max_idle_time", std::string("5m"));

  s.SetDefault("scb.api_url", std::string("https://privateapi.scb.se/nv0101/v1/sokpavar"));
  s.SetDefault("scb.cert_file", std::string());
  s.SetDefault("scb.key_file", std::string());
  s.SetDefault("scb.ca_file", std::string());
  s.SetDefault("scb.rate_limit", std::string("1.1s"));

  s.SetDefault("arsredovisning.storage_dir",
                std::string("/var/lib/dorvelanth/data/arsredovisningar"));
  s.SetDefault("arsredovisning.bucket_url", std::string(arsredovisning::kDefaultBucketURL));

  s.SetDefault("lantmateriet.stac_url", std::string("https://api.lantmateriet.se/stac-vektor/v1"));
  s.SetDefault("lantmateriet.username", std::string());
  s.SetDefault("lantmateriet.password", std::string());
  s.SetDefault("lantmateriet.download_dir", std::string("/var/lib/dorvelanth/data/lantmateriet"));
  s.SetDefault("lantmateriet.max_retries", std::int64_t{3});

  s.SetDefault("czds.username", std::string());
  s.SetDefault("czds.password", std::string());
  s.SetDefault("czds.download_dir", std::string("/var/lib/dorvelanth/czds"));
  s.SetDefault("czds.auth_url", std::string(dns::czds::kDefaultAuthURL));
  s.SetDefault("czds.links_url", std::string(dns::czds::kDefaultLinksURL));
  s.SetDefault("czds.ca_file", std::string());
  s.SetDefault("dns.iis.server", std::string(dns::axfr::kDefaultServer));
  // 53 is the standard DNS port, which zone transfers reach over TCP.
  s.SetDefault("dns.iis.port", std::int64_t{53});

  // Where `sync` fetches the two bulk register files.
  s.SetDefault("sync.base_url", std::string(downloader::kDefaultBaseURL));

  s.SetDefault("fiber.base_url", std::string("http://localhost:8080"));
  s.SetDefault("fiber.api_key", std::string());
}

}  // namespace dv::config
