// The seven layers the reader knows: each one's table, its row id and geometry columns, and
// the columns of its data fields as the table's declaration names them (the generated
// kSourceFields of entity/<package>/record.h), each converted by its field's kind.
#include <sqlite3.h>

#include <algorithm>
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
  if (blob.empty()) return;
  if constexpr (std::is_same_v<decltype(rec.geometry), Point>) {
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
    auto d = DecodeGPBMultiPolygon(blob);
    if (d.ok()) {
      if (Status ok = CheckMultiPolygon(d->multipolygon, d->srs_id); !ok.ok()) {
        rec.geometry_error = ok.error().Message();
      }
      rec.geometry = std::move(d->multipolygon);
      rec.srs_id = d->srs_id;
    } else {
      rec.geometry_error = d.error().Message();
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
  // (SQLite would read an unknown double-quoted name as a text literal).
  std::string Sql() const {
    std::string s = "SELECT ";
    s += id_;
    s += ", ";
    s += geometry_;
    for (const auto& f : fields_) {
      s += ", ";
      s += f.source_column;
    }
    s += " FROM ";
    s += table_;
    return s;
  }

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
      rec.*m.text = row.Text(i);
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

template <typename L, typename T = typename L::Record>
Status ReadRows(sqlite3* db, const Context& ctx, const L& layout, const std::string& sql,
                std::vector<T>& out) {
  return ForEachRow(db, ctx, sql, [&](const Row& row) -> Status {
    T rec;
    DV_TRY(layout.Convert(row, rec));
    out.push_back(std::move(rec));
    return {};
  });
}

// A layer of this many rows or more is read in parts side by side.
constexpr std::int64_t kPartRows = 20000;

// The rows of a large layer in row-id ranges, each on a handle of its own, joined in row-id
// order: the order a plain scan of the table gives. Empty when the layer is small or its row
// ids cannot be read (a view, a table without them): it is then read in one go.
template <typename L, typename T = typename L::Record>
std::optional<Result<std::vector<T>>> ReadInParts(sqlite3* db, const std::string& path,
                                                  const Context& ctx, const L& layout) {
  struct Span {
    std::int64_t count = 0, first = 0, last = 0;
  } span;
  const std::string sql =
      std::string("SELECT count(*), min(rowid), max(rowid) FROM ") + layout.Table();
  auto read_span = [&](const Row& row) -> Status {
    DV_ASSIGN(span.count, row.Identifier(0, "count"));
    DV_ASSIGN(span.first, row.Identifier(1, "min"));
    DV_ASSIGN(span.last, row.Identifier(2, "max"));
    return {};
  };
  if (!ForEachRow(db, ctx, sql, read_span).ok() || span.count < kPartRows ||
      span.last < span.first) {
    return std::nullopt;
  }
  const auto [count, first, last] = span;
  const std::int64_t parts = std::clamp<std::int64_t>(
      std::min<std::int64_t>(std::thread::hardware_concurrency(), count / (kPartRows / 2)), 1, 8);
  const std::int64_t width = (last - first) / parts + 1;
  std::vector<std::vector<T>> chunks(static_cast<std::size_t>(parts));
  std::vector<Status> results(static_cast<std::size_t>(parts));
  auto part = [&, first = first, last = last](std::int64_t p) {
    const std::int64_t from = first + p * width, to = std::min(last, from + width - 1);
    const std::string sql = layout.Sql() + " WHERE rowid BETWEEN " + std::to_string(from) +
                            " AND " + std::to_string(to);
    auto handle = OpenReadOnly(path);
    if (!handle.ok()) {
      results[p] = std::move(handle).error();
      return;
    }
    results[p] = ReadRows(*handle, ctx, layout, sql, chunks[p]);
    sqlite3_close(*handle);
  };
  {
    std::vector<std::jthread> threads;  // joined on every way out
    for (std::int64_t p = 1; p < parts; ++p) threads.emplace_back(part, p);
    part(0);
  }
  std::vector<T> out;
  out.reserve(static_cast<std::size_t>(count));
  for (std::size_t p = 0; p < chunks.size(); ++p) {
    if (!results[p].ok()) return Result<std::vector<T>>(results[p].error());
    std::move(chunks[p].begin(), chunks[p].end(), std::back_inserter(out));
    chunks[p] = {};
  }
  return Result<std::vector<T>>(std::move(out));
}

template <typename L, typename T = typename L::Record>
Result<std::vector<T>> ReadLayer(sqlite3* db, const std::string& path, const Context& ctx,
                                 const L& layout) {
  if (auto parts = ReadInParts(db, path, ctx, layout)) return std::move(*parts);
  std::vector<T> out;
  DV_TRY(ReadRows(db, ctx, layout, layout.Sql(), out));
  return out;
}

}  // namespace

Result<std::vector<Address>> Reader::QueryAddresses(const Context& ctx) const {
  static const Layout<Address, entity::lmaddress::SourceFields> kLayout(
      kAddressLayer, "fid", &Address::fid, "adressplatspunkt",
      entity::lmaddress::kSourceFields);
  return ReadLayer(db_, file_path_, ctx, kLayout);
}

Result<std::vector<Building>> Reader::QueryBuildings(const Context& ctx) const {
  static const Layout<Building, entity::lmbuilding::SourceFields> kLayout(
      kBuildingLayer, "fid", &Building::fid, "geometri", entity::lmbuilding::kSourceFields);
  return ReadLayer(db_, file_path_, ctx, kLayout);
}

Result<std::vector<Property>> Reader::QueryProperties(const Context& ctx) const {
  static const Layout<Property, entity::lmproperty::SourceFields> kLayout(
      kPropertyLayer, "fid", &Property::fid, "geom", entity::lmproperty::kSourceFields);
  return ReadLayer(db_, file_path_, ctx, kLayout);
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
