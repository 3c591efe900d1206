#include "support/lm_layers.h"

#include <fmt/format.h>

#include <stdexcept>

namespace dv::testsupport {
namespace {

// A square of side `size` at a point derived from the key, as a GeoPackage multipolygon.
ByteVec square_at(int key, int variant, double size) {
  const double x = 670000.0 + (key % 1000) * 50.0 + variant;
  const double y = 6580000.0 + (key / 1000) * 50.0;
  RingXY ring = {{x, y}, {x + size, y}, {x + size, y + size}, {x, y + size}, {x, y}};
  return gpb(wkb_multipolygon({{ring}}));
}

ByteVec point_at(int key, int variant) {
  return gpb(wkb_point(670000.0 + key * 10.0 + variant, 6580000.0 + key * 5.0));
}

std::vector<std::pair<std::string, Value>> made_up(LmLayer layer, const LmRow& r) {
  const std::string v = std::to_string(r.variant);
  switch (layer) {
    case LmLayer::Address:
      return {{"adressplatspunkt", r.geometry ? Value(point_at(r.key, r.variant)) : Value(Null{})},
              {"belagenhetsadress_objektidentitet", lm_key(r.key)},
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
    case LmLayer::Building:
      return {{"geometri", r.geometry ? Value(square_at(r.key, r.variant, 10)) : Value(Null{})},
              {"objektidentitet", lm_key(r.key)},
              {"versiongiltigfran", std::string("2020-01-01T00:00:00Z")},
              {"lagesosakerhetplan", 0.5},
              {"objektversion", std::int64_t{1 + r.variant}},
              {"objekttyp", std::string("Bostad")},
              {"husnummer", std::int64_t{r.key % 4 + 1}},
              {"huvudbyggnad", std::string("Ja")},
              {"andamal1", "Bostad; Småhus " + v}};
    case LmLayer::Property:
      return {{"geom", r.geometry ? Value(square_at(r.key, r.variant, 40)) : Value(Null{})},
              {"objektidentitet", lm_key(r.key)},
              {"registerenhetsreferens", lm_key(r.key + 500000)},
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
    case LmLayer::PlaceName:
      return {{"geom", r.geometry ? Value(point_at(r.key, r.variant)) : Value(Null{})},
              {"ortnamn", fmt::format("Byn {}", r.key)},
              {"kvartsruta", std::string("65A0b")},
              {"nkoordinat", std::int64_t{6580000 + r.key}},
              {"ekoordinat", std::int64_t{670000 + r.variant}},
              {"lanskod", std::string("01")},
              {"kommunkod", std::string("0180")},
              {"detaljtyp", std::string("BEBYGG")},
              {"sprak", std::string("sv")},
              {"lopnummer", static_cast<double>(r.key)}};
    default: {
      const bool kommun = layer == LmLayer::Municipality, lan = layer == LmLayer::County;
      std::vector<std::pair<std::string, Value>> c = {
          {"geometri", r.geometry ? Value(square_at(r.key, r.variant, 1000)) : Value(Null{})},
          {"objektidentitet", lm_key(r.key)},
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

std::string lm_key(int n) { return fmt::format("7e1e4a5c-0000-4000-8000-{:012d}", n); }

const char* lm_table(LmLayer layer) {
  switch (layer) {
    case LmLayer::Address:
      return "belagenhetsadress";
    case LmLayer::Building:
      return "byggnad";
    case LmLayer::Property:
      return "registerenhetsomradesyta";
    case LmLayer::PlaceName:
      return "ortnamn";
    case LmLayer::Municipality:
      return "kommun";
    case LmLayer::County:
      return "lan";
    default:
      return "rike";
  }
}

const std::vector<ColumnDef>& lm_columns(LmLayer layer) {
  static const std::vector<ColumnDef> a = address_columns(), b = building_columns(),
                                      p = property_columns(), o = placename_columns(),
                                      k = municipality_columns(), l = county_columns(),
                                      r = country_columns();
  switch (layer) {
    case LmLayer::Address:
      return a;
    case LmLayer::Building:
      return b;
    case LmLayer::Property:
      return p;
    case LmLayer::PlaceName:
      return o;
    case LmLayer::Municipality:
      return k;
    case LmLayer::County:
      return l;
    default:
      return r;
  }
}

std::vector<Value> lm_row(LmLayer layer, std::int64_t fid, const LmRow& row) {
  const auto& cols = lm_columns(layer);
  std::vector<Value> out = row_of(cols, fid, {});
  auto set = [&](const std::string& name, const Value& v) {
    for (std::size_t i = 0; i < cols.size(); ++i) {
      if (cols[i].name == name) {
        out[i] = v;
        return;
      }
    }
    throw std::runtime_error("lm_row: no column " + name + " in " + lm_table(layer));
  };
  for (const auto& [name, v] : made_up(layer, row)) set(name, v);
  for (const auto& [name, v] : row.cells) set(name, v);
  return out;
}

void write_lm_file(const std::filesystem::path& path,
                   const std::vector<std::pair<LmLayer, std::vector<LmRow>>>& layers) {
  GpkgFile f(path);
  f.exec("BEGIN");
  for (const auto& [layer, rows] : layers) {
    f.add_table(lm_table(layer), lm_columns(layer));
    std::int64_t fid = 0;
    for (const auto& r : rows) f.insert(lm_table(layer), lm_row(layer, ++fid, r));
  }
  f.exec("COMMIT");
}

void write_lm_file(const std::filesystem::path& path, LmLayer layer,
                   const std::vector<LmRow>& rows) {
  write_lm_file(path, {{layer, rows}});
}

std::vector<LmRow> lm_rows(int first, int count, int variant) {
  std::vector<LmRow> out;
  out.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) out.push_back({first + i, variant});
  return out;
}

}  // namespace dv::testsupport
