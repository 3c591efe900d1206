/*
 * Reads the place names of one file into records, compares them with the active rows of the same
 * natural key, and hands the differences to the shared keyed-file run. Records with a running
 * number are looked up by that number, the others by name and municipality code, so the lookup and
 * the deletion search are written here and not taken from a single key column. Both derive a
 * stored row's key through one helper, which has to spell keys as the records do. The records must
 * outlive the run, because the fetch and the deletion search refer to them.
 */
#include "importer/lantmateriet/placename.h"

#include <chrono>
#include <string_view>
#include <unordered_set>

#include <fmt/format.h>

#include "common/fsutil/path.h"
#include "entity/lmplacename/lmplacename.h"
#include "entity/lmplacenamechangelog/lmplacenamechangelog.h"
#include "importer/lantmateriet/filename.h"
#include "importer/lantmateriet/keyedfile.h"
#include "importer/lantmateriet/records.h"
#include "importer/lantmateriet/values.h"

namespace dv::importer::lantmateriet {
namespace {

using database::Param;
using database::Params;

constexpr std::string_view kTag = "lantmateriet-placename";
constexpr std::int64_t kProgressEvery = 50000;

// Built on the first call and shared afterwards. The key expression lets the set-based insert
// match new rows to their input: it gives the number's text, or for example "Berga_0180" for a row
// without one. The key columns name what that expression reads, since the insert must return them.
// The null archive goes with a deletion that writes no archive rows.
const TableSql& placeNameTable() {
  static const TableSql t(TableDef{
      .main = &entity::lmplacename::Descriptor,
      .changelog = &entity::lmplacenamechangelog::Descriptor,
      .archive = nullptr,
      .geom = GeomInput::Point,
      .keep = {},
      .keySql = "COALESCE({t}.lopnummer::text, {t}.ortnamn || '_' || COALESCE({t}.kommunkod, ''))",
      .keyColumns = {"lopnummer", "ortnamn", "kommunkod"}});
  return t;
}

struct PlaceNameValues {
  using Record = placeNameRecord;
  // Returned by reference so that the string views gathered from the keys point into the record
  // and not into a temporary.
  static const std::string& key(const placeNameRecord& r) { return r.NaturalKey; }

  // The order is a contract: parameters are bound by position, so the values follow the table's
  // declared fields, then the point, the hash and the source file. That makes 11 fields, two
  // coordinates and two texts, the 15 reserved above the pushes.
  static Params values(const placeNameRecord& r) {
    Params v;
    v.reserve(15);
    v.push_back(nullFloat(r.Lopnummer));
    v.emplace_back(r.Ortnamn);
    v.push_back(nullString(r.Kvartsruta));
    v.push_back(nullInt(r.Nkoordinat));
    v.push_back(nullInt(r.Ekoordinat));
    v.push_back(nullString(r.Lanskod));
    v.push_back(nullString(r.Kommunkod));
    v.push_back(nullString(r.Detaljtyp));
    v.push_back(nullString(r.Sprak));
    v.push_back(nullString(r.Sockenstadkod));
    v.push_back(nullString(r.Sockenstadnamn));
    appendPointAndSource(v, r.HasGeom, r.GeomX, r.GeomY, r.ContentHash, r.SourceFile);
    return v;
  }

  // Extended WKT, which the database reads as a point.
  static Param copyGeometry(const placeNameRecord& r) {
    // A record without a usable point carries zeros as coordinates; stopping here stores NULL and
    // keeps them from becoming a real location.
    if (!r.HasGeom) return std::nullopt;
    std::string out = "SRID=3006;POINT(";
    appendFixed6(out, r.GeomX);
    out += ' ';
    appendFixed6(out, r.GeomY);
    out += ')';
    return out;
  }
};

// The natural key of a stored row, as the records form theirs.
Result<std::string> storedKey(const database::Row& row, int at) {
  // Expects the number, the name and the municipality code in three consecutive columns starting
  // at the given index.
  std::optional<double> lopnummer;
  std::string ortnamn;
  std::optional<std::string> kommunkod;
  DV_TRY(row.scan_column(at, lopnummer));
  DV_TRY(row.scan_column(at + 1, ortnamn));
  DV_TRY(row.scan_column(at + 2, kommunkod));
  // The number wins whenever it is present. Otherwise a NULL municipality code counts as empty, so
  // "Berga" without a code gives "Berga_", the same text a record with an empty code forms.
  if (lopnummer) return formatShortest(*lopnummer);
  return ortnamn + "_" + kommunkod.value_or("");
}

// The active rows of the records' keys: by running number, or by name and municipality code
// for records without one. Among rows of one key the newest wins.
FetchRows fetchPlaceNames(const std::vector<placeNameRecord>& records) {
  // The returned function holds the records by reference, so the vector must stay alive and
  // unmoved until the last fetch is done.
  return [&records](const Context& ctx, Lane& lane,
                    const std::vector<std::size_t>& at) -> Result<ExistingMap> {
    ExistingMap out;
    if (at.empty()) return out;
    std::vector<double> numbers;
    std::vector<std::string> names, codes;
    for (std::size_t i : at) {
      const auto& r = records[i];
      // Names and codes grow together: the query pairs the two arrays by position, so an entry
      // missing from one would shift the pairs after it.
      if (r.Lopnummer) {
        numbers.push_back(*r.Lopnummer);
      } else {
        names.push_back(r.Ortnamn);
        codes.push_back(r.Kommunkod);
      }
    }
    // The halves cannot return the same row, as the first needs a number equal to a given one and
    // the second needs the number to be NULL. The sort by id is what lets the newest row win
    // below.
    static const database::Statement st(
        "SELECT id, content_hash, lopnummer, ortnamn, kommunkod FROM ("
        "SELECT t.* FROM unnest($1::float8[]) AS k(lopnummer) "
        "JOIN lantmateriet.placenames t ON t.lopnummer = k.lopnummer "
        "WHERE t.deleted_at IS NULL "
        "UNION ALL "
        "SELECT t.* FROM unnest($2::text[], $3::text[]) AS k(ortnamn, kommunkod) "
        "JOIN lantmateriet.placenames t ON t.ortnamn = k.ortnamn "
        "AND COALESCE(t.kommunkod, '') = k.kommunkod "
        "WHERE t.lopnummer IS NULL AND t.deleted_at IS NULL) f ORDER BY id");
    DV_ASSIGN(auto rows, lane.db->ex().query(ctx, st, {numbers, names, codes}));
    out.reserve(rows.size());
    for (const auto& row : rows) {
      Existing e;
      DV_TRY(row.scan_column(0, e.id));
      DV_TRY(row.scan_column(1, e.hash));
      DV_ASSIGN(std::string key, storedKey(row, 2));
      // Rows arrive in rising id order and a later one overwrites: with ids 5 and 9 under one key,
      // 9 remains.
      out.insert_or_assign(std::move(key), std::move(e));
    }
    return out;
  };
}

// The active place names of the scope (the municipality code, or the whole table when it is
// empty) whose keys the file lacks; soft-deleted with a DELETE change row, no archive.
SoftDeletion softDeletePlaceNames(const std::string& kommunkod,
                                  const std::vector<std::string_view>& keys,
                                  std::string sourceFile) {
  std::string sql =
      "SELECT id, lopnummer, ortnamn, kommunkod FROM lantmateriet.placenames "
      "WHERE deleted_at IS NULL";
  database::Params params;
  if (!kommunkod.empty()) {
    sql += " AND kommunkod = $1";
    params.emplace_back(kommunkod);
  }
  sql += " ORDER BY id";
  // The statement and its parameters are copied into the closure, but the keys are only
  // referenced, so the caller has to keep that vector until the search has run.
  return SoftDeletion{
      .find = [sql, params, &keys](const Context& ctx,
                                   database::Executor& ex) -> Result<std::vector<Candidate>> {
        const std::unordered_set<std::string_view> seen(keys.begin(), keys.end());
        // The key columns start at 1 here, after the id; the fetch query above also has the hash
        // in front and starts at 2.
        return missingRows(ctx, ex, sql, params, seen,
                           [](const database::Row& row) { return storedKey(row, 1); });
      },
      .sourceFile = std::move(sourceFile),
      .announce = false};
}

}  // namespace

template <>
Result<Stats> PlaceNameImporter::ImportFile(const Context& ctx, const std::string& path,
                                            Stats* partial) const {
  const auto start = std::chrono::steady_clock::now();
  Stats stats;
  const std::string source = common::fsutil::Base(path);
  const StepLog log{s_.verbose, kTag};

  log("Opening {}\n", path);
  DV_ASSIGN(
      const auto records,
      readRecords<placeNameRecord>(
          ctx, path, log, "place names",
          [](const gpkg::Reader& r, const Context& c) { return r.QueryPlaceNames(c); },
          [&](const gpkg::PlaceName& row) { return newPlaceNameRecord(source, row); }, stats));
  // A file without records ends here, before the deletion search, so an empty file does not
  // soft-delete the whole scope.
  if (records.empty()) return stats;

  // These are views into the records' own key strings, which is why the records are kept constant
  // and in place from here on.
  const auto keys = keysOf<PlaceNameValues>(records);
  const RecordList<placeNameRecord, PlaceNameValues> set(records);
  // Revival is off, in line with a fetch that reads active rows only: a soft-deleted name that
  // returns finds no match there.
  const KeyedFile file{.table = &placeNameTable(),
                       .log = log,
                       .fast = s_.fastMode,
                       .bulkLoad = false,
                       .revive = false,
                       .batchSize = static_cast<std::size_t>(s_.batchSize),
                       .progressEvery = kProgressEvery,
                       .progressTotal = stats.TotalRecords,
                       .messages = {.stepMessages = true,
                                    .copyBegin = "",
                                    .copyStart = "preparing COPY statement",
                                    .copyRow = "copying record",
                                    .copyEnd = "finishing COPY"}};
  // The municipality code comes from the file name, "0180" for "ortnamn_kn0180.gpkg", and limits
  // the deletion to that municipality. The records and keys are locals of this method, so the
  // references held by the two closures stay valid for the whole call.
  return runKeyedFile(ctx, s_.db, file, set, fetchPlaceNames(records),
                      softDeletePlaceNames(kommunKodFromFilename(source), keys, source), stats,
                      start, partial);
}

}  // namespace dv::importer::lantmateriet
