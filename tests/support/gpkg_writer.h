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
  WkbBuilder& order(bool little_endian);  // switches the order of what follows
  WkbBuilder& byte(std::uint8_t b);
  WkbBuilder& u32(std::uint32_t v);
  WkbBuilder& f64(double v);
  WkbBuilder& raw(const ByteVec& bytes);
  const ByteVec& bytes() const { return out_; }

 private:
  bool le_;
  ByteVec out_;
};

using XY = std::pair<double, double>;
using RingXY = std::vector<XY>;
using PolygonXY = std::vector<RingXY>;  // exterior first

// WKB geometries. The order byte written is 1 for little-endian and 0 for big-endian.
ByteVec wkb_point(double x, double y, bool little_endian = true);
ByteVec wkb_polygon(const PolygonXY& rings, bool little_endian = true);
// Each polygon may carry its own byte order (orders[i]; the outer order when absent).
ByteVec wkb_multipolygon(const std::vector<PolygonXY>& polygons, bool little_endian = true,
                         const std::vector<bool>& orders = {});

// The GeoPackage binary header ("GP", version 0, flags, srs_id) with an envelope of the
// size the code calls for (filled with recognisable bytes), followed by the WKB.
ByteVec gpb(const ByteVec& wkb, std::int32_t srs_id = 3006, int envelope_code = 0,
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
  void add_table(const std::string& table, const std::vector<ColumnDef>& columns,
                 bool first_is_key = true);
  void insert(const std::string& table, const std::vector<Value>& row);
  void exec(const std::string& sql);
  void close();

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  void* db_ = nullptr;
  bool metadata_;
};

// The columns of the land survey's layers in reader order, geometry column typed by layer.
std::vector<ColumnDef> address_columns();
std::vector<ColumnDef> building_columns();
std::vector<ColumnDef> property_columns();
std::vector<ColumnDef> placename_columns();
std::vector<ColumnDef> municipality_columns();
std::vector<ColumnDef> county_columns();
std::vector<ColumnDef> country_columns();

// A row of nulls for a column list, with the key and any named cells filled in.
std::vector<Value> row_of(const std::vector<ColumnDef>& columns, std::int64_t key,
                          std::initializer_list<std::pair<std::string, Value>> cells);

}  // namespace dv::testsupport
