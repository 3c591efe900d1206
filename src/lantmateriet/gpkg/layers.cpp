// The seven layers the reader knows: each one's table, its row id and geometry columns, and
// the columns of its data fields as the table's declaration names them (the generated
// kSourceFields of entity/<package>/record.h), each converted by its field's kind.
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <iterator>
#include <optional>
#include <span>
#include <thread>
#include <type_traits>

#include "entity/lmaddress/record.h"
#include "entity/lmbuilding/record.h"
#include "entity/lmkommun/record.h"
#include "entity/lmlan/record.h"
#include "entity/lmplacename/record.h"
#include "entity/lmproperty/record.h"
#include "entity/lmrike/record.h"
#include "lantmateriet/gpkg/reader.h"
#include "lantmateriet/gpkg/rows.h"

namespace dv::lantmateriet::gpkg {
namespace {

using entity::schema::SourceForm;
using entity::schema::RecordField;

// Missing or undecodable geometry leaves the record's zero geometry and srs_id 0; for one
// that is there but does not decode, or decodes to no place, geometry_error says why (the
// decoded geometry is kept as it is).
template <typename T>
void DecodeGeometry(Bytes blob, T& rec) {
  if constexpr (std::is_same_v<decltype(rec.geometry), Point>) {
    rec.geometry = {};
    if (blob.empty()) return;
    auto d = DecodeGPBPoint(blob);
    if (d.ok()) {
      if (Status ok = CheckPoint(d->point, d->srs_id); !ok.ok()) {
        rec.geometry_error = ok.error().Message();
      }
      rec.geometry = d->point;
      rec.srs_id = d->srs_id;
      rec.has_geometry = true;
    } else {
      rec.geometry_error = d.error().Message();
    }
  } else {
    if (blob.empty()) {
      rec.geometry.clear();
      return;
    }
    // Into the record's geometry, whose memory the row before may have left.
    if (Status d = DecodeGPBMultiPolygonInto(blob, rec.geometry, rec.srs_id); !d.ok()) {
      rec.geometry_error = d.error().Message();
    } else if (Status ok = CheckMultiPolygon(rec.geometry, rec.srs_id); !ok.ok()) {
      rec.geometry_error = ok.error().Message();
    }
  }
}

// A layer's columns: the row id, the geometry, then the data fields F that T holds.
template <typename T, typename F>
class Layout {
 public:
  using Record = T;

  Layout(const char* table, const char* id, std::int64_t T::*id_member, const char* geometry,
         std::span<const RecordField<F>> fields)
      : table_(table), id_(id), id_member_(id_member), geometry_(geometry), fields_(fields) {}

  // "SELECT <columns> FROM <table>": no filter, no order, no parameters. The names are the
  // program's constants; they are left unquoted so that a missing column is reported as such
  // (SQLite would read an unknown double-quoted name as a text literal). With the row id, it
  // is the last column.
  std::string Sql(bool with_rowid = false) const {
    std::string s = "SELECT ";
    s += id_;
    s += ", ";
    s += geometry_;
    for (const auto& f : fields_) {
      s += ", ";
      s += f.source_column;
    }
    if (with_rowid) s += ", rowid";
    s += " FROM ";
    s += table_;
    return s;
  }

  // The column of the row id in Sql(true).
  int RowidColumn() const { return static_cast<int>(fields_.size()) + 2; }

  // Fills rec from the row: the id from column 0, the geometry from column 1, the fields from
  // the columns after.
  Status Convert(const gpkg::Row& row, T& rec) const {
    DV_ASSIGN(rec.*id_member_, row.Identifier(0, id_));
    DecodeGeometry(row.Blob(1), rec);
    F& fields = rec;
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      DV_TRY(ConvertField(row, static_cast<int>(i) + 2, fields_[i], fields));
    }
    return {};
  }

  const char* Table() const { return table_; }

 private:
  static Status ConvertField(const gpkg::Row& row, int i, const RecordField<F>& f, F& rec) {
    const auto& m = f.member;
    const std::string_view name = f.source_column;
    if (m.text) {
      row.TextInto(i, rec.*m.text);
    } else if (m.opt_int) {
      DV_ASSIGN(rec.*m.opt_int, row.OptionalInteger(i, name));
    } else if (m.integer) {
      DV_ASSIGN(const auto v, row.OptionalInteger(i, name));
      rec.*m.integer = v.value_or(0);
    } else if (m.opt_real) {
      DV_ASSIGN(rec.*m.opt_real, row.OptionalReal(i, name));
    } else if (m.real) {
      DV_ASSIGN(const auto v, row.OptionalReal(i, name));
      rec.*m.real = v.value_or(0);
    } else if (m.flag) {
      DV_ASSIGN(rec.*m.flag, row.Flag(i, name));
    } else if (m.time) {
      rec.*m.time = f.source_form == SourceForm::kDate ? row.Date(i) : row.Timestamp(i);
    }
    return {};
  }

  const char* table_;
  const char* id_;
  std::int64_t T::*id_member_;
  const char* geometry_;
  std::span<const RecordField<F>> fields_;
};

// A layer of this many rows or more is read in parts side by side.
constexpr std::int64_t kPartRows = 20000;

// Reads a layer as read(part, handle, sql) for each part: a large layer in row-id ranges,
// each on a handle of its own and a thread of its own, the parts in row-id order (the order a
// plain scan of the table gives); a small one, or one whose row ids cannot be read (a view, a
// table without them), in one part on db. The failure of the earliest failing part is
// returned.
template <typename L>
Status ForEachPart(sqlite3* db, const std::string& path, const Context& ctx, const L& layout,
                   bool with_rowid,
                   const std::function<Status(std::size_t part, sqlite3* handle,
                                              const std::string& sql)>& read) {
  struct Span {
    std::int64_t first = 0, last = 0;
  } span;
  // The row-id range alone, as the number of rows: two index lookups, where count(*) reads
  // every page of the table. Gaps in the row ids only make some parts smaller. Each in a
  // subquery of its own: SQLite looks up a lone min() or max() of the row id, but reads every
  // row for the two in one select.
  const std::string table = layout.Table();
  const std::string span_sql = "SELECT (SELECT min(rowid) FROM " + table +
                               "), (SELECT max(rowid) FROM " + table + ")";
  auto read_span = [&](const Row& row) -> Status {
    DV_ASSIGN(span.first, row.Identifier(0, "min"));
    DV_ASSIGN(span.last, row.Identifier(1, "max"));
    return {};
  };
  const bool spanned = ForEachRow(db, ctx, span_sql, read_span).ok() && span.first <= span.last;
  // Row ids apart by at most the whole 64-bit range: counted unsigned.
  const std::uint64_t range =
      spanned ? static_cast<std::uint64_t>(span.last) - static_cast<std::uint64_t>(span.first) : 0;
  if (!spanned || range < static_cast<std::uint64_t>(kPartRows - 1)) {
    return read(0, db, layout.Sql(with_rowid));
  }
  const auto [first, last] = span;
  const auto count = static_cast<std::int64_t>(std::min<std::uint64_t>(range, kPartRows * kScanParts));
  const std::int64_t parts = std::clamp<std::int64_t>(
      std::min<std::int64_t>(std::thread::hardware_concurrency(), count / (kPartRows / 2)), 1,
      static_cast<std::int64_t>(kScanParts));
  const std::uint64_t width = range / static_cast<std::uint64_t>(parts) + 1;
  std::vector<Status> results(static_cast<std::size_t>(parts));
  auto part = [&, first = first, last = last](std::int64_t p) {
    // In unsigned steps from first: each bound lies within [first, last].
    const std::uint64_t offset = static_cast<std::uint64_t>(p) * width;
    const std::int64_t from = static_cast<std::int64_t>(static_cast<std::uint64_t>(first) + offset);
    const std::int64_t to =
        range - offset < width
            ? last
            : static_cast<std::int64_t>(static_cast<std::uint64_t>(from) + width - 1);
    const std::string sql = layout.Sql(with_rowid) + " WHERE rowid BETWEEN " +
                            std::to_string(from) + " AND " + std::to_string(to);
    auto handle = OpenReadOnly(path);
    if (!handle.ok()) {
      results[p] = std::move(handle).error();
      return;
    }
    // A part reads its pages once, in order: a small page cache does, and a large one only
    // costs the memory it fills.
    sqlite3_exec(*handle, "PRAGMA cache_size = -256", nullptr, nullptr, nullptr);
    results[p] = read(static_cast<std::size_t>(p), *handle, sql);
    sqlite3_close(*handle);
  };
  {
    std::vector<std::jthread> threads;  // joined on every way out
    for (std::int64_t p = 1; p < parts; ++p) threads.emplace_back(part, p);
    part(0);
  }
  for (auto& r : results) DV_TRY(r);
  return {};
}

template <typename L, typename T = typename L::Record>
Result<std::vector<T>> ReadLayer(sqlite3* db, const std::string& path, const Context& ctx,
                                 const L& layout) {
  std::vector<std::vector<T>> chunks(kScanParts);
  DV_TRY(ForEachPart(db, path, ctx, layout, false,
                     [&](std::size_t p, sqlite3* handle, const std::string& sql) {
                       return ForEachRow(handle, ctx, sql, [&](const Row& row) -> Status {
                         T rec;
                         DV_TRY(layout.Convert(row, rec));
                         chunks[p].push_back(std::move(rec));
                         return {};
                       });
                     }));
  if (chunks.size() == 1 || std::all_of(chunks.begin() + 1, chunks.end(),
                                        [](const auto& c) { return c.empty(); })) {
    return std::move(chunks.front());
  }
  std::size_t total = 0;
  for (const auto& c : chunks) total += c.size();
  std::vector<T> out;
  out.reserve(total);
  for (auto& c : chunks) {
    std::move(c.begin(), c.end(), std::back_inserter(out));
    c = {};
  }
  return out;
}

// Every row of the layer into one record per part, reused: visit(part, rowid, record).
template <typename L, typename T = typename L::Record>
Status ScanLayer(sqlite3* db, const std::string& path, const Context& ctx, const L& layout,
                 const Reader::Visit<T>& visit) {
  return ForEachPart(db, path, ctx, layout, true,
                     [&](std::size_t p, sqlite3* handle, const std::string& sql) {
                       T rec;
                       const int rowid_col = layout.RowidColumn();
                       return ForEachRow(handle, ctx, sql, [&](const Row& row) -> Status {
                         // Reused: what a row lacks must not stay from the one before
                         // (the geometry is decoded into what it holds, or emptied).
                         rec.srs_id = 0;
                         rec.geometry_error.clear();
                         if constexpr (requires { rec.has_geometry; }) rec.has_geometry = false;
                         DV_TRY(layout.Convert(row, rec));
                         DV_ASSIGN(const std::int64_t rowid, row.Identifier(rowid_col, "rowid"));
                         return visit(p, rowid, rec);
                       });
                     });
}

// The rows of the given row ids, in that order, by one statement stepped once per row id,
// all in one read transaction: outside one, every step would take and drop the file's lock
// and look at the file again (a lock call and a stat per row).
template <typename L, typename T = typename L::Record>
Result<std::vector<T>> RowsAt(sqlite3* db, const Context& ctx, const L& layout,
                              const std::vector<std::int64_t>& rowids) {
  DV_TRY(ctx.Err());
  if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return MakeError(sqlite3_errmsg(db));
  }
  struct End {
    sqlite3* db;
    ~End() { sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr); }
  } end{db};
  const std::string sql = layout.Sql() + " WHERE rowid = ?1";
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr) !=
      SQLITE_OK) {
    return MakeError(sqlite3_errmsg(db));
  }
  std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> st(raw, &sqlite3_finalize);
  std::vector<T> out(rowids.size());
  const Row row(st.get());
  for (std::size_t i = 0; i < rowids.size(); ++i) {
    sqlite3_reset(st.get());
    sqlite3_bind_int64(st.get(), 1, rowids[i]);
    const int rc = sqlite3_step(st.get());
    if (rc == SQLITE_DONE) {
      return Errorf("{}: row {} is gone (the file changed while it was read)", layout.Table(),
                    rowids[i]);
    }
    if (rc != SQLITE_ROW) return MakeError(sqlite3_errmsg(db));
    DV_TRY(layout.Convert(row, out[i]));
  }
  return out;
}

const Layout<Address, entity::lmaddress::SourceFields>& AddressLayout() {
  static const Layout<Address, entity::lmaddress::SourceFields> kLayout(
      kAddressLayer, "fid", &Address::fid, "adressplatspunkt",
      entity::lmaddress::kSourceFields);
  return kLayout;
}

const Layout<Building, entity::lmbuilding::SourceFields>& BuildingLayout() {
  static const Layout<Building, entity::lmbuilding::SourceFields> kLayout(
      kBuildingLayer, "fid", &Building::fid, "geometri", entity::lmbuilding::kSourceFields);
  return kLayout;
}

const Layout<Property, entity::lmproperty::SourceFields>& PropertyLayout() {
  static const Layout<Property, entity::lmproperty::SourceFields> kLayout(
      kPropertyLayer, "fid", &Property::fid, "geom", entity::lmproperty::kSourceFields);
  return kLayout;
}

}  // namespace

Result<std::vector<Address>> Reader::QueryAddresses(const Context& ctx) const {
  return ReadLayer(db_, file_path_, ctx, AddressLayout());
}

Result<std::vector<Building>> Reader::QueryBuildings(const Context& ctx) const {
  return ReadLayer(db_, file_path_, ctx, BuildingLayout());
}

Result<std::vector<Property>> Reader::QueryProperties(const Context& ctx) const {
  return ReadLayer(db_, file_path_, ctx, PropertyLayout());
}

Status Reader::ScanAddresses(const Context& ctx, const Visit<Address>& visit) const {
  return ScanLayer(db_, file_path_, ctx, AddressLayout(), visit);
}

Status Reader::ScanBuildings(const Context& ctx, const Visit<Building>& visit) const {
  return ScanLayer(db_, file_path_, ctx, BuildingLayout(), visit);
}

Status Reader::ScanProperties(const Context& ctx, const Visit<Property>& visit) const {
  return ScanLayer(db_, file_path_, ctx, PropertyLayout(), visit);
}

Result<std::vector<Address>> Reader::AddressesAt(const Context& ctx,
                                                 const std::vector<std::int64_t>& rowids) const {
  return RowsAt(db_, ctx, AddressLayout(), rowids);
}

Result<std::vector<Building>> Reader::BuildingsAt(const Context& ctx,
                                                  const std::vector<std::int64_t>& rowids) const {
  return RowsAt(db_, ctx, BuildingLayout(), rowids);
}

Result<std::vector<Property>> Reader::PropertiesAt(const Context& ctx,
                                                   const std::vector<std::int64_t>& rowids) const {
  return RowsAt(db_, ctx, PropertyLayout(), rowids);
}

Result<std::vector<PlaceName>> Reader::QueryPlaceNames(const Context& ctx) const {
  static const Layout<PlaceName, entity::lmplacename::SourceFields> kLayout(
      kPlaceNameLayer, "fid", &PlaceName::fid, "geom", entity::lmplacename::kSourceFields);
  return ReadLayer(db_, file_path_, ctx, kLayout);
}

Result<std::vector<Municipality>> Reader::QueryMunicipalities(const Context& ctx) const {
  static const Layout<Municipality, entity::lmkommun::SourceFields> kLayout(
      kMunicipalityLayer, "id", &Municipality::id, "geometri", entity::lmkommun::kSourceFields);
  return ReadLayer(db_, file_path_, ctx, kLayout);
}

Result<std::vector<County>> Reader::QueryCounties(const Context& ctx) const {
  static const Layout<County, entity::lmlan::SourceFields> kLayout(
      kCountyLayer, "id", &County::id, "geometri", entity::lmlan::kSourceFields);
  return ReadLayer(db_, file_path_, ctx, kLayout);
}

Result<std::vector<Country>> Reader::QueryCountries(const Context& ctx) const {
  static const Layout<Country, entity::lmrike::SourceFields> kLayout(
      kCountryLayer, "id", &Country::id, "geometri", entity::lmrike::kSourceFields);
  return ReadLayer(db_, file_path_, ctx, kLayout);
}

}  // namespace dv::lantmateriet::gpkg
