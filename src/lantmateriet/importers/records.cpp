/*
 * Turns decoded GeoPackage rows into the records that are stored and compared. The builders all go
 * through Fill, which copies the row's source fields, lets a callback set the rest and takes the
 * hash at the end. The filling functions reuse a caller's record and the others start from a new
 * one, but both run the same steps.
 */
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
  // Returning here leaves r untouched, so a reused record must go through ClearPoint first or it
  // would keep the previous row's point. One bad coordinate is enough: (674032.5, NaN) sets
  // nothing.
  if (!decoded || !std::isfinite(p.x) || !std::isfinite(p.y)) return;
  r.geom_x = p.x;
  r.geom_y = p.y;
  r.has_geom = true;
}

// The record of a file row, into r (whose buffers are reused): its data fields, then what the
// caller sets (geometry, source, fields the file does not give), then the hash.
template <typename R, typename Row, typename Finish>
void Fill(R& r, const Row& row, std::string_view source_file, const Finish& finish) {
  // Writes only the SourceFields part of r; members outside it keep a previous row's values until
  // they are set below.
  static_cast<typename Row::SourceFields&>(r) = row;
  r.source_file.assign(source_file);
  finish(r);
  // Must stay last: the hash has to see what finish has set, or a reused record would be hashed
  // with the previous row's geometry.
  r.content_hash = sync::ContentHash(r);
}

// Starts from a new record, so finish has no earlier row's values to clear.
template <typename R, typename Row, typename Finish>
R Make(const Row& row, const std::string& source_file, const Finish& finish) {
  R r;
  Fill(r, row, source_file, finish);
  return r;
}

// The point of a reused record: none until SetPoint finds one.
template <typename R>
void ClearPoint(R& r) {
  r.geom_x = 0;
  r.geom_y = 0;
  r.has_geom = false;
}

}  // namespace

void FillAddressRecord(AddressRecord& r, const gpkg::Address& row, std::string_view source_file) {
  Fill(r, row, source_file, [&](AddressRecord& rec) {
    ClearPoint(rec);
    SetPoint(rec, row.geometry, row.has_geometry);
  });
}

void FillBuildingRecord(BuildingRecord& r, const gpkg::Building& row,
                        std::string_view source_file, std::string_view kommunkod) {
  Fill(r, row, source_file, [&](BuildingRecord& rec) {
    rec.kommunkod.assign(kommunkod);
    // Clears geom_wkt even when the row has no usable outline, so no earlier building's outline
    // stays behind.
    MultiPolygonToWKTInto(row.geometry, rec.geom_wkt);
  });
}

void FillPropertyRecord(PropertyRecord& r, const gpkg::Property& row,
                        std::string_view source_file) {
  Fill(r, row, source_file,
       [&](PropertyRecord& rec) { MultiPolygonToWKTInto(row.geometry, rec.geom_wkt); });
}

AddressRecord NewAddressRecord(const gpkg::Address& row, std::string source_file) {
  AddressRecord r;
  FillAddressRecord(r, row, source_file);
  return r;
}

BuildingRecord NewBuildingRecord(const gpkg::Building& row, std::string source_file,
                                 std::string kommunkod) {
  BuildingRecord r;
  FillBuildingRecord(r, row, source_file, kommunkod);
  return r;
}

PropertyRecord NewPropertyRecord(const gpkg::Property& row, std::string source_file) {
  PropertyRecord r;
  FillPropertyRecord(r, row, source_file);
  return r;
}

PlaceNameRecord NewPlaceNameRecord(std::string source_file, const gpkg::PlaceName& row) {
  return Make<PlaceNameRecord>(row, source_file, [&](PlaceNameRecord& r) {
    SetPoint(r, row.geometry, row.has_geometry);
    // Reads fields that Fill has already copied into r. With lopnummer 1234 and kommunkod 0180 the
    // key is "1234" and the identity "1234|0180"; without a number, Slussen gives "Slussen_0180"
    // and "Slussen_0180|0180". The key_sql of PlaceNameTable builds the same text in SQL, so the
    // two must change together.
    r.natural_key =
        r.lopnummer ? sync::FormatShortest(*r.lopnummer) : r.ortnamn + "_" + r.kommunkod;
    r.identity = r.natural_key + '|' + r.kommunkod;
  });
}

KommunRecord NewKommunRecord(std::string dataset_version, std::string source_file,
                             const gpkg::Municipality& row) {
  return Make<KommunRecord>(row, source_file, [&](KommunRecord& r) {
    // Moving out of the captured parameter is sound because Fill calls finish exactly once.
    r.dataset_version = std::move(dataset_version);
    r.geom_wkt = MultiPolygonToWKT(row.geometry);
  });
}

LanRecord NewLanRecord(std::string dataset_version, std::string source_file,
                       const gpkg::County& row) {
  return Make<LanRecord>(row, source_file, [&](LanRecord& r) {
    r.dataset_version = std::move(dataset_version);
    r.geom_wkt = MultiPolygonToWKT(row.geometry);
  });
}

RikeRecord NewRikeRecord(std::string dataset_version, std::string source_file,
                         const gpkg::Country& row) {
  return Make<RikeRecord>(row, source_file, [&](RikeRecord& r) {
    r.dataset_version = std::move(dataset_version);
    r.geom_wkt = MultiPolygonToWKT(row.geometry);
  });
}

}  // namespace dv::lantmateriet::importers
