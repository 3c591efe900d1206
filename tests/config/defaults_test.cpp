#include "config/defaults.h"

#include <gtest/gtest.h>

#include "common/settings/store.h"

namespace dv::config {
namespace {

using namespace std::chrono_literals;

TEST(Defaults, EveryKeyHasItsBuiltInValue) {
  auto& s = common::settings::global();
  s.reset();
  SetDefaults();
  EXPECT_EQ(s.get_string("database.url"),
            "postgres://dorvelanth@localhost:23432/dorvelanth?sslmode=disable&search_path="
            "dorvelanth,lantmateriet,scb,bolagsverket,public");
  EXPECT_EQ(s.get_string("database.migrations_dir"), "/usr/share/dorvelanth/migrations");
  EXPECT_EQ(s.get_int("database.max_open_connections"), 25);
  EXPECT_EQ(s.get_int("database.max_idle_connections"), 10);
  EXPECT_EQ(s.get_duration("database.conn_max_lifetime"), 30min);
  EXPECT_EQ(s.get_duration("database.conn_max_idle_time"), 5min);
  EXPECT_TRUE(s.get_string("scb.api_url").starts_with("https://"));
  EXPECT_TRUE(s.get_string("scb.api_url").ends_with("/nv0101/v1/sokpavar"));
  EXPECT_EQ(s.get_string("scb.cert_file"), "");
  EXPECT_EQ(s.get_duration("scb.rate_limit"), 1100ms);
  EXPECT_EQ(s.get_string("arsredovisning.storage_dir"), "/var/lib/dorvelanth/data/arsredovisningar");
  EXPECT_EQ(s.get_string("arsredovisning.bucket_url"),
            "https://vardefulla-datamangder.bolagsverket.se/arsredovisningar-bulkfiler");
  EXPECT_TRUE(s.get_string("lantmateriet.stac_url").starts_with("https://"));
  EXPECT_TRUE(s.get_string("lantmateriet.stac_url").ends_with("/stac-vektor/v1"));
  EXPECT_EQ(s.get_string("lantmateriet.download_dir"), "/var/lib/dorvelanth/data/lantmateriet");
  EXPECT_EQ(s.get_int("lantmateriet.max_retries"), 3);
  EXPECT_EQ(s.get_string("czds.download_dir"), "/var/lib/dorvelanth/czds");
  EXPECT_EQ(s.get_string("fiber.base_url"), "http://localhost:8080");
  for (const char* empty : {"scb.key_file", "scb.ca_file", "lantmateriet.username",
                            "lantmateriet.password", "czds.username", "czds.password",
                            "fiber.api_key"}) {
    EXPECT_TRUE(s.is_set(empty)) << empty;
    EXPECT_EQ(s.get_string(empty), "") << empty;
  }
  s.reset();
}

}  // namespace
}  // namespace dv::config
