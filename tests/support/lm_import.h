// What the land-survey importer tests share: one importer kind behind one interface (so that
// a table of cases runs over addresses, buildings, properties and place names, in normal and
// fast mode), a fresh database with a pool on it, and a way to wait until an import blocks
// on a lock that the test holds.
#pragma once

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "common/context.h"
#include "common/error.h"
#include "database/pool.h"
#include "importer/stats.h"
#include "support/import_stats.h"
#include "support/lm_layers.h"
#include "support/pg.h"
#include "support/temp_dir.h"

namespace dv::testsupport {

struct LmKind {
  std::string name;
  LmLayer layer;
  std::string table;      // lantmateriet.addresses
  std::string changelog;  // lantmateriet.addresses_changelog
  std::string archive;    // "" when removed rows are not archived
  std::string key_sql;     // the natural key of a stored row, as SQL
  std::string file;       // a file name of the collection, with a municipality code
  int batch_size = 0;
  std::string geom_cell;  // the GeoPackage geometry column
  bool polygons = false;  // polygons rather than points
  bool revives = true;      // a returning key gets its soft-deleted row back
  bool copy_changes = true;  // fast mode writes INSERT change rows
  // A text column: its GeoPackage column and its table column.
  std::string text_cell, text_column;
  // A varchar column and a value too long for it.
  std::string long_cell, long_value;
  // The natural key of key number n as the change rows carry it.
  std::function<std::string(int)> key;
  using Run =
      std::function<Result<importer::Stats>(database::Pool pool, bool fast, const Context& ctx,
                                            const std::string& path, importer::Stats* partial)>;
  Run run;
};

const LmKind& LmAddressKind();
const LmKind& LmBuildingKind();
const LmKind& LmPropertyKind();
const LmKind& LmPlacenameKind();

// A migrated database, a pool on it (at most `connections` open) and a folder for files.
struct LmDb {
  explicit LmDb(int connections = 0);
  PgDatabase db;
  TempDir dir;
  database::Pool pool;

  std::string Count(const std::string& sql) const { return db.Value(sql); }
  long long Number(const std::string& sql) const;
  // Writes the rows into a new file of the kind's collection name, in a folder of its own.
  std::string Write(const LmKind& kind, const std::vector<LmRow>& rows);

 private:
  int files_ = 0;
};

// The importer kinds (addresses, buildings, properties, place names) in normal and fast mode,
// for a parameterised test of std::tuple<const LmKind*, bool>, and each case's name.
::testing::internal::ParamGenerator<std::tuple<const LmKind*, bool>> LmKindsAndModes();
std::string LmKindAndModeName(
    const ::testing::TestParamInfo<std::tuple<const LmKind*, bool>>& info);

// Checks an import's result and counts (Errors always 0).
// Waits (up to 20 s) until a session of the database waits for a lock.
bool WaitForLockWait(const PgDatabase& db);

}  // namespace dv::testsupport
