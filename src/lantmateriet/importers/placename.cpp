#include "lantmateriet/importers/importers.h"

#include <chrono>
#include <string_view>
#include <unordered_set>

#include <fmt/format.h>

#include "common/fsutil/path.h"
#include "lantmateriet/importers/file.h"
#include "lantmateriet/importers/filename.h"
#include "lantmateriet/importers/records.h"
#include "lantmateriet/importers/tables.h"
#include "sync/record.h"
#include "sync/texts.h"

namespace dv::lantmateriet::importers {
namespace {

using database::Param;
using database::Params;

constexpr std::string_view kTag = "lantmateriet-placename";
constexpr std::int64_t kProgressEvery = 50000;

// A place name is identified by its natural key within its municipality (its identity): a
// file is only ever compared with the stored place names of the same municipality code.
std::string IdentityOf(const std::string& natural_key, const std::string& kommunkod) {
  return natural_key + '|' + kommunkod;
}

// The place names of a file: each identified by its identity, its change rows naming its
// natural key.
class PlaceNameRows : public sync::RecordSet {
 public:
  explicit PlaceNameRows(const std::vector<PlaceNameRecord>& records) : records_(records) {}
  std::size_t size() const override { return records_.size(); }
  const std::string& Key(std::size_t i) const override { return records_[i].identity; }
  const std::string& ChangeKey(std::size_t i) const override { return records_[i].natural_key; }
  const std::string& Hash(std::size_t i) const override { return records_[i].content_hash; }
  Params Values(std::size_t i) const override { return sync::Values(records_[i]); }
  // Extended WKT with six decimals, which the database reads as a point.
  Param CopyGeometry(std::size_t i) const override {
    const auto& r = records_[i];
    if (!r.has_geom) return std::nullopt;
    std::string out = fmt::format("SRID={};POINT(", PlaceNameRecord::kEntity.geometry.srid);
    sync::AppendFixed6(out, r.geom_x);
    out += ' ';
    sync::AppendFixed6(out, r.geom_y);
    out += ')';
    return out;
  }

 private:
  const std::vector<PlaceNameRecord>& records_;
};

// The identity of a stored row: its natural key as the records form theirs (the number's
// shortest text, else name "_" municipality code), within its municipality.
Result<std::string> StoredIdentity(const database::Row& row, int at) {
  std::optional<double> lopnummer;
  std::string ortnamn;
  std::optional<std::string> kommunkod;
  DV_TRY(row.ScanColumn(at, lopnummer));
  DV_TRY(row.ScanColumn(at + 1, ortnamn));
  DV_TRY(row.ScanColumn(at + 2, kommunkod));
  const std::string code = kommunkod.value_or("");
  return IdentityOf(lopnummer ? sync::FormatShortest(*lopnummer) : ortnamn + "_" + code, code);
}

// The active rows of the records' identities: by running number and municipality code, or by
// name and municipality code for records without a number. Among rows of one identity the
// newest wins.
sync::FetchRows FetchPlaceNames(const std::vector<PlaceNameRecord>& records) {
  return [&records](const Context& ctx, sync::Lane& lane,
                    const std::vector<std::size_t>& at) -> Result<sync::ExistingMap> {
    sync::ExistingMap out;
    if (at.empty()) return out;
    std::vector<double> numbers;
    std::vector<std::string> number_codes, names, name_codes;
    for (std::size_t i : at) {
      const auto& r = records[i];
      if (r.lopnummer) {
        numbers.push_back(*r.lopnummer);
        number_codes.push_back(r.kommunkod);
      } else {
        names.push_back(r.ortnamn);
        name_codes.push_back(r.kommunkod);
      }
    }
    static const database::Statement kStatement(
        fmt::format("SELECT id, content_hash, lopnummer, ortnamn, kommunkod FROM ("
                    "SELECT t.* FROM unnest($1::float8[], $2::text[]) AS k(lopnummer, kommunkod) "
                    "JOIN {0} t ON t.lopnummer = k.lopnummer "
                    "AND COALESCE(t.kommunkod, '') = k.kommunkod "
                    "WHERE t.deleted_at IS NULL "
                    "UNION ALL "
                    "SELECT t.* FROM unnest($3::text[], $4::text[]) AS k(ortnamn, kommunkod) "
                    "JOIN {0} t ON t.ortnamn = k.ortnamn "
                    "AND COALESCE(t.kommunkod, '') = k.kommunkod "
                    "WHERE t.lopnummer IS NULL AND t.deleted_at IS NULL) f ORDER BY id",
                    PlaceNameTable().Table().Quoted()));
    DV_ASSIGN(auto rows,
              lane.db->Ex().Query(ctx, kStatement, {numbers, number_codes, names, name_codes}));
    out.reserve(rows.size());
    for (const auto& row : rows) {
      sync::Existing e;
      DV_TRY(row.ScanColumn(0, e.id));
      DV_TRY(row.ScanColumn(1, e.hash));
      DV_ASSIGN(std::string id, StoredIdentity(row, 2));
      out.insert_or_assign(std::move(id), std::move(e));
    }
    return out;
  };
}

// The active place names of the scope (the municipality code, or the whole table when it is
// empty) whose keys the file lacks; soft-deleted with a DELETE change row, no archive.
sync::SoftDeletion SoftDeletePlaceNames(const std::string& kommunkod,
                                        const std::vector<std::string_view>& identities,
                                        std::string source_file) {
  std::string sql = "SELECT id, lopnummer, ortnamn, kommunkod FROM " +
                    PlaceNameTable().Table().Quoted() + " WHERE deleted_at IS NULL";
  database::Params params;
  if (!kommunkod.empty()) {
    sql += " AND kommunkod = $1";
    params.emplace_back(kommunkod);
  }
  sql += " ORDER BY id";
  return sync::SoftDeletion{
      .find = [sql, params, &identities](const Context& ctx, database::Executor& ex)
          -> Result<std::vector<sync::Candidate>> {
        const std::unordered_set<std::string_view> seen(identities.begin(), identities.end());
        DV_ASSIGN(auto missing, sync::MissingRows(ctx, ex, sql, params, seen, [](const auto& row) {
                    return StoredIdentity(row, 1);
                  }));
        // Their change rows name the natural key alone.
        for (auto& c : missing) c.key.resize(c.key.rfind('|'));
        return missing;
      },
      .source = std::move(source_file)};
}

}  // namespace

Result<Stats> ImportPlaceNames(const Context& ctx, database::Pool db, const Options& opts,
                               const std::string& path, Stats* partial) {
  const auto start = std::chrono::steady_clock::now();
  Stats stats;
  const std::string source = common::fsutil::Base(path);
  const common::log::Logger log(opts.verbose, std::string(kTag));

  log("Opening {}\n", path);
  DV_ASSIGN(
      auto all,
      ReadRecords<PlaceNameRecord>(
          ctx, path, log, "place names",
          [](const gpkg::Reader& r, const Context& c) { return r.QueryPlaceNames(c); },
          [&](const gpkg::PlaceName& row) { return NewPlaceNameRecord(source, row); }, stats));
  if (all.records.empty()) return stats;
  const auto taken = TakeRecords(
      std::move(all), [](const PlaceNameRecord& r) -> const std::string& { return r.identity; },
      log, source, stats);
  if (taken.records.empty()) return stats;

  const PlaceNameRows set(taken.records);
  std::vector<std::string_view> identities;
  identities.reserve(taken.records.size());
  for (const auto& r : taken.records) identities.emplace_back(r.identity);
  identities = KeysHeld(identities, taken);
  const std::string kommun = KommunKodFromFilename(source);
  const sync::RunSpec spec{
      .table = &PlaceNameTable(),
      .scope = kommun.empty() ? std::nullopt : std::optional<std::string>(kommun),
      .fast = opts.fast_mode,
      .batch_size = opts.batch_size,
      .fetch = FetchPlaceNames(taken.records),
      .soft_delete = SoftDeletePlaceNames(kommun, identities, source),
      .notes = StepNotes(log, kProgressEvery, false)};
  return sync::Run(ctx, db, spec, set, stats, start, partial);
}

}  // namespace dv::lantmateriet::importers
