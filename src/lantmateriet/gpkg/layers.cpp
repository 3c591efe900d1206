// The seven layers the reader knows: each one's table, its columns in order and the kind by
// which every column becomes a record field.
#include <sqlite3.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <thread>
#include <type_traits>

#include "lantmateriet/gpkg/reader.h"
#include "lantmateriet/gpkg/rows.h"

namespace dv::lantmateriet::gpkg {
namespace {

enum class Kind { Identifier, Geometry, Text, OptionalInteger, OptionalReal, Flag, Time, Date };

template <typename T>
struct Column {
  const char* name;
  Kind kind;
  std::int64_t T::*id = nullptr;
  std::string T::*text = nullptr;
  OptInt T::*integer = nullptr;
  OptReal T::*real = nullptr;
  bool T::*flag = nullptr;
  Timestamp T::*time = nullptr;
};

// A layer's column list, written in column order.
template <typename T>
class Layout {
 public:
  explicit Layout(const char* table) : table_(table) {}

  Layout& id(const char* n, std::int64_t T::*m) { return add({n, Kind::Identifier, m}); }
  Layout& geometry(const char* n) { return add({n, Kind::Geometry}); }
  Layout& text(const char* n, std::string T::*m) {
    Column<T> c{n, Kind::Text};
    c.text = m;
    return add(c);
  }
  Layout& integer(const char* n, OptInt T::*m) {
    Column<T> c{n, Kind::OptionalInteger};
    c.integer = m;
    return add(c);
  }
  Layout& real(const char* n, OptReal T::*m) {
    Column<T> c{n, Kind::OptionalReal};
    c.real = m;
    return add(c);
  }
  Layout& flag(const char* n, bool T::*m) {
    Column<T> c{n, Kind::Flag};
    c.flag = m;
    return add(c);
  }
  Layout& time(const char* n, Timestamp T::*m) {
    Column<T> c{n, Kind::Time};
    c.time = m;
    return add(c);
  }
  Layout& date(const char* n, Timestamp T::*m) {
    Column<T> c{n, Kind::Date};
    c.time = m;
    return add(c);
  }

  // "SELECT <columns> FROM <table>": no filter, no order, no parameters. The names are this
  // file's constants; they are left unquoted so that a missing column is reported as such
  // (SQLite would read an unknown double-quoted name as a text literal).
  std::string sql() const {
    std::string s = "SELECT ";
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      if (i > 0) s += ", ";
      s += columns_[i].name;
    }
    s += " FROM ";
    s += table_;
    return s;
  }

  const std::vector<Column<T>>& columns() const { return columns_; }
  const char* table() const { return table_; }

 private:
  Layout& add(Column<T> c) {
    columns_.push_back(c);
    return *this;
  }
  const char* table_;
  std::vector<Column<T>> columns_;
};

// Missing or undecodable geometry leaves the record's zero geometry and SrsID 0.
template <typename T>
void decode_geometry(Bytes blob, T& rec) {
  if (blob.empty()) return;
  if constexpr (std::is_same_v<decltype(rec.Geometry), Point>) {
    if (auto d = DecodeGPBPoint(blob); d.ok()) {
      rec.Geometry = d->point;
      rec.SrsID = d->srs_id;
      rec.HasGeometry = true;
    }
  } else {
    if (auto d = DecodeGPBMultiPolygon(blob); d.ok()) {
      rec.Geometry = std::move(d->multipolygon);
      rec.SrsID = d->srs_id;
    }
  }
}

template <typename T>
Status convert(const Row& row, int i, const Column<T>& c, T& rec) {
  switch (c.kind) {
    case Kind::Identifier: {
      DV_ASSIGN(rec.*c.id, row.identifier(i, c.name));
      break;
    }
    case Kind::Geometry:
      decode_geometry(row.blob(i), rec);
      break;
    case Kind::Text:
      rec.*c.text = row.text(i);
      break;
    case Kind::OptionalInteger: {
      DV_ASSIGN(rec.*c.integer, row.optionalInteger(i, c.name));
      break;
    }
    case Kind::OptionalReal: {
      DV_ASSIGN(rec.*c.real, row.optionalReal(i, c.name));
      break;
    }
    case Kind::Flag: {
      DV_ASSIGN(rec.*c.flag, row.flag(i, c.name));
      break;
    }
    case Kind::Time:
      rec.*c.time = row.timestamp(i);
      break;
    case Kind::Date:
      rec.*c.time = row.date(i);
      break;
  }
  return {};
}

template <typename T>
Status read_rows(sqlite3* db, const Context& ctx, const Layout<T>& layout, const std::string& sql,
                 std::vector<T>& out) {
  const auto& columns = layout.columns();
  return forEachRow(db, ctx, sql, [&](const Row& row) -> Status {
    T rec;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      DV_TRY(convert(row, static_cast<int>(i), columns[i], rec));
    }
    out.push_back(std::move(rec));
    return {};
  });
}

// A layer of this many rows or more is read in parts side by side.
constexpr std::int64_t kPartRows = 20000;

// The rows of a large layer in row-id ranges, each on a handle of its own, joined in row-id
// order: the order a plain scan of the table gives. Empty when the layer is small or its row
// ids cannot be read (a view, a table without them): it is then read in one go.
template <typename T>
std::optional<Result<std::vector<T>>> read_in_parts(sqlite3* db, const std::string& path,
                                                    const Context& ctx, const Layout<T>& layout) {
  struct Span {
    std::int64_t count = 0, first = 0, last = 0;
  } span;
  const std::string sql =
      std::string("SELECT count(*), min(rowid), max(rowid) FROM ") + layout.table();
  auto read_span = [&](const Row& row) -> Status {
    DV_ASSIGN(span.count, row.identifier(0, "count"));
    DV_ASSIGN(span.first, row.identifier(1, "min"));
    DV_ASSIGN(span.last, row.identifier(2, "max"));
    return {};
  };
  if (!forEachRow(db, ctx, sql, read_span).ok() || span.count < kPartRows ||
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
    const std::string sql = layout.sql() + " WHERE rowid BETWEEN " + std::to_string(from) +
                            " AND " + std::to_string(to);
    auto handle = openReadOnly(path);
    if (!handle.ok()) {
      results[p] = std::move(handle).error();
      return;
    }
    results[p] = read_rows(*handle, ctx, layout, sql, chunks[p]);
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

template <typename T>
Result<std::vector<T>> read_layer(sqlite3* db, const std::string& path, const Context& ctx,
                                  const Layout<T>& layout) {
  if (auto parts = read_in_parts(db, path, ctx, layout)) return std::move(*parts);
  std::vector<T> out;
  DV_TRY(read_rows(db, ctx, layout, layout.sql(), out));
  return out;
}

// The administrative units: the shared columns, the layer's code columns, the rest.
template <typename T>
Layout<T> admin_layout(const char* table,
                       std::initializer_list<std::pair<const char*, std::string T::*>> codes) {
  Layout<T> l(table);
  l.id("id", &T::ID)
      .geometry("geometri")
      .text("objektidentitet", &T::ObjektIdentitet)
      .integer("objektversion", &T::ObjektVersion)
      .time("versiongiltigfran", &T::VersionGiltigFran)
      .time("versiongiltigtill", &T::VersionGiltigTill)
      .text("objekttyp", &T::Objekttyp)
      .text("enhetstyp", &T::Enhetstyp)
      .text("gransstatus", &T::Gransstatus);
  for (const auto& [name, member] : codes) l.text(name, member);
  l.text("hogstaforvaltningsniva", &T::HogstaForvaltningsniva)
      .text("beslutatnamn", &T::BeslutatNamn)
      .text("namnkortform", &T::NamnKortform)
      .integer("landareal_varde", &T::Landareal)
      .integer("vattenareal_varde", &T::Vattenareal)
      .integer("totalareal_varde", &T::Totalareal)
      .date("referensdatumfran", &T::ReferensdatumFran)
      .date("referensdatumtill", &T::ReferensdatumTill);
  return l;
}

}  // namespace

Result<std::vector<Address>> Reader::QueryAddresses(const Context& ctx) const {
  using A = Address;
  static const auto layout =
      Layout<A>("belagenhetsadress")
          .id("fid", &A::FID)
          .geometry("adressplatspunkt")
          .text("belagenhetsadress_objektidentitet", &A::ObjektIdentitet)
          .time("versiongiltigfran", &A::VersionGiltigFran)
          .text("adressplatsnummer", &A::Adressplatsnummer)
          .text("statusforbelagenhetsadress", &A::StatusForBelagenhetsadress)
          .text("bokstavstillagg", &A::Bokstavstillagg)
          .text("lagestillagg", &A::Lagestillagg)
          .integer("lagestillaggsnummer", &A::Lagestillaggsnummer)
          .text("adressplatstyp", &A::Adressplatstyp)
          .text("insamlingslage", &A::Insamlingslage)
          .flag("avvikerfranstandarden", &A::AvvikerFranStandarden)
          .text("avvikandeadressplatsbeteckning", &A::AvvikandeAdressplatsbeteckning)
          .integer("postnummer", &A::Postnummer)
          .text("postort", &A::Postort)
          .text("popularnamn", &A::Popularnamn)
          .text("anlaggningstyp", &A::Anlaggningstyp)
          .text("anlaggningstext", &A::Anlaggningstext)
          .text("distriktskod", &A::Distriktskod)
          .text("distriktsnamn", &A::Distriktsnamn)
          .text("lanskod", &A::Lanskod)
          .text("kommunkod", &A::Kommunkod)
          .text("kommunnamn", &A::Kommunnamn)
          .text("kommundel_faststalltnamn", &A::KommundelFaststalltNamn)
          .text("adressomrade_faststalltnamn", &A::AdressomradeFaststalltNamn)
          .text("adressomradestyp", &A::Adressomradestyp)
          .text("gardsadressomrade_faststalltnamn", &A::GardsadressomradeFaststalltNamn)
          .text("registerenhetsreferens_objektidentitet",
                &A::RegisterenhetsreferensObjektIdentitet);
  return read_layer(db_, filePath_, ctx, layout);
}

Result<std::vector<Building>> Reader::QueryBuildings(const Context& ctx) const {
  using B = Building;
  static const auto layout = Layout<B>("byggnad")
                                 .id("fid", &B::FID)
                                 .geometry("geometri")
                                 .text("objektidentitet", &B::ObjektIdentitet)
                                 .time("versiongiltigfran", &B::VersionGiltigFran)
                                 .real("lagesosakerhetplan", &B::LagesosakerhetPlan)
                                 .real("lagesosakerhethojd", &B::LagesosakerhetHojd)
                                 .text("ursprunglig_organisation", &B::UrsprungligOrganisation)
                                 .integer("objektversion", &B::Objektversion)
                                 .integer("objekttypnr", &B::Objekttypnr)
                                 .text("objekttyp", &B::Objekttyp)
                                 .text("insamlingslage", &B::Insamlingslage)
                                 .text("byggnadsnamn1", &B::Byggnadsnamn1)
                                 .text("byggnadsnamn2", &B::Byggnadsnamn2)
                                 .text("byggnadsnamn3", &B::Byggnadsnamn3)
                                 .integer("husnummer", &B::Husnummer)
                                 .text("huvudbyggnad", &B::Huvudbyggnad)
                                 .text("andamal1", &B::Andamal1)
                                 .text("andamal2", &B::Andamal2)
                                 .text("andamal3", &B::Andamal3)
                                 .text("andamal4", &B::Andamal4)
                                 .text("andamal5", &B::Andamal5);
  return read_layer(db_, filePath_, ctx, layout);
}

Result<std::vector<Property>> Reader::QueryProperties(const Context& ctx) const {
  using P = Property;
  static const auto layout = Layout<P>("registerenhetsomradesyta")
                                 .id("fid", &P::FID)
                                 .geometry("geom")
                                 .text("objektidentitet", &P::ObjektIdentitet)
                                 .text("registerenhetsreferens", &P::Registerenhetsreferens)
                                 .text("objekttyp", &P::Objekttyp)
                                 .time("senastandrad", &P::SenastAndrad)
                                 .text("lanskod", &P::Lanskod)
                                 .text("kommunkod", &P::Kommunkod)
                                 .text("kommunnamn", &P::Kommunnamn)
                                 .text("trakt", &P::Trakt)
                                 .text("block", &P::Block)
                                 .integer("enhet", &P::Enhet)
                                 .integer("omradesnummer", &P::Omradesnummer)
                                 .text("samjelittera", &P::Samfallighetslittera)
                                 .flag("osakertlage", &P::OsakertLage)
                                 .text("etikett", &P::Etikett);
  return read_layer(db_, filePath_, ctx, layout);
}

Result<std::vector<PlaceName>> Reader::QueryPlaceNames(const Context& ctx) const {
  using N = PlaceName;
  static const auto layout = Layout<N>("ortnamn")
                                 .id("fid", &N::FID)
                                 .geometry("geom")
                                 .text("ortnamn", &N::Ortnamn)
                                 .text("kvartsruta", &N::Kvartsruta)
                                 .integer("nkoordinat", &N::Nkoordinat)
                                 .integer("ekoordinat", &N::Ekoordinat)
                                 .text("lanskod", &N::Lanskod)
                                 .text("kommunkod", &N::Kommunkod)
                                 .text("detaljtyp", &N::Detaljtyp)
                                 .text("sprak", &N::Sprak)
                                 .real("lopnummer", &N::Lopnummer)
                                 .text("sockenstadkod", &N::Sockenstadkod)
                                 .text("sockenstadnamn", &N::Sockenstadnamn);
  return read_layer(db_, filePath_, ctx, layout);
}

Result<std::vector<Municipality>> Reader::QueryMunicipalities(const Context& ctx) const {
  using M = Municipality;
  static const auto layout = admin_layout<M>(
      "kommun",
      {{"lanskod", &M::Lanskod}, {"kommunkod", &M::Kommunkod}, {"landskod", &M::Landskod}});
  return read_layer(db_, filePath_, ctx, layout);
}

Result<std::vector<County>> Reader::QueryCounties(const Context& ctx) const {
  using C = County;
  static const auto layout = admin_layout<C>(
      "lan",
      {{"lanskod", &C::Lanskod}, {"lansbokstav", &C::Lansbokstav}, {"landskod", &C::Landskod}});
  return read_layer(db_, filePath_, ctx, layout);
}

Result<std::vector<Country>> Reader::QueryCountries(const Context& ctx) const {
  using C = Country;
  static const auto layout = admin_layout<C>(
      "rike",
      {{"landskod", &C::Landskod}, {"nationellidentifieringskod", &C::NationellIdentifieringskod}});
  return read_layer(db_, filePath_, ctx, layout);
}

}  // namespace dv::lantmateriet::gpkg
