#include "lantmateriet/gpkg/reader.h"

#include <sqlite3.h>

#include "common/text.h"
#include "lantmateriet/gpkg/rows.h"

#include <utility>

namespace dv::lantmateriet::gpkg {
namespace {

Error NotAGeopackage() { return MakeError(kNotAGeoPackage, ErrorKind::kValidation); }

// The file name SQLite opens. Debian's SQLite reads names beginning with "file:" as URIs
// (which may carry options such as mode=rwc) and gives ":memory:" and "" special meanings;
// "./" in front of a relative path names the same file and none of those.
std::string SqliteFileName(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  return "./" + path;
}

// The file comes from outside: nothing stored in it may run with more than plain reading.
void Harden(sqlite3* db) {
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
}

// Whether the open file holds a table gpkg_contents; false when it cannot be read at all.
bool HasContentsTable(sqlite3* db) {
  static const char* const kCheck =
      "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name='gpkg_contents'";
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, kCheck, -1, &st, nullptr) != SQLITE_OK) {
    sqlite3_finalize(st);
    return false;
  }
  const bool found = sqlite3_step(st) == SQLITE_ROW && sqlite3_column_int64(st, 0) > 0;
  sqlite3_finalize(st);
  return found;
}

}  // namespace

Result<sqlite3*> OpenReadOnly(const std::string& path) {
  // SQLite's memory statistics take one process-wide lock around every allocation, which
  // the side-by-side parts of a layer read would queue on; this program reads none of them.
  // Only possible before SQLite's first use (afterwards the call fails and changes nothing).
  static const bool kNoMemoryStatistics = [] {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return true;
  }();
  (void)kNoMemoryStatistics;
  // A name with a zero byte would silently open the file named by its first part.
  if (path.find('\0') != std::string::npos) return NotAGeopackage();
  sqlite3* db = nullptr;
  // A handle is used by one thread at a time (the reader's callers, one part of a layer read):
  // without SQLite's lock around every call on it.
  const int rc = sqlite3_open_v2(SqliteFileName(path).c_str(), &db,
                                 SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  if (db == nullptr) return Errorf("opening geopackage: {}", sqlite3_errstr(rc));
  if (rc != SQLITE_OK) {
    sqlite3_close(db);
    return NotAGeopackage();
  }
  Harden(db);
  return db;
}

Result<Reader> Reader::Open(const std::string& path) {
  DV_ASSIGN(auto db, OpenReadOnly(path));
  if (!HasContentsTable(db)) {
    sqlite3_close(db);
    return NotAGeopackage();
  }
  return Reader(db, path);
}

Status Reader::CheckLayer(std::string_view table) const {
  if (db_ == nullptr) return MakeError("geopackage is closed");
  bool listed = false;
  {
    sqlite3_stmt* st = nullptr;
    static const char* const kListed = "SELECT 1 FROM gpkg_contents WHERE table_name = ?1";
    if (sqlite3_prepare_v2(db_, kListed, -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_bind_text(st, 1, table.data(), static_cast<int>(table.size()), SQLITE_TRANSIENT) ==
            SQLITE_OK) {
      listed = sqlite3_step(st) == SQLITE_ROW;
    }
    sqlite3_finalize(st);
  }
  if (!listed) return Errorf(ErrorKind::kNotFound, "layer {} not found", common::Quote(table));
  // The name is quoted as an identifier; it is one of this room's constants anyway.
  std::string quoted = "\"";
  for (char c : table) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  quoted += '"';
  return ForEachRow(db_, Context(), "SELECT 1 FROM " + quoted + " LIMIT 1",
                    [](const Row&) -> Status { return {}; });
}

Reader::Reader(Reader&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), file_path_(std::move(other.file_path_)) {}

Reader& Reader::operator=(Reader&& other) noexcept {
  if (this != &other) {
    (void)Close();
    db_ = std::exchange(other.db_, nullptr);
    file_path_ = std::move(other.file_path_);
  }
  return *this;
}

Reader::~Reader() { (void)Close(); }

Status Reader::Close() {
  if (db_ == nullptr) return {};
  sqlite3* db = std::exchange(db_, nullptr);
  if (sqlite3_close(db) != SQLITE_OK) {
    Error e = MakeError(sqlite3_errmsg(db));
    sqlite3_close_v2(db);  // let SQLite finish closing once nothing uses the handle
    return e;
  }
  return {};
}

}  // namespace dv::lantmateriet::gpkg
