/*
 * Turns a key and a variant into the cells of one row for each of seven layers, and writes such
 * rows as GeoPackage tables. WriteLmFile creates a table from LmColumns and passes each LmRow
 * through MakeLmRow, which starts from RowOf's row, lays the made-up cells over it by column name
 * and then the caller's own. The made-up cells depend on nothing but layer, key, variant and the
 * geometry flag.
 */
#include "support/lm_layers.h"

#include <fmt/format.h>

#include <stdexcept>

namespace dv::testsupport {
namespace {

// A square of side `size` at a point derived from the key, as a GeoPackage multipolygon.
ByteVec SquareAt(int key, int variant, double size) {
  // Keys fill a grid 1000 columns wide with a step of 50; the integer division picks the row. Key
  // 2003 with variant 1 lands at x = 670000 + 3 * 50 + 1 = 670151 and y = 6580000 + 2 * 50 =
  // 6580100.
  const double x = 670000.0 + (key % 1000) * 50.0 + variant;
  const double y = 6580000.0 + (key / 1000) * 50.0;
  RingXY ring = {{x, y}, {x + size, y}, {x + size, y + size}, {x, y + size}, {x, y}};
  return Gpb(WkbMultipolygon({{ring}}));
}

// Points run along a line, not on SquareAt's grid: key 7 with variant 2 gives 670072, 6580035. The
// second coordinate depends on the key alone, so two keys never share a point.
ByteVec PointAt(int key, int variant) {
  return Gpb(WkbPoint(670000.0 + key * 10.0 + variant, 6580000.0 + key * 5.0));
}

// Each layer puts the variant into the geometry and at least one other cell, so rows without a
// geometry differ between variants too. The names must match the layer's columns exactly, or
// MakeLmRow throws.
std::vector<std::pair<std::string, Value>> MadeUp(LmLayer layer, const LmRow& r) {
  const std::string v = std::to_string(r.variant);
  switch (layer) {
    case LmLayer::kAddress:
      // Key 205 gives number 205 % 200 + 1 = 6 and postcode 11120 + 5 = 11125.
      return {{"adressplatspunkt", r.geometry ? Value(PointAt(r.key, r.variant)) : Value(Null{})},
              {"belagenhetsadress_objektidentitet", LmKey(r.key)},
              {"versiongiltigfran", std::string("2021-03-04T05:06:07.890+01:00")},
              {"adressplatsnummer", std::to_string(r.key % 200 + 1)},
              {"statusforbelagenhetsadress", std::string("Gällande")},
              {"adressplatstyp", std::string("Gatuadressplats")},
              {"avvikerfranstandarden", std::int64_t{0}},
              {"postnummer", std::int64_t{11120 + r.key % 10}},
              {"postort", "STOCKHOLM " + v},
              {"lanskod", std::string("01")},
              {"kommunkod", std::string("0180")},
              {"kommunnamn", std::string("Stockholm")},
              {"adressomrade_faststalltnamn", std::string("Storgatan")}};
    case LmLayer::kBuilding:
      return {{"geometri", r.geometry ? Value(SquareAt(r.key, r.variant, 10)) : Value(Null{})},
              {"objektidentitet", LmKey(r.key)},
              {"versiongiltigfran", std::string("2020-01-01T00:00:00Z")},
              {"lagesosakerhetplan", 0.5},
              {"objektversion", std::int64_t{1 + r.variant}},
              {"objekttyp", std::string("Bostad")},
              {"husnummer", std::int64_t{r.key % 4 + 1}},
              {"huvudbyggnad", std::string("Ja")},
              {"andamal1", "Bostad; Småhus " + v}};
    case LmLayer::kProperty:
      // Side 40 under the grid step of 50 keeps neighbours of one variant 10 apart. The reference
      // is another key's LmKey, so keys 500000 apart share an identifier across the two columns.
      return {{"geom", r.geometry ? Value(SquareAt(r.key, r.variant, 40)) : Value(Null{})},
              {"objektidentitet", LmKey(r.key)},
              {"registerenhetsreferens", LmKey(r.key + 500000)},
              {"objekttyp", std::string("Fastighet")},
              {"senastandrad", std::string("2022-05-06T07:08:09Z")},
              {"lanskod", std::string("01")},
              {"kommunkod", std::string("0180")},
              {"kommunnamn", std::string("Stockholm")},
              {"trakt", "SÖDERBY " + v},
              {"block", std::string("1")},
              {"enhet", std::int64_t{r.key}},
              {"osakertlage", std::int64_t{0}},
              {"etikett", fmt::format("SÖDERBY {} 1:{}", v, r.key)}};
    case LmLayer::kPlaceName:
      return {{"geom", r.geometry ? Value(PointAt(r.key, r.variant)) : Value(Null{})},
              {"ortnamn", fmt::format("Byn {}", r.key)},
              {"kvartsruta", std::string("65A0b")},
              {"nkoordinat", std::int64_t{6580000 + r.key}},
              {"ekoordinat", std::int64_t{670000 + r.variant}},
              {"lanskod", std::string("01")},
              {"kommunkod", std::string("0180")},
              {"detaljtyp", std::string("BEBYGG")},
              {"sprak", std::string("sv")},
              {"lopnummer", static_cast<double>(r.key)}};
    // Country has no case of its own here or in LmTable and LmColumns, so a new LmLayer value is
    // handled as the country until all three switches name it.
    default: {
      const bool kommun = layer == LmLayer::kMunicipality, lan = layer == LmLayer::kCounty;
      // Land and water add up to the total: key 12 gives 1012 + 10 = 1022. With side 1000 on a
      // step of 50, neighbouring areas overlap.
      std::vector<std::pair<std::string, Value>> c = {
          {"geometri", r.geometry ? Value(SquareAt(r.key, r.variant, 1000)) : Value(Null{})},
          {"objektidentitet", LmKey(r.key)},
          {"objektversion", std::int64_t{1}},
          {"versiongiltigfran", std::string("2024-01-01T00:00:00Z")},
          {"objekttyp", std::string("Enhet")},
          {"beslutatnamn", fmt::format("Enhet {} {}", r.key, v)},
          {"namnkortform", fmt::format("E{}", r.key)},
          {"landareal_varde", std::int64_t{1000 + r.key}},
          {"vattenareal_varde", std::int64_t{10}},
          {"totalareal_varde", std::int64_t{1010 + r.key}},
          {"referensdatumfran", std::string("2024-01-01")}};
      if (kommun) {
        c.push_back({"lanskod", std::string("01")});
        // Key 180 gives "0180"; codes repeat for keys 10000 apart, and the county codes below for
        // keys 100 apart.
        c.push_back({"kommunkod", fmt::format("{:04d}", r.key % 10000)});
        c.push_back({"landskod", std::string("SE")});
      } else if (lan) {
        c.push_back({"lanskod", fmt::format("{:02d}", r.key % 100)});
        c.push_back({"lansbokstav", std::string("AB")});
        c.push_back({"landskod", std::string("SE")});
      } else {
        c.push_back({"landskod", std::string("SE")});
        c.push_back({"nationellidentifieringskod", std::string("752")});
      }
      return c;
    }
  }
}

}  // namespace

// Twelve zero-padded digits follow 24 fixed characters, so for keys from zero up text order equals
// number order.
std::string LmKey(int n) { return fmt::format("7e1e4a5c-0000-4000-8000-{:012d}", n); }

const char* LmTable(LmLayer layer) {
  switch (layer) {
    case LmLayer::kAddress:
      return "belagenhetsadress";
    case LmLayer::kBuilding:
      return "byggnad";
    case LmLayer::kProperty:
      return "registerenhetsomradesyta";
    case LmLayer::kPlaceName:
      return "ortnamn";
    case LmLayer::kMunicipality:
      return "kommun";
    case LmLayer::kCounty:
      return "lan";
    default:
      return "rike";
  }
}

const std::vector<ColumnDef>& LmColumns(LmLayer layer) {
  // All seven lists are built once, at the first call for whichever layer; the returned reference
  // stays valid afterwards, which MakeLmRow relies on.
  static const std::vector<ColumnDef> kAddressColumns = AddressColumns(), kBuildingColumns = BuildingColumns(),
                                      kPropertyColumns = PropertyColumns(), kPlacenameColumns = PlacenameColumns(),
                                      kMunicipalityColumns = MunicipalityColumns(), kCountyColumns = CountyColumns(),
                                      kCountryColumns = CountryColumns();
  switch (layer) {
    case LmLayer::kAddress:
      return kAddressColumns;
    case LmLayer::kBuilding:
      return kBuildingColumns;
    case LmLayer::kProperty:
      return kPropertyColumns;
    case LmLayer::kPlaceName:
      return kPlacenameColumns;
    case LmLayer::kMunicipality:
      return kMunicipalityColumns;
    case LmLayer::kCounty:
      return kCountyColumns;
    default:
      return kCountryColumns;
  }
}

std::vector<Value> MakeLmRow(LmLayer layer, std::int64_t fid, const LmRow& row) {
  const auto& cols = LmColumns(layer);
  // set writes by position, so RowOf must give one value per entry of cols, in the same order.
  std::vector<Value> out = RowOf(cols, fid, {});
  auto set = [&](const std::string& name, const Value& v) {
    for (std::size_t i = 0; i < cols.size(); ++i) {
      if (cols[i].name == name) {
        out[i] = v;
        return;
      }
    }
    // Throwing on an unknown name keeps a misspelt cell in a test from being dropped unnoticed.
    throw std::runtime_error("lm_row: no column " + name + " in " + LmTable(layer));
  };
  for (const auto& [name, v] : MadeUp(layer, row)) set(name, v);
  // The caller's cells come second so that they win: a "postort" cell here replaces "STOCKHOLM 0".
  for (const auto& [name, v] : row.cells) set(name, v);
  return out;
}

void WriteLmFile(const std::filesystem::path& path,
                   const std::vector<std::pair<LmLayer, std::vector<LmRow>>>& layers) {
  GpkgFile f(path);
  f.Exec("BEGIN");
  for (const auto& [layer, rows] : layers) {
    f.AddTable(LmTable(layer), LmColumns(layer));
    std::int64_t fid = 0;
    for (const auto& r : rows) f.Insert(LmTable(layer), MakeLmRow(layer, ++fid, r));
  }
  f.Exec("COMMIT");
}

void WriteLmFile(const std::filesystem::path& path, LmLayer layer,
                   const std::vector<LmRow>& rows) {
  WriteLmFile(path, {{layer, rows}});
}

std::vector<LmRow> LmRows(int first, int count, int variant) {
  std::vector<LmRow> out;
  // count must not be negative: the cast would turn it into a huge size and reserve would throw.
  out.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) out.push_back({first + i, variant});
  return out;
}

}  // namespace dv::testsupport
