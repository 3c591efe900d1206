// Synthetic land-survey GeoPackages for importer tests: rows of the address, building,
// property, place-name and administrative-unit layers made from a key number and a variant
// (a different variant changes the row's content and so its content hash), written in one
// SQLite transaction so that files of thousands of rows are quick to make.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/gpkg_writer.h"

namespace dv::testsupport {

// One row of a layer: key n, content variant, whether it carries a geometry, and cells that
// replace the made-up ones (by GeoPackage column name).
struct LmRow {
  int key = 0;
  int variant = 0;
  bool geometry = true;
  std::vector<std::pair<std::string, Value>> cells{};
};

// The objekt_identitet of key n: a UUID-shaped text of 36 characters.
std::string LmKey(int n);

// The layers by their GeoPackage table names.
enum class LmLayer { kAddress, kBuilding, kProperty, kPlaceName, kMunicipality, kCounty, kCountry };

const char* LmTable(LmLayer layer);
const std::vector<ColumnDef>& LmColumns(LmLayer layer);
std::vector<Value> MakeLmRow(LmLayer layer, std::int64_t fid, const LmRow& row);

// Writes the rows into a new GeoPackage with the layer's table (also when rows is empty).
void WriteLmFile(const std::filesystem::path& path, LmLayer layer,
                   const std::vector<LmRow>& rows);
// Several layers in one file (the administrative-unit files hold three).
void WriteLmFile(const std::filesystem::path& path,
                   const std::vector<std::pair<LmLayer, std::vector<LmRow>>>& layers);

// Rows with keys first..first+count-1, all of one variant.
std::vector<LmRow> LmRows(int first, int count, int variant = 0);

}  // namespace dv::testsupport
