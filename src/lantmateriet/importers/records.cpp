#include "lantmateriet/importers/records.h"

#include <cmath>
#include <utility>

#include "lantmateriet/importers/types.h"
#include "sync/record.h"
#include "sync/texts.h"

namespace dv::lantmateriet::importers {
namespace {

// The row's point, or (0, 0) without geometry when it has none or it is no finite location.
template <typename R>
void SetPoint(R& r, const gpkg::Point& p, bool decoded) {
  if (!decoded || !std::isfinite(p.x) || !std::isfinite(p.y)) return;
  r.geom_x = p.x;
  r.geom_y = p.y;
  r.has_geom = true;
}

// The record of a file row: its data fields, then what the caller sets (geometry, source,
// fields the file does not give), then the hash.
template <typename R, typename Row, typename Finish>
R Make(const Row& row, std::string source_file, const Finish& finish) {
  R r;
  static_cast<typename Row::SourceFields&>(r) = row;
  r.source_file = std::move(source_file);
  finish(r);
  r.content_hash = sync::ContentHash(r);
  return r;
}

}  // namespace

AddressRecord NewAddressRecord(const gpkg::Address& row, std::string source_file) {
  return Make<AddressRecord>(row, std::move(source_file),
                             [&](AddressRecord& r) { SetPoint(r, row.geometry, row.has_geometry); });
}

BuildingRecord NewBuildingRecord(const gpkg::Building& row, std::string source_file,
                                 std::string kommunkod) {
  return Make<BuildingRecord>(row, std::move(source_file), [&](BuildingRecord& r) {
    r.kommunkod = std::move(kommunkod);
    r.geom_wkt = MultiPolygonToWKT(row.geometry);
  });
}

PropertyRecord NewPropertyRecord(const gpkg::Property& row, std::string source_file) {
  return Make<PropertyRecord>(row, std::move(source_file), [&](PropertyRecord& r) {
    r.geom_wkt = MultiPolygonToWKT(row.geometry);
  });
}

PlaceNameRecord NewPlaceNameRecord(std::string source_file, const gpkg::PlaceName& row) {
  return Make<PlaceNameRecord>(row, std::move(source_file), [&](PlaceNameRecord& r) {
    SetPoint(r, row.geometry, row.has_geometry);
    r.natural_key =
        r.lopnummer ? sync::FormatShortest(*r.lopnummer) : r.ortnamn + "_" + r.kommunkod;
    r.identity = r.natural_key + '|' + r.kommunkod;
  });
}

KommunRecord NewKommunRecord(std::string dataset_version, std::string source_file,
                             const gpkg::Municipality& row) {
  return Make<KommunRecord>(row, std::move(source_file), [&](KommunRecord& r) {
    r.dataset_version = std::move(dataset_version);
    r.geom_wkt = MultiPolygonToWKT(row.geometry);
  });
}

LanRecord NewLanRecord(std::string dataset_version, std::string source_file,
                       const gpkg::County& row) {
  return Make<LanRecord>(row, std::move(source_file), [&](LanRecord& r) {
    r.dataset_version = std::move(dataset_version);
    r.geom_wkt = MultiPolygonToWKT(row.geometry);
  });
}

RikeRecord NewRikeRecord(std::string dataset_version, std::string source_file,
                         const gpkg::Country& row) {
  return Make<RikeRecord>(row, std::move(source_file), [&](RikeRecord& r) {
    r.dataset_version = std::move(dataset_version);
    r.geom_wkt = MultiPolygonToWKT(row.geometry);
  });
}

}  // namespace dv::lantmateriet::importers
