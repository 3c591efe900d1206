/*
 * Describes four importers as data, so that one parameterised test body can run over all of them
 * in both modes. A test takes a kind and a mode from the parameter, writes rows with LmDb::Write,
 * passes the returned path to the kind's run and compares the tables through the kind's SQL names.
 * WaitForLockWait serves tests that hold a lock while an import runs in another thread.
 */
#include "support/lm_import.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "lantmateriet/importers/importers.h"

namespace dv::testsupport {

using namespace lantmateriet::importers;

// The kind is a function-local static, built on first use and never moved. Test parameters hold
// its address, so it has to outlive every test case.
const LmKind& LmAddressKind() {
  static const LmKind kKind{
      .name = "address",
      .layer = LmLayer::kAddress,
      .table = "lantmateriet.addresses",
      .changelog = "lantmateriet.addresses_changelog",
      .archive = "lantmateriet.addresses_archive",
      .key_sql = "objekt_identitet",
      .file = "belagenhetsadresser_kn0180.gpkg",
      .batch_size = 1000,
      .geom_cell = "adressplatspunkt",
      .text_cell = "popularnamn",
      .text_column = "popularnamn",
      .long_cell = "adressplatsnummer",
      .long_value = std::string(25, '7'),
      .key = LmKey,
      .run = [](database::Pool pool, bool fast, const Context& ctx, const std::string& path,
                importer::Stats* partial) {
        // Each run builds a new importer, so nothing kept in an importer object carries over from
        // one import to the next; state shared between runs sits in the database.
        return NewAddressImporter(pool, {WithAddressFastMode(fast)}).ImportFile(ctx, path, partial);
      }};
  return kKind;
}

// Unlike addresses, buildings have polygon geometry and a batch size of 500, so a case that must
// cross a batch boundary should compute its row count from batch_size. Fields not named here, such
// as revives and copy_changes, keep their default of true.
const LmKind& LmBuildingKind() {
  static const LmKind kKind{.name = "building",
                        .layer = LmLayer::kBuilding,
                        .table = "lantmateriet.buildings",
                        .changelog = "lantmateriet.buildings_changelog",
                        .archive = "lantmateriet.buildings_archive",
                        .key_sql = "objekt_identitet",
                        .file = "byggnader_kn0180.gpkg",
                        .batch_size = 500,
                        .geom_cell = "geometri",
                        .polygons = true,
                        .text_cell = "byggnadsnamn1",
                        .text_column = "byggnadsnamn1",
                        .long_cell = "huvudbyggnad",
                        .long_value = std::string(15, 'J'),
                        .key = LmKey,
                        .run = [](database::Pool pool, bool fast, const Context& ctx,
                                  const std::string& path, importer::Stats* partial) {
                          return NewBuildingImporter(pool, {WithBuildingFastMode(fast)})
                              .ImportFile(ctx, path, partial);
                        }};
  return kKind;
}

// Shares key and key_sql with addresses and buildings, while the geometry column is "geom" and the
// overlong value goes into "block".
const LmKind& LmPropertyKind() {
  static const LmKind kKind{.name = "property",
                        .layer = LmLayer::kProperty,
                        .table = "lantmateriet.properties",
                        .changelog = "lantmateriet.properties_changelog",
                        .archive = "lantmateriet.properties_archive",
                        .key_sql = "objekt_identitet",
                        .file = "fastighetsindelning_kn0180.gpkg",
                        .batch_size = 500,
                        .geom_cell = "geom",
                        .polygons = true,
                        .text_cell = "kommunnamn",
                        .text_column = "kommunnamn",
                        .long_cell = "block",
                        .long_value = std::string(25, '1'),
                        .key = LmKey,
                        .run = [](database::Pool pool, bool fast, const Context& ctx,
                                  const std::string& path, importer::Stats* partial) {
                          return NewPropertyImporter(pool, {WithPropertyFastMode(fast)})
                              .ImportFile(ctx, path, partial);
                        }};
  return kKind;
}

// The kind that departs from the defaults: no archive table, no revived rows and no copied change
// rows in fast mode, so shared cases must branch on these fields. Its stored key is lopnummer as
// text, say "17". Without one it is the name and municipality code, such as "Vik_0180", or "Vik_"
// when the code is null. The key function yields only the first form, so it matches rows that have
// a lopnummer.
const LmKind& LmPlacenameKind() {
  static const LmKind kKind{
      .name = "placename",
      .layer = LmLayer::kPlaceName,
      .table = "lantmateriet.placenames",
      .changelog = "lantmateriet.placenames_changelog",
      .archive = "",
      .key_sql = "COALESCE(lopnummer::text, ortnamn || '_' || COALESCE(kommunkod, ''))",
      .file = "ortnamn_kn0180.gpkg",
      .batch_size = 1000,
      .geom_cell = "geom",
      .revives = false,
      .copy_changes = false,
      .text_cell = "sockenstadnamn",
      .text_column = "sockenstadnamn",
      .long_cell = "sprak",
      .long_value = std::string(15, 's'),
      .key = [](int n) { return std::to_string(n); },
      .run =
          [](database::Pool pool, bool fast, const Context& ctx, const std::string& path,
             importer::Stats* partial) {
            return NewPlaceNameImporter(pool, {WithPlaceNameFastMode(fast)})
                .ImportFile(ctx, path, partial);
          }};
  return kKind;
}

// The initialiser reads db.Url(), so db must stay declared before pool; that order also destroys
// the pool before the database object. A failed open throws, since a constructor has no result to
// return.
LmDb::LmDb(int connections)
    : pool([&] {
        database::PoolOptions o;
        o.max_open = connections;
        auto p = database::Pool::Open(db.Url(), o);
        if (!p.ok()) throw std::runtime_error(p.error().Message());
        return std::move(p).value();
      }()) {}

// An empty value counts as 0, because std::stoll throws on an empty string. Text that does not
// start with a number still throws.
long long LmDb::Number(const std::string& sql) const {
  const std::string v = db.Value(sql);
  return v.empty() ? 0 : std::stoll(v);
}

std::string LmDb::Write(const LmKind& kind, const std::vector<LmRow>& rows) {
  // The file name is fixed by the kind, so a second file would overwrite the first in a shared
  // folder. The counter gives f1, f2 and so on, and earlier paths stay usable.
  const auto folder = dir / ("f" + std::to_string(++files_));
  std::filesystem::create_directories(folder);
  const auto path = folder / kind.file;
  WriteLmFile(path, kind.layer, rows);
  return path.string();
}

::testing::internal::ParamGenerator<std::tuple<const LmKind*, bool>> LmKindsAndModes() {
  // Four kinds times two modes make eight cases; a new kind has to be added here to be covered.
  return ::testing::Combine(::testing::Values(&LmAddressKind(), &LmBuildingKind(),
                                              &LmPropertyKind(), &LmPlacenameKind()),
                            ::testing::Bool());
}

std::string LmKindAndModeName(
    const ::testing::TestParamInfo<std::tuple<const LmKind*, bool>>& info) {
  // Gives names such as "address_fast" and "placename_normal". GoogleTest needs them unique and
  // made of letters, digits and underscores, which binds the kind names too.
  return std::get<0>(info.param)->name + (std::get<1>(info.param) ? "_fast" : "_normal");
}

// Polls every 20 ms and returns false at the deadline, so the caller must check the result before
// relying on the import being blocked.
bool WaitForLockWait(const PgDatabase& db) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    // The view lists sessions of the whole server, hence the filter on the current database. Any
    // waiting session there counts, not only the import's.
    if (db.Value("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                 "AND wait_event_type = 'Lock'") != "0") {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace dv::testsupport
