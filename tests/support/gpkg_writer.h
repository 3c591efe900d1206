// A small GeoPackage writer for tests: WKB and GeoPackage binary geometry built byte by byte
// (either byte order, any envelope code, deliberately broken forms too) and SQLite files with
// the GeoPackage metadata tables and a feature table of chosen columns and rows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace dv::testsupport {

using ByteVec = std::vector<std::uint8_t>;

// Little-endian unless told otherwise, like most producers.
class WkbBuilder {
 public:
  explicit WkbBuilder(bool little_endian = true) : le_(little_endian) {}
  WkbBuilder& Order(bool little_endian);  // switches the order of what follows
  WkbBuilder& Byte(std::uint8_t b);
  WkbBuilder& U32(std::uint32_t v);
  WkbBuilder& F64(double v);
  WkbBuilder& Raw(const ByteVec& bytes);
  const ByteVec& Bytes() const { return out_; }

 private:
  bool le_;
  ByteVec out_;
};

using XY = std::pair<double, double>;
using RingXY = std::vector<XY>;
using PolygonXY = std::vector<RingXY>;  // exterior first

// WKB geometries. The order byte written is 1 for little-endian and 0 for big-endian.
ByteVec WkbPoint(double x, double y, bool little_endian = true);
ByteVec WkbPolygon(const PolygonXY& rings, bool little_endian = true);
// Each polygon may carry its own byte order (orders[i]; the outer order when absent).
ByteVec WkbMultipolygon(const std::vector<PolygonXY>& polygons, bool little_endian = true,
                         const std::vector<bool>& orders = {});

// The GeoPackage binary header ("GP", version 0, flags, srs_id) with an envelope of the
// size the code calls for (filled with recognisable bytes), followed by the WKB.
ByteVec Gpb(const ByteVec& wkb, std::int32_t srs_id = 3006, int envelope_code = 0,
            bool header_little_endian = true);

// A value of a feature-table cell.
struct Null {};
using Value = std::variant<Null, std::int64_t, double, std::string, ByteVec>;

struct ColumnDef {
  std::string name;
  std::string type;  // declared SQL type, e.g. "INTEGER", "TEXT", "REAL", "BLOB", "POINT"
};

// A GeoPackage file under construction; written when the object goes away or on close().
class GpkgFile {
 public:
  // Creates the file with gpkg_spatial_ref_sys and gpkg_contents (and nothing else) unless
  // with_metadata is false, which gives a plain SQLite database.
  explicit GpkgFile(std::filesystem::path path, bool with_metadata = true);
  ~GpkgFile();
  GpkgFile(const GpkgFile&) = delete;
  GpkgFile& operator=(const GpkgFile&) = delete;

  // CREATE TABLE <table> (<columns>), the first column the INTEGER PRIMARY KEY when
  // `first_is_key`; registered in gpkg_contents as a feature table when metadata exists.
  void AddTable(const std::string& table, const std::vector<ColumnDef>& columns,
                 bool first_is_key = true);
  void Insert(const std::string& table, const std::vector<Value>& row);
  void Exec(const std::string& sql);
  void Close();

  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
  void* db_ = nullptr;
  bool metadata_;
};

// The columns of the land survey's layers in reader order, geometry column typed by layer.
std::vector<ColumnDef> AddressColumns();
std::vector<ColumnDef> BuildingColumns();
std::vector<ColumnDef> PropertyColumns();
std::vector<ColumnDef> PlacenameColumns();
std::vector<ColumnDef> MunicipalityColumns();
std::vector<ColumnDef> CountyColumns();
std::vector<ColumnDef> CountryColumns();

// A row of nulls for a column list, with the key and any named cells filled in.
std::vector<Value> RowOf(const std::vector<ColumnDef>& columns, std::int64_t key,
                          std::initializer_list<std::pair<std::string, Value>> cells);

}  // namespace dv::testsupport
