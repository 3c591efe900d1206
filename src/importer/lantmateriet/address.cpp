#include "importer/lantmateriet/address.h"

#include <chrono>
#include <string_view>
#include <unordered_set>

#include "common/fsutil/path.h"
#include "entity/lmaddress/lmaddress.h"
#include "entity/lmaddressarchive/lmaddressarchive.h"
#include "entity/lmaddresschangelog/lmaddresschangelog.h"
#include "database/copy.h"
#include "importer/lantmateriet/keyedfile.h"
#include "importer/lantmateriet/ewkb.h"
#include "importer/lantmateriet/filedb.h"
#include "importer/lantmateriet/records.h"
#include "importer/lantmateriet/tablesql.h"
#include "importer/lantmateriet/values.h"
#include "importer/lantmateriet/writer.h"
#include "lantmateriet/gpkg/reader.h"

namespace dv::importer::lantmateriet {
namespace {

using database::Param;
using database::Params;

constexpr std::string_view kTag = "lantmateriet-address";
constexpr std::int64_t kProgressEvery = 5000;

const TableSql& addressTable() {
  static const TableSql t(TableDef{&entity::lmaddress::Descriptor,
                                   &entity::lmaddresschangelog::Descriptor,
                                   &entity::lmaddressarchive::Descriptor,
                                   GeomInput::Point,
                                   {"objekt_identitet"}});
  return t;
}

struct AddressValues {
  static const std::string& key(const addressRecord& r) { return r.ObjektIdentitet; }

  static Params values(const addressRecord& r) {
    Params v;
    v.reserve(30);
    v.emplace_back(r.ObjektIdentitet);
    v.push_back(nullTime(r.VersionGiltigFran));
    v.push_back(nullString(r.Adressplatsnummer));
    v.push_back(nullString(r.Bokstavstillagg));
    v.push_back(nullString(r.Lagestillagg));
    v.push_back(nullInt(r.Lagestillaggsnummer));
    v.push_back(nullString(r.Adressplatstyp));
    v.push_back(nullString(r.StatusForBelagenhetsadress));
    v.push_back(nullString(r.Insamlingslage));
    v.emplace_back(r.AvvikerFranStandarden);
    v.push_back(nullString(r.AvvikandeAdressplatsbeteckning));
    v.push_back(nullInt(r.Postnummer));
    v.push_back(nullString(r.Postort));
    v.push_back(nullString(r.Popularnamn));
    v.push_back(nullString(r.Anlaggningstyp));
    v.push_back(nullString(r.Anlaggningstext));
    v.push_back(nullString(r.Distriktskod));
    v.push_back(nullString(r.Distriktsnamn));
    v.push_back(nullString(r.Lanskod));
    v.emplace_back(r.Kommunkod);
    v.push_back(nullString(r.Kommunnamn));
    v.push_back(nullString(r.KommundelFaststalltNamn));
    v.push_back(nullString(r.AdressomradeFaststalltNamn));
    v.push_back(nullString(r.Adressomradestyp));
    v.push_back(nullString(r.GardsadressomradeFaststalltNamn));
    v.push_back(nullString(r.RegisterenhetsreferensObjektIdentitet));
    // A row without a usable point is stored without geometry.
    v.push_back(r.HasGeom ? Param(r.GeomX) : Param(std::nullopt));
    v.push_back(r.HasGeom ? Param(r.GeomY) : Param(std::nullopt));
    v.emplace_back(r.ContentHash);
    v.emplace_back(r.SourceFile);
    return v;
  }

  static Param copyGeometry(const addressRecord& r) {
    if (!r.HasGeom) return std::nullopt;
    return PointToEWKBHex(r.GeomX, r.GeomY);
  }
};

// The municipality's active addresses whose keys the file no longer holds: archived,
// soft-deleted and given a DELETE change row, all in one transaction. The database finds them
// from the file's keys, sent by COPY into a temporary table.
Result<std::int64_t> softDeleteMissing(const Context& ctx, FileDb& db, TableWriter& writer,
                                       const std::string& kommun,
                                       const std::vector<std::string_view>& keys,
                                       const std::string& source, const StepLog& verbose) {
  std::int64_t deleted = 0;
  bool announced = false;
  DV_TRY(withRowFallback(ctx, [&](bool perRow, bool& began) -> Status {
    DV_ASSIGN(auto tx, db.begin(ctx));
    began = true;
    DV_TRY_WRAP(tx.exec(ctx, "CREATE TEMP TABLE temp_seen_keys (objekt_id TEXT PRIMARY KEY) "
                             "ON COMMIT DROP"),
                "creating temp table");
    {
      DV_ASSIGN_WRAP(auto w, tx.copy_from(ctx, {"", "temp_seen_keys"}, {"objekt_id"}),
                     "prepare COPY for temp table");
      for (std::string_view k : keys) DV_TRY_WRAP(w.row({k}), "COPY exec for temp table");
      DV_TRY_WRAP(w.finish(), "COPY flush for temp table");
    }
    DV_ASSIGN(auto rows, tx.query(ctx,
                                  "SELECT id, objekt_identitet FROM lantmateriet.addresses "
                                  "WHERE kommunkod = $1 AND deleted_at IS NULL AND NOT EXISTS "
                                  "(SELECT 1 FROM temp_seen_keys s WHERE s.objekt_id = "
                                  "objekt_identitet) ORDER BY id",
                                  {kommun}));
    std::vector<Candidate> cands;
    cands.reserve(rows.size());
    for (const auto& row : rows) {
      Candidate c;
      DV_TRY(row.scan(c.id, c.key));
      cands.push_back(std::move(c));
    }
    deleted = static_cast<std::int64_t>(cands.size());
    if (cands.empty()) return {};  // nothing written; the temporary table goes with the rollback
    if (!announced) verbose("Soft-deleting {} records not in source\n", cands.size());
    announced = true;
    DV_TRY(writer.writeDeletes(ctx, tx, cands, source, perRow));
    return tx.commit();
  }));
  return deleted;
}

}  // namespace

AddressOption WithAddressVerbose(bool verbose) {
  return [verbose](AddressImporter& i) { i.verbose = verbose; };
}

AddressOption WithAddressFastMode(bool fast) {
  return [fast](AddressImporter& i) { i.fastMode = fast; };
}

AddressImporter NewAddressImporter(database::Pool db, const std::vector<AddressOption>& opts) {
  AddressImporter imp(std::move(db));
  for (const auto& o : opts) o(imp);
  return imp;
}

Result<Stats> AddressImporter::ImportFile(const Context& ctx, const std::string& path,
                                          Stats* partial) const {
  const auto start = std::chrono::steady_clock::now();
  Stats stats;
  const std::string source = common::fsutil::Base(path);
  const StepLog log{verbose, kTag};

  log("Opening {}\n", path);
  DV_ASSIGN_WRAP(auto reader, gpkg::Reader::Open(path), "opening GeoPackage");
  DV_ASSIGN_WRAP(auto rows, reader.QueryAddresses(ctx), "querying addresses");
  stats.TotalRecords = static_cast<std::int64_t>(rows.size());
  log("Read {} addresses from GeoPackage\n", rows.size());
  if (rows.empty()) return stats;
  const std::string kommun = rows.front().Kommunkod;
  if (kommun.empty()) return make_error("no kommun_kod found in GeoPackage");

  std::vector<addressRecord> records;
  records.reserve(rows.size());
  for (const auto& row : rows) records.push_back(newAddressRecord(row, source));
  rows = {};
  (void)reader.Close();

  std::unordered_set<std::string_view> unique;
  std::vector<std::string_view> keys;
  unique.reserve(records.size());
  for (const auto& r : records) {
    if (unique.insert(r.ObjektIdentitet).second) keys.push_back(r.ObjektIdentitet);
  }
  const RecordList<addressRecord, AddressValues> set(records);
  const KeyedFile file{.table = &addressTable(),
                       .log = log,
                       .fast = fastMode,
                       .batchSize = static_cast<std::size_t>(batchSize),
                       .progressEvery = kProgressEvery,
                       .progressTotal = static_cast<std::int64_t>(records.size())};
  return runKeyedFile(
      ctx, db, file, set, fetchByObjektIdentitet(),
      [&](const Context& c, FileDb& files, TableWriter& writer) {
        return softDeleteMissing(c, files, writer, kommun, keys, source, log);
      },
      stats, start, partial);
}

}  // namespace dv::importer::lantmateriet
