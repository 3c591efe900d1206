/*
 * Loads the built-in defaults into the process-wide settings store and reads them back key by key
 * through typed getters, so a changed default fails here. The store is shared by the whole
 * process, so it is emptied before the defaults go in and again at the end.
 */
#include "config/defaults.h"

#include <gtest/gtest.h>

#include "common/settings/store.h"

namespace dv::config {
namespace {

using namespace std::chrono_literals;

TEST(Defaults, EveryKeyHasItsBuiltInValue) {
  auto& s = common::settings::Global();
  s.Reset();
  SetDefaults();
  EXPECT_EQ(s.GetString("database.url"),
            "postgres://dorvelanth@localhost:23432/dorvelanth?sslmode=disable&search_path="
            "dorvelanth,lantmateriet,scb,bolagsverket,public");
  EXPECT_EQ(s.GetString("database.migrations_dir"), "/usr/share/dorvelanth/migrations");
  EXPECT_EQ(s.GetInt("database.max_open_connections"), 25);
  EXPECT_EQ(s.GetInt("database.max_idle_connections"), 10);
  EXPECT_EQ(s.GetDuration("database.conn_max_lifetime"), 30min);
  EXPECT_EQ(s.GetDuration("database.conn_max_idle_time"), 5min);
  // Only the scheme and the path are pinned, so a different host would still pass; the STAC
  // address below is checked the same way.
  EXPECT_TRUE(s.GetString("scb.api_url").starts_with("https://"));
  EXPECT_TRUE(s.GetString("scb.api_url").ends_with("/nv0101/v1/sokpavar"));
  EXPECT_EQ(s.GetString("scb.cert_file"), "");
  EXPECT_EQ(s.GetDuration("scb.rate_limit"), 1100ms);
  EXPECT_EQ(s.GetString("arsredovisning.storage_dir"), "/var/lib/dorvelanth/data/arsredovisningar");
  EXPECT_EQ(s.GetString("arsredovisning.bucket_url"),
            "https://vardefulla-datamangder.bolagsverket.se/arsredovisningar-bulkfiler");
  EXPECT_TRUE(s.GetString("lantmateriet.stac_url").starts_with("https://"));
  EXPECT_TRUE(s.GetString("lantmateriet.stac_url").ends_with("/stac-vektor/v1"));
  EXPECT_EQ(s.GetString("lantmateriet.download_dir"), "/var/lib/dorvelanth/data/lantmateriet");
  EXPECT_EQ(s.GetInt("lantmateriet.max_retries"), 3);
  EXPECT_EQ(s.GetString("czds.download_dir"), "/var/lib/dorvelanth/czds");
  EXPECT_EQ(s.GetString("sync.base_url"), "https://vardefulla-datamangder.bolagsverket.se");
  EXPECT_EQ(s.GetString("fiber.base_url"), "http://localhost:8080");
  for (const char* empty : {"scb.key_file", "scb.ca_file", "lantmateriet.username",
                            "lantmateriet.password", "czds.username", "czds.password",
                            "fiber.api_key"}) {
    // Asserted on its own so that a key whose default was dropped fails here, whatever GetString
    // returns for an unset key.
    EXPECT_TRUE(s.IsSet(empty)) << empty;
    EXPECT_EQ(s.GetString(empty), "") << empty;
  }
  // The checks above are EXPECTs, which do not leave the function on a mismatch, so this reset
  // runs even after a failed one.
  s.Reset();
}

}  // namespace
}  // namespace dv::config
