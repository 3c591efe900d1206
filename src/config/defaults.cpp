#include "config/defaults.h"

#include "arsredovisning/downloader.h"
#include "common/settings/store.h"

namespace dv::config {

void SetDefaults() {
  auto& s = common::settings::global();
  s.set_default("database.url", std::string(kDefaultDatabaseURL));
  s.set_default("database.migrations_dir", std::string("/usr/share/dorvelanth/migrations"));
  s.set_default("database.max_open_connections", std::int64_t{25});
  s.set_default("database.max_idle_connections", std::int64_t{10});
  s.set_default("database.conn_max_lifetime", std::string("30m"));
  s.set_default("database.conn_max_idle_time", std::string("5m"));

  s.set_default("scb.api_url", std::string("https://privateapi.scb.se/nv0101/v1/sokpavar"));
  s.set_default("scb.cert_file", std::string());
  s.set_default("scb.key_file", std::string());
  s.set_default("scb.ca_file", std::string());
  s.set_default("scb.rate_limit", std::string("1.1s"));

  s.set_default("arsredovisning.storage_dir",
                std::string("/var/lib/dorvelanth/data/arsredovisningar"));
  s.set_default("arsredovisning.bucket_url", std::string(arsredovisning::kDefaultBucketURL));

  s.set_default("lantmateriet.stac_url", std::string("https://api.lantmateriet.se/stac-vektor/v1"));
  s.set_default("lantmateriet.username", std::string());
  s.set_default("lantmateriet.password", std::string());
  s.set_default("lantmateriet.download_dir", std::string("/var/lib/dorvelanth/data/lantmateriet"));
  s.set_default("lantmateriet.max_retries", std::int64_t{3});

  s.set_default("czds.username", std::string());
  s.set_default("czds.password", std::string());
  s.set_default("czds.download_dir", std::string("/var/lib/dorvelanth/czds"));

  s.set_default("fiber.base_url", std::string("http://localhost:8080"));
  s.set_default("fiber.api_key", std::string());
}

}  // namespace dv::config
