// The GeoPackage reader: one land-survey GeoPackage opened read-only, one feature layer read
// at a time, whole, into a list of typed records.
//
//   DV_ASSIGN(auto reader, gpkg::Reader::Open(path));
//   DV_ASSIGN(auto rows, reader.QueryBuildings(ctx));
//   reader.Close();
//
// A layer read runs one statement; cancelling the context interrupts it and the read fails
// with the context's error. Geometry that is missing or does not decode leaves the record's
// zero geometry (and srs_id 0) without failing the read; one that is there but cannot be
// taken is named in the record's geometry_error. A value that cannot be converted to its
// field's kind fails the whole read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "lantmateriet/gpkg/records.h"

struct sqlite3;

namespace dv::lantmateriet::gpkg {

// What Open reports for a file that is not a readable SQLite database holding a table
// `gpkg_contents`.
inline constexpr const char* kNotAGeoPackage =
    "not a valid GeoPackage file (missing gpkg_contents table)";

// The layer tables of the land survey's GeoPackages, one or three per collection.
// At most this many parts of a layer are read side by side.
inline constexpr std::size_t kScanParts = 8;

inline constexpr const char* kAddressLayer = "belagenhetsadress";
inline constexpr const char* kBuildingLayer = "byggnad";
inline constexpr const char* kPropertyLayer = "registerenhetsomradesyta";
inline constexpr const char* kPlaceNameLayer = "ortnamn";
inline constexpr const char* kMunicipalityLayer = "kommun";
inline constexpr const char* kCountyLayer = "lan";
inline constexpr const char* kCountryLayer = "rike";

class Reader {
 public:
  // Opens the file at path read-only; the path is taken as a file name, never as an SQLite
  // URI or a special name (":memory:"). The file is never created or written.
  static Result<Reader> Open(const std::string& path);

  Reader(Reader&& other) noexcept;
  Reader& operator=(Reader&& other) noexcept;
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  ~Reader();

  // Closes the database handle; later calls do nothing.
  Status Close();

  // Whether the file holds the layer: listed in gpkg_contents and readable. Fails with
  // "layer %q not found" (kNotFound) or SQLite's message when its first row cannot be read.
  Status CheckLayer(std::string_view table) const;

  // The path as given to Open.
  const std::string& Path() const { return file_path_; }

  // Reads a layer row by row without keeping it: visit(part, rowid, row) for every row. A
  // large layer is read in parts side by side, each (part < kScanParts) on a thread of its
  // own with its row-id range in row-id order, the parts one after the other in row-id order;
  // row is reused within a part. The first failure (of a row or of visit) ends its part; the
  // failure of the earliest failing part is returned.
  template <typename T>
  using Visit = std::function<Status(std::size_t part, std::int64_t rowid, const T& row)>;
  Status ScanAddresses(const Context& ctx, const Visit<Address>& visit) const;
  Status ScanBuildings(const Context& ctx, const Visit<Building>& visit) const;
  Status ScanProperties(const Context& ctx, const Visit<Property>& visit) const;
  // The rows of the given row ids (as a scan gave them), in that order; a row id the layer no
  // longer holds fails. One caller at a time per reader.
  Result<std::vector<Address>> AddressesAt(const Context& ctx,
                                           const std::vector<std::int64_t>& rowids) const;
  Result<std::vector<Building>> BuildingsAt(const Context& ctx,
                                            const std::vector<std::int64_t>& rowids) const;
  Result<std::vector<Property>> PropertiesAt(const Context& ctx,
                                             const std::vector<std::int64_t>& rowids) const;

  Result<std::vector<Address>> QueryAddresses(const Context& ctx) const;
  Result<std::vector<Building>> QueryBuildings(const Context& ctx) const;
  Result<std::vector<Property>> QueryProperties(const Context& ctx) const;
  Result<std::vector<PlaceName>> QueryPlaceNames(const Context& ctx) const;
  Result<std::vector<Municipality>> QueryMunicipalities(const Context& ctx) const;
  Result<std::vector<County>> QueryCounties(const Context& ctx) const;
  Result<std::vector<Country>> QueryCountries(const Context& ctx) const;

 private:
  Reader(sqlite3* db, std::string path) : db_(db), file_path_(std::move(path)) {}
  sqlite3* db_ = nullptr;
  std::string file_path_;
};

}  // namespace dv::lantmateriet::gpkg
