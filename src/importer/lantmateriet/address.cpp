#include "importer/lantmateriet/address.h"

#include <chrono>
#include <string_view>
#include <unordered_set>

#include "common/fsutil/path.h"
#include "entity/lmaddress/lmaddress.h"
#include "entity/lmaddressarchive/lmaddressarchive.h"
#include "entity/lmaddresschangelog/lmaddresschangelog.h"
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

  (void)reader.Close();
  const auto records = buildRecords(
      std::move(rows), [&](const gpkg::Address& row) { return newAddressRecord(row, source); });
  std::vector<std::string_view> keys;
  keys.reserve(records.size());
  for (const auto& r : records) keys.push_back(r.ObjektIdentitet);
  const RecordList<addressRecord, AddressValues> set(records);
  const KeyedFile file{.table = &addressTable(),
                       .log = log,
                       .fast = fastMode,
                       .batchSize = static_cast<std::size_t>(batchSize),
                       .progressEvery = kProgressEvery,
                       .progressTotal = static_cast<std::int64_t>(records.size())};
  return runKeyedFile(ctx, db, file, set, fetchByObjektIdentitet(),
                      softDeleteOfMunicipality(addressTable(), kommun, keys, source), stats,
                      start, partial);
}

}  // namespace dv::importer::lantmateriet
