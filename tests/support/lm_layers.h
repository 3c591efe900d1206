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
std::string lm_key(int n);

// The layers by their GeoPackage table names.
enum class LmLayer { Address, Building, Property, PlaceName, Municipality, County, Country };

const char* lm_table(LmLayer layer);
const std::vector<ColumnDef>& lm_columns(LmLayer layer);
std::vector<Value> lm_row(LmLayer layer, std::int64_t fid, const LmRow& row);

// Writes the rows into a new GeoPackage with the layer's table (also when rows is empty).
void write_lm_file(const std::filesystem::path& path, LmLayer layer,
                   const std::vector<LmRow>& rows);
// Several layers in one file (the administrative-unit files hold three).
void write_lm_file(const std::filesystem::path& path,
                   const std::vector<std::pair<LmLayer, std::vector<LmRow>>>& layers);

// Rows with keys first..first+count-1, all of one variant.
std::vector<LmRow> lm_rows(int first, int count, int variant = 0);

}  // namespace dv::testsupport
