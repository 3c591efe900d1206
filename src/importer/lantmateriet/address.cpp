#include "importer/lantmateriet/address.h"

#include <chrono>

#include "common/fsutil/path.h"
#include "entity/lmaddress/lmaddress.h"
#include "entity/lmaddressarchive/lmaddressarchive.h"
#include "entity/lmaddresschangelog/lmaddresschangelog.h"
#include "importer/lantmateriet/ewkb.h"
#include "importer/lantmateriet/keyedfile.h"
#include "importer/lantmateriet/records.h"
#include "importer/lantmateriet/values.h"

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
  using Record = addressRecord;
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
    appendPointAndSource(v, r.HasGeom, r.GeomX, r.GeomY, r.ContentHash, r.SourceFile);
    return v;
  }

  static Param copyGeometry(const addressRecord& r) {
    if (!r.HasGeom) return std::nullopt;
    return PointToEWKBHex(r.GeomX, r.GeomY);
  }
};

}  // namespace

template <>
Result<Stats> AddressImporter::ImportFile(const Context& ctx, const std::string& path,
                                          Stats* partial) const {
  const auto start = std::chrono::steady_clock::now();
  Stats stats;
  const std::string source = common::fsutil::Base(path);
  const StepLog log{s_.verbose, kTag};

  log("Opening {}\n", path);
  DV_ASSIGN(const auto records,
            readRecords<addressRecord>(
                ctx, path, log, "addresses",
                [](const gpkg::Reader& r, const Context& c) { return r.QueryAddresses(c); },
                [&](const gpkg::Address& row) { return newAddressRecord(row, source); }, stats));
  if (records.empty()) return stats;
  const std::string kommun = records.front().Kommunkod;
  if (kommun.empty()) return make_error("no kommun_kod found in GeoPackage");

  const auto keys = keysOf<AddressValues>(records);
  const RecordList<addressRecord, AddressValues> set(records);
  const KeyedFile file{.table = &addressTable(),
                       .log = log,
                       .fast = s_.fastMode,
                       .batchSize = static_cast<std::size_t>(s_.batchSize),
                       .progressEvery = kProgressEvery,
                       .progressTotal = static_cast<std::int64_t>(records.size())};
  return runKeyedFile(ctx, s_.db, file, set, fetchByObjektIdentitet(),
                      softDeleteOfMunicipality(addressTable(), kommun, keys, source), stats, start,
                      partial);
}

}  // namespace dv::importer::lantmateriet
