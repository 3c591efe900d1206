/*
 * Writes GeoPackage files through SQLite. One part builds geometry bytes: WkbBuilder emits numbers
 * in a chosen byte order, the Wkb functions assemble shapes from it, and Gpb puts the GeoPackage
 * header in front. The other part, GpkgFile, creates the database, its tables and rows. The usual
 * order is to construct the file, call AddTable with one of the column lists, Insert rows made by
 * RowOf from that same list, and Close. Insert matches values to columns by position only, so
 * table and row must come from the same list.
 */
#include "support/gpkg_writer.h"

#include <sqlite3.h>

#include <bit>
#include <stdexcept>

namespace dv::testsupport {

// Affects only the numbers written afterwards and emits no byte-order mark; callers write that
// themselves with Byte.
WkbBuilder& WkbBuilder::Order(bool little_endian) {
  le_ = little_endian;
  return *this;
}

WkbBuilder& WkbBuilder::Byte(std::uint8_t b) {
  out_.push_back(b);
  return *this;
}

WkbBuilder& WkbBuilder::U32(std::uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    // For 0x01020304 the little-endian shifts 0, 8, 16, 24 give 04 03 02 01; the big-endian ones
    // run the other way and give 01 02 03 04.
    const int shift = le_ ? 8 * i : 8 * (3 - i);
    out_.push_back(static_cast<std::uint8_t>(v >> shift));
  }
  return *this;
}

WkbBuilder& WkbBuilder::F64(double d) {
  // Working on the bit pattern by shifts makes the output independent of the host's byte order:
  // 1.0 is 0x3FF0000000000000, so big-endian output starts 3F F0.
  const auto v = std::bit_cast<std::uint64_t>(d);
  for (int i = 0; i < 8; ++i) {
    const int shift = le_ ? 8 * i : 8 * (7 - i);
    out_.push_back(static_cast<std::uint8_t>(v >> shift));
  }
  return *this;
}

WkbBuilder& WkbBuilder::Raw(const ByteVec& bytes) {
  // Copied untouched, whatever order is set, so a part built in another byte order keeps it.
  out_.insert(out_.end(), bytes.begin(), bytes.end());
  return *this;
}

ByteVec WkbPoint(double x, double y, bool little_endian) {
  WkbBuilder w(little_endian);
  // The order mark (1 for little-endian), geometry type 1 and two doubles: 21 bytes in all.
  w.Byte(little_endian ? 1 : 0).U32(1).F64(x).F64(y);
  return w.Bytes();
}

namespace {
void PolygonBody(WkbBuilder& w, const PolygonXY& rings) {
  // The ring count comes first, then each ring's point count and points. Rings are written as
  // given: a caller who wants a closed ring must repeat its first point.
  w.U32(static_cast<std::uint32_t>(rings.size()));
  for (const auto& ring : rings) {
    w.U32(static_cast<std::uint32_t>(ring.size()));
    for (const auto& [x, y] : ring) w.F64(x).F64(y);
  }
}
}  // namespace

ByteVec WkbPolygon(const PolygonXY& rings, bool little_endian) {
  WkbBuilder w(little_endian);
  w.Byte(little_endian ? 1 : 0).U32(3);
  PolygonBody(w, rings);
  return w.Bytes();
}

ByteVec WkbMultipolygon(const std::vector<PolygonXY>& polygons, bool little_endian,
                         const std::vector<bool>& orders) {
  WkbBuilder w(little_endian);
  // Type 6 is followed by the number of polygons; each is then a complete WKB polygon with its own
  // order mark and type, which is what allows mixed byte orders.
  w.Byte(little_endian ? 1 : 0).U32(6).U32(static_cast<std::uint32_t>(polygons.size()));
  for (std::size_t i = 0; i < polygons.size(); ++i) {
    // Polygons beyond the end of `orders` use the outer order: with orders {true} in a big-endian
    // multipolygon of two, the first is little-endian and the second big-endian.
    const bool le = i < orders.size() ? orders[i] : little_endian;
    w.Raw(WkbPolygon(polygons[i], le));
  }
  return w.Bytes();
}

ByteVec Gpb(const ByteVec& wkb, std::int32_t srs_id, int envelope_code, bool header_little_endian) {
  // Envelope bytes by code: none, then four, six, six or eight doubles. Codes 5 to 7, which
  // GeoPackage does not define, add no bytes but still appear in the flags, so a test can produce
  // such a header.
  static const int kEnvelope[8] = {0, 32, 48, 48, 64, 0, 0, 0};
  WkbBuilder w(header_little_endian);
  // The envelope code sits in bits 1 to 3 and the header's byte order in bit 0: code 1,
  // little-endian, gives 0x03.
  const auto flags =
      static_cast<std::uint8_t>((envelope_code & 0x07) << 1 | (header_little_endian ? 1 : 0));
  w.Byte('G').Byte('P').Byte(0).Byte(flags).U32(static_cast<std::uint32_t>(srs_id));
  // The envelope is filler, not the geometry's bounds; a reader has to skip it by its length to
  // find the WKB.
  for (int i = 0; i < kEnvelope[envelope_code & 0x07]; ++i) w.Byte(0xEE);
  w.Raw(wkb);
  return w.Bytes();
}

namespace {

sqlite3* Handle(void* p) { return static_cast<sqlite3*>(p); }

void Run(sqlite3* db, const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    // The message belongs to SQLite, so it is copied before being freed.
    std::string msg = err ? err : "unknown";
    sqlite3_free(err);
    throw std::runtime_error("sqlite: " + msg + " in: " + sql);
  }
}

}  // namespace

GpkgFile::GpkgFile(std::filesystem::path path, bool with_metadata)
    : path_(std::move(path)), metadata_(with_metadata) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    // SQLite usually hands out a handle even when opening fails, and it must be closed too.
    sqlite3_close(db);
    throw std::runtime_error("cannot create " + path_.string());
  }
  db_ = db;
  // Without metadata the file stays a plain SQLite database, and AddTable registers nothing.
  if (!metadata_) return;
  Run(db, "PRAGMA application_id = 1196444487");  // "GPKG"
  Run(db,
      "CREATE TABLE gpkg_spatial_ref_sys (srs_name TEXT NOT NULL, srs_id INTEGER PRIMARY KEY,"
      " organization TEXT NOT NULL, organization_coordsys_id INTEGER NOT NULL,"
      " definition TEXT NOT NULL, description TEXT)");
  Run(db,
      "INSERT INTO gpkg_spatial_ref_sys VALUES ('SWEREF99 TM', 3006, 'EPSG', 3006, 'undefined',"
      " NULL)");
  Run(db,
      "CREATE TABLE gpkg_contents (table_name TEXT NOT NULL PRIMARY KEY, data_type TEXT NOT "
      "NULL, identifier TEXT UNIQUE, description TEXT DEFAULT '', last_change DATETIME,"
      " min_x DOUBLE, min_y DOUBLE, max_x DOUBLE, max_y DOUBLE, srs_id INTEGER)");
}

GpkgFile::~GpkgFile() { Close(); }

void GpkgFile::Close() {
  // Clearing the handle makes a second call harmless, such as the destructor's after an explicit
  // Close.
  if (db_ != nullptr) {
    sqlite3_close(Handle(db_));
    db_ = nullptr;
  }
}

void GpkgFile::Exec(const std::string& sql) { Run(Handle(db_), sql); }

void GpkgFile::AddTable(const std::string& table, const std::vector<ColumnDef>& columns,
                         bool first_is_key) {
  // Table and column names go into the SQL unquoted, so they must be plain identifiers.
  std::string sql = "CREATE TABLE " + table + " (";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) sql += ", ";
    sql += columns[i].name + " " + columns[i].type;
    // SQLite accepts AUTOINCREMENT only on an INTEGER primary key, so with first_is_key the first
    // column's type must be INTEGER.
    if (i == 0 && first_is_key) sql += " PRIMARY KEY AUTOINCREMENT";
  }
  sql += ")";
  Run(Handle(db_), sql);
  // gpkg_contents exists only when the constructor wrote the metadata. Its srs_id 3006 refers to
  // the reference system inserted there.
  if (metadata_) {
    Run(Handle(db_),
        "INSERT INTO gpkg_contents (table_name, data_type, identifier, srs_id) "
        "VALUES ('" +
            table + "', 'features', '" + table + "', 3006)");
  }
}

void GpkgFile::Insert(const std::string& table, const std::vector<Value>& row) {
  // No column names are given, so the row needs exactly one value per table column; otherwise
  // preparing the statement fails and throws.
  std::string sql = "INSERT INTO " + table + " VALUES (";
  for (std::size_t i = 0; i < row.size(); ++i) sql += i == 0 ? "?" : ", ?";
  sql += ")";
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(Handle(db_), sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(Handle(db_)));
  }
  for (std::size_t i = 0; i < row.size(); ++i) {
    // SQLite numbers its parameters from 1.
    const int k = static_cast<int>(i) + 1;
    const Value& v = row[i];
    if (std::holds_alternative<std::int64_t>(v)) {
      sqlite3_bind_int64(st, k, std::get<std::int64_t>(v));
    } else if (std::holds_alternative<double>(v)) {
      sqlite3_bind_double(st, k, std::get<double>(v));
    } else if (std::holds_alternative<std::string>(v)) {
      const auto& s = std::get<std::string>(v);
      // SQLITE_TRANSIENT makes SQLite take its own copy, and the explicit length keeps any zero
      // bytes inside the text.
      sqlite3_bind_text(st, k, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    } else if (std::holds_alternative<ByteVec>(v)) {
      const auto& b = std::get<ByteVec>(v);
      // A zero-length blob stays a blob (not NULL): bind it as such.
      sqlite3_bind_blob(st, k, b.empty() ? "" : static_cast<const void*>(b.data()),
                        static_cast<int>(b.size()), SQLITE_TRANSIENT);
    } else {
      sqlite3_bind_null(st, k);
    }
  }
  const int rc = sqlite3_step(st);
  // Finalized before the result is checked, so the statement is released on failure too; an open
  // statement would make sqlite3_close refuse.
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE) {
    throw std::runtime_error(std::string("sqlite insert: ") + sqlite3_errmsg(Handle(db_)));
  }
}

std::vector<ColumnDef> AddressColumns() {
  std::vector<ColumnDef> c = {{"fid", "INTEGER"},
                              {"adressplatspunkt", "POINT"},
                              {"belagenhetsadress_objektidentitet", "TEXT"},
                              {"versiongiltigfran", "DATETIME"},
                              {"adressplatsnummer", "TEXT"},
                              {"statusforbelagenhetsadress", "TEXT"},
                              {"bokstavstillagg", "TEXT"},
                              {"lagestillagg", "TEXT"},
                              {"lagestillaggsnummer", "INTEGER"},
                              {"adressplatstyp", "TEXT"},
                              {"insamlingslage", "TEXT"},
                              {"avvikerfranstandarden", "BOOLEAN"},
                              {"avvikandeadressplatsbeteckning", "TEXT"},
                              {"postnummer", "INTEGER"}};
  // The remaining columns are all TEXT, so their names suffice; their order still fixes the
  // positions in a row.
  for (const char* n :
       {"postort", "popularnamn", "anlaggningstyp", "anlaggningstext", "distriktskod",
        "distriktsnamn", "lanskod", "kommunkod", "kommunnamn", "kommundel_faststalltnamn",
        "adressomrade_faststalltnamn", "adressomradestyp", "gardsadressomrade_faststalltnamn",
        "registerenhetsreferens_objektidentitet"}) {
    c.push_back({n, "TEXT"});
  }
  return c;
}

// The geometry column is "geometri" here but "geom" in the property and place-name lists, so cells
// given to RowOf must use the right one.
std::vector<ColumnDef> BuildingColumns() {
  return {{"fid", "INTEGER"},
          {"geometri", "MULTIPOLYGON"},
          {"objektidentitet", "TEXT"},
          {"versiongiltigfran", "DATETIME"},
          {"lagesosakerhetplan", "REAL"},
          {"lagesosakerhethojd", "REAL"},
          {"ursprunglig_organisation", "TEXT"},
          {"objektversion", "INTEGER"},
          {"objekttypnr", "INTEGER"},
          {"objekttyp", "TEXT"},
          {"insamlingslage", "TEXT"},
          {"byggnadsnamn1", "TEXT"},
          {"byggnadsnamn2", "TEXT"},
          {"byggnadsnamn3", "TEXT"},
          {"husnummer", "INTEGER"},
          {"huvudbyggnad", "TEXT"},
          {"andamal1", "TEXT"},
          {"andamal2", "TEXT"},
          {"andamal3", "TEXT"},
          {"andamal4", "TEXT"},
          {"andamal5", "TEXT"}};
}

std::vector<ColumnDef> PropertyColumns() {
  return {{"fid", "INTEGER"},
          {"geom", "MULTIPOLYGON"},
          {"objektidentitet", "TEXT"},
          {"registerenhetsreferens", "TEXT"},
          {"objekttyp", "TEXT"},
          {"senastandrad", "DATETIME"},
          {"lanskod", "TEXT"},
          {"kommunkod", "TEXT"},
          {"kommunnamn", "TEXT"},
          {"trakt", "TEXT"},
          {"block", "TEXT"},
          {"enhet", "INTEGER"},
          {"omradesnummer", "INTEGER"},
          {"samjelittera", "TEXT"},
          {"osakertlage", "BOOLEAN"},
          {"etikett", "TEXT"}};
}

// The position appears twice, as a POINT and as integer coordinates; nothing here keeps the two in
// step.
std::vector<ColumnDef> PlacenameColumns() {
  return {{"fid", "INTEGER"},        {"geom", "POINT"},         {"ortnamn", "TEXT"},
          {"kvartsruta", "TEXT"},    {"nkoordinat", "INTEGER"}, {"ekoordinat", "INTEGER"},
          {"lanskod", "TEXT"},       {"kommunkod", "TEXT"},     {"detaljtyp", "TEXT"},
          {"sprak", "TEXT"},         {"lopnummer", "REAL"},     {"sockenstadkod", "TEXT"},
          {"sockenstadnamn", "TEXT"}};
}

namespace {
// The administrative levels differ only in their code columns, which go between "gransstatus" and
// "hogstaforvaltningsniva". The key column is "id", not "fid". Three codes make 9 + 3 + 8 = 20
// columns.
std::vector<ColumnDef> AdminColumns(std::initializer_list<const char*> codes) {
  std::vector<ColumnDef> c = {{"id", "INTEGER"},
                              {"geometri", "MULTIPOLYGON"},
                              {"objektidentitet", "TEXT"},
                              {"objektversion", "INTEGER"},
                              {"versiongiltigfran", "DATETIME"},
                              {"versiongiltigtill", "DATETIME"},
                              {"objekttyp", "TEXT"},
                              {"enhetstyp", "TEXT"},
                              {"gransstatus", "TEXT"}};
  for (const char* code : codes) c.push_back({code, "TEXT"});
  for (ColumnDef d : std::vector<ColumnDef>{{"hogstaforvaltningsniva", "TEXT"},
                                            {"beslutatnamn", "TEXT"},
                                            {"namnkortform", "TEXT"},
                                            {"landareal_varde", "INTEGER"},
                                            {"vattenareal_varde", "INTEGER"},
                                            {"totalareal_varde", "INTEGER"},
                                            {"referensdatumfran", "DATE"},
                                            {"referensdatumtill", "DATE"}}) {
    c.push_back(d);
  }
  return c;
}
}  // namespace

std::vector<ColumnDef> MunicipalityColumns() {
  return AdminColumns({"lanskod", "kommunkod", "landskod"});
}
std::vector<ColumnDef> CountyColumns() {
  return AdminColumns({"lanskod", "lansbokstav", "landskod"});
}
std::vector<ColumnDef> CountryColumns() {
  return AdminColumns({"landskod", "nationellidentifieringskod"});
}

std::vector<Value> RowOf(const std::vector<ColumnDef>& columns, std::int64_t key,
                          std::initializer_list<std::pair<std::string, Value>> cells) {
  // Cells not named stay NULL, and `columns` must not be empty because the key always goes into
  // position 0. With PropertyColumns, key 7 and a cell for "trakt", the row has 16 values: 7 at
  // index 0, the cell at index 9 and NULL elsewhere. If a name is given twice, the later cell
  // wins.
  std::vector<Value> row(columns.size(), Null{});
  row[0] = key;
  for (const auto& [name, value] : cells) {
    bool found = false;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (columns[i].name == name) {
        row[i] = value;
        found = true;
      }
    }
    // A misspelt column name throws instead of silently leaving a NULL in the row.
    if (!found) throw std::runtime_error("row_of: no column " + name);
  }
  return row;
}

}  // namespace dv::testsupport
