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

enum class Kind { kIdentifier, kGeometry, kText, kOptionalInteger, kOptionalReal, kFlag, kTime, kDate };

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

  Layout& Id(const char* n, std::int64_t T::*m) { return Add({n, Kind::kIdentifier, m}); }
  Layout& Geometry(const char* n) { return Add({n, Kind::kGeometry}); }
  Layout& Text(const char* n, std::string T::*m) {
    Column<T> c{n, Kind::kText};
    c.text = m;
    return Add(c);
  }
  Layout& Integer(const char* n, OptInt T::*m) {
    Column<T> c{n, Kind::kOptionalInteger};
    c.integer = m;
    return Add(c);
  }
  Layout& Real(const char* n, OptReal T::*m) {
    Column<T> c{n, Kind::kOptionalReal};
    c.real = m;
    return Add(c);
  }
  Layout& Flag(const char* n, bool T::*m) {
    Column<T> c{n, Kind::kFlag};
    c.flag = m;
    return Add(c);
  }
  Layout& Time(const char* n, Timestamp T::*m) {
    Column<T> c{n, Kind::kTime};
    c.time = m;
    return Add(c);
  }
  Layout& Date(const char* n, Timestamp T::*m) {
    Column<T> c{n, Kind::kDate};
    c.time = m;
    return Add(c);
  }

  // "SELECT <columns> FROM <table>": no filter, no order, no parameters. The names are this
  // file's constants; they are left unquoted so that a missing column is reported as such
  // (SQLite would read an unknown double-quoted name as a text literal).
  std::string Sql() const {
    std::string s = "SELECT ";
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      if (i > 0) s += ", ";
      s += columns_[i].name;
    }
    s += " FROM ";
    s += table_;
    return s;
  }

  const std::vector<Column<T>>& Columns() const { return columns_; }
  const char* Table() const { return table_; }

 private:
  Layout& Add(Column<T> c) {
    columns_.push_back(c);
    return *this;
  }
  const char* table_;
  std::vector<Column<T>> columns_;
};

// Missing or undecodable geometry leaves the record's zero geometry and srs_id 0.
template <typename T>
void DecodeGeometry(Bytes blob, T& rec) {
  if (blob.empty()) return;
  if constexpr (std::is_same_v<decltype(rec.geometry), Point>) {
    if (auto d = DecodeGPBPoint(blob); d.ok()) {
      rec.geometry = d->point;
      rec.srs_id = d->srs_id;
      rec.has_geometry = true;
    }
  } else {
    if (auto d = DecodeGPBMultiPolygon(blob); d.ok()) {
      rec.geometry = std::move(d->multipolygon);
      rec.srs_id = d->srs_id;
    }
  }
}

template <typename T>
Status Convert(const Row& row, int i, const Column<T>& c, T& rec) {
  switch (c.kind) {
    case Kind::kIdentifier: {
      DV_ASSIGN(rec.*c.id, row.Identifier(i, c.name));
      break;
    }
    case Kind::kGeometry:
      DecodeGeometry(row.Blob(i), rec);
      break;
    case Kind::kText:
      rec.*c.text = row.Text(i);
      break;
    case Kind::kOptionalInteger: {
      DV_ASSIGN(rec.*c.integer, row.OptionalInteger(i, c.name));
      break;
    }
    case Kind::kOptionalReal: {
      DV_ASSIGN(rec.*c.real, row.OptionalReal(i, c.name));
      break;
    }
    case Kind::kFlag: {
      DV_ASSIGN(rec.*c.flag, row.Flag(i, c.name));
      break;
    }
    case Kind::kTime:
      rec.*c.time = row.Timestamp(i);
      break;
    case Kind::kDate:
      rec.*c.time = row.Date(i);
      break;
  }
  return {};
}

template <typename T>
Status ReadRows(sqlite3* db, const Context& ctx, const Layout<T>& layout, const std::string& sql,
                 std::vector<T>& out) {
  const auto& columns = layout.Columns();
  return ForEachRow(db, ctx, sql, [&](const Row& row) -> Status {
    T rec;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      DV_TRY(Convert(row, static_cast<int>(i), columns[i], rec));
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
std::optional<Result<std::vector<T>>> ReadInParts(sqlite3* db, const std::string& path,
                                                    const Context& ctx, const Layout<T>& layout) {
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

template <typename T>
Result<std::vector<T>> ReadLayer(sqlite3* db, const std::string& path, const Context& ctx,
                                  const Layout<T>& layout) {
  if (auto parts = ReadInParts(db, path, ctx, layout)) return std::move(*parts);
  std::vector<T> out;
  DV_TRY(ReadRows(db, ctx, layout, layout.Sql(), out));
  return out;
}

// The administrative units: the shared columns, the layer's code columns, the rest.
template <typename T>
Layout<T> AdminLayout(const char* table,
                       std::initializer_list<std::pair<const char*, std::string T::*>> codes) {
  Layout<T> l(table);
  l.Id("id", &T::id)
      .Geometry("geometri")
      .Text("objektidentitet", &T::objekt_identitet)
      .Integer("objektversion", &T::objekt_version)
      .Time("versiongiltigfran", &T::version_giltig_fran)
      .Time("versiongiltigtill", &T::version_giltig_till)
      .Text("objekttyp", &T::objekttyp)
      .Text("enhetstyp", &T::enhetstyp)
      .Text("gransstatus", &T::gransstatus);
  for (const auto& [name, member] : codes) l.Text(name, member);
  l.Text("hogstaforvaltningsniva", &T::hogsta_forvaltningsniva)
      .Text("beslutatnamn", &T::beslutat_namn)
      .Text("namnkortform", &T::namn_kortform)
      .Integer("landareal_varde", &T::landareal)
      .Integer("vattenareal_varde", &T::vattenareal)
      .Integer("totalareal_varde", &T::totalareal)
      .Date("referensdatumfran", &T::referensdatum_fran)
      .Date("referensdatumtill", &T::referensdatum_till);
  return l;
}

}  // namespace

Result<std::vector<Address>> Reader::QueryAddresses(const Context& ctx) const {
  using A = Address;
  static const auto kLayout =
      Layout<A>(kAddressLayer)
          .Id("fid", &A::fid)
          .Geometry("adressplatspunkt")
          .Text("belagenhetsadress_objektidentitet", &A::objekt_identitet)
          .Time("versiongiltigfran", &A::version_giltig_fran)
          .Text("adressplatsnummer", &A::adressplatsnummer)
          .Text("statusforbelagenhetsadress", &A::status_for_belagenhetsadress)
          .Text("bokstavstillagg", &A::bokstavstillagg)
          .Text("lagestillagg", &A::lagestillagg)
          .Integer("lagestillaggsnummer", &A::lagestillaggsnummer)
          .Text("adressplatstyp", &A::adressplatstyp)
          .Text("insamlingslage", &A::insamlingslage)
          .Flag("avvikerfranstandarden", &A::avviker_fran_standarden)
          .Text("avvikandeadressplatsbeteckning", &A::avvikande_adressplatsbeteckning)
          .Integer("postnummer", &A::postnummer)
          .Text("postort", &A::postort)
          .Text("popularnamn", &A::popularnamn)
          .Text("anlaggningstyp", &A::anlaggningstyp)
          .Text("anlaggningstext", &A::anlaggningstext)
          .Text("distriktskod", &A::distriktskod)
          .Text("distriktsnamn", &A::distriktsnamn)
          .Text("lanskod", &A::lanskod)
          .Text("kommunkod", &A::kommunkod)
          .Text("kommunnamn", &A::kommunnamn)
          .Text("kommundel_faststalltnamn", &A::kommundel_faststallt_namn)
          .Text("adressomrade_faststalltnamn", &A::adressomrade_faststallt_namn)
          .Text("adressomradestyp", &A::adressomradestyp)
          .Text("gardsadressomrade_faststalltnamn", &A::gardsadressomrade_faststallt_namn)
          .Text("registerenhetsreferens_objektidentitet",
                &A::registerenhetsreferens_objekt_identitet);
  return ReadLayer(db_, file_path_, ctx, kLayout);
}

Result<std::vector<Building>> Reader::QueryBuildings(const Context& ctx) const {
  using B = Building;
  static const auto kLayout = Layout<B>(kBuildingLayer)
                                 .Id("fid", &B::fid)
                                 .Geometry("geometri")
                                 .Text("objektidentitet", &B::objekt_identitet)
                                 .Time("versiongiltigfran", &B::version_giltig_fran)
                                 .Real("lagesosakerhetplan", &B::lagesosakerhet_plan)
                                 .Real("lagesosakerhethojd", &B::lagesosakerhet_hojd)
                                 .Text("ursprunglig_organisation", &B::ursprunglig_organisation)
                                 .Integer("objektversion", &B::objektversion)
                                 .Integer("objekttypnr", &B::objekttypnr)
                                 .Text("objekttyp", &B::objekttyp)
                                 .Text("insamlingslage", &B::insamlingslage)
                                 .Text("byggnadsnamn1", &B::byggnadsnamn1)
                                 .Text("byggnadsnamn2", &B::byggnadsnamn2)
                                 .Text("byggnadsnamn3", &B::byggnadsnamn3)
                                 .Integer("husnummer", &B::husnummer)
                                 .Text("huvudbyggnad", &B::huvudbyggnad)
                                 .Text("andamal1", &B::andamal1)
                                 .Text("andamal2", &B::andamal2)
                                 .Text("andamal3", &B::andamal3)
                                 .Text("andamal4", &B::andamal4)
                                 .Text("andamal5", &B::andamal5);
  return ReadLayer(db_, file_path_, ctx, kLayout);
}

Result<std::vector<Property>> Reader::QueryProperties(const Context& ctx) const {
  using P = Property;
  static const auto kLayout = Layout<P>(kPropertyLayer)
                                 .Id("fid", &P::fid)
                                 .Geometry("geom")
                                 .Text("objektidentitet", &P::objekt_identitet)
                                 .Text("registerenhetsreferens", &P::registerenhetsreferens)
                                 .Text("objekttyp", &P::objekttyp)
                                 .Time("senastandrad", &P::senast_andrad)
                                 .Text("lanskod", &P::lanskod)
                                 .Text("kommunkod", &P::kommunkod)
                                 .Text("kommunnamn", &P::kommunnamn)
                                 .Text("trakt", &P::trakt)
                                 .Text("block", &P::block)
                                 .Integer("enhet", &P::enhet)
                                 .Integer("omradesnummer", &P::omradesnummer)
                                 .Text("samjelittera", &P::samfallighetslittera)
                                 .Flag("osakertlage", &P::osakert_lage)
                                 .Text("etikett", &P::etikett);
  return ReadLayer(db_, file_path_, ctx, kLayout);
}

Result<std::vector<PlaceName>> Reader::QueryPlaceNames(const Context& ctx) const {
  using N = PlaceName;
  static const auto kLayout = Layout<N>(kPlaceNameLayer)
                                 .Id("fid", &N::fid)
                                 .Geometry("geom")
                                 .Text("ortnamn", &N::ortnamn)
                                 .Text("kvartsruta", &N::kvartsruta)
                                 .Integer("nkoordinat", &N::nkoordinat)
                                 .Integer("ekoordinat", &N::ekoordinat)
                                 .Text("lanskod", &N::lanskod)
                                 .Text("kommunkod", &N::kommunkod)
                                 .Text("detaljtyp", &N::detaljtyp)
                                 .Text("sprak", &N::sprak)
                                 .Real("lopnummer", &N::lopnummer)
                                 .Text("sockenstadkod", &N::sockenstadkod)
                                 .Text("sockenstadnamn", &N::sockenstadnamn);
  return ReadLayer(db_, file_path_, ctx, kLayout);
}

Result<std::vector<Municipality>> Reader::QueryMunicipalities(const Context& ctx) const {
  using M = Municipality;
  static const auto kLayout = AdminLayout<M>(
      kMunicipalityLayer,
      {{"lanskod", &M::lanskod}, {"kommunkod", &M::kommunkod}, {"landskod", &M::landskod}});
  return ReadLayer(db_, file_path_, ctx, kLayout);
}

Result<std::vector<County>> Reader::QueryCounties(const Context& ctx) const {
  using C = County;
  static const auto kLayout = AdminLayout<C>(
      kCountyLayer,
      {{"lanskod", &C::lanskod}, {"lansbokstav", &C::lansbokstav}, {"landskod", &C::landskod}});
  return ReadLayer(db_, file_path_, ctx, kLayout);
}

Result<std::vector<Country>> Reader::QueryCountries(const Context& ctx) const {
  using C = Country;
  static const auto kLayout = AdminLayout<C>(
      kCountryLayer,
      {{"landskod", &C::landskod}, {"nationellidentifieringskod", &C::nationell_identifieringskod}});
  return ReadLayer(db_, file_path_, ctx, kLayout);
}

}  // namespace dv::lantmateriet::gpkg
