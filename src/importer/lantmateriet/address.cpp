/*
 * Loads one GeoPackage of address points and hands it to the shared keyed-file run. ImportFile
 * reads the whole file into records first, takes the municipality from the first one, and then
 * passes records, keys and settings to RunKeyedFile together with a fetch step and a soft-delete
 * step. AddressValues tells that shared code how a record gives its key, its column values and its
 * geometry. Reading must finish before the run starts, because the soft deletion depends on the
 * full set of keys.
 */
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

// Built on the first call and kept for the life of the process, so the pointer stored in KeyedFile
// stays valid.
const TableSql& AddressTable() {
  static const TableSql kTable(TableDef{&entity::lmaddress::kDescriptor,
                                   &entity::lmaddresschangelog::kDescriptor,
                                   &entity::lmaddressarchive::kDescriptor,
                                   GeomInput::kPoint,
                                   {"objekt_identitet"}});
  return kTable;
}

struct AddressValues {
  using Record = AddressRecord;
  static const std::string& Key(const AddressRecord& r) { return r.ObjektIdentitet; }

  // Values are positional: adding, dropping or moving one here must go with the same change in the
  // column order they are matched to.
  static Params Values(const AddressRecord& r) {
    Params v;
    // 26 values are pushed here, which leaves room for four from AppendPointAndSource.
    v.reserve(30);
    v.emplace_back(r.ObjektIdentitet);
    v.push_back(NullTime(r.VersionGiltigFran));
    v.push_back(NullString(r.Adressplatsnummer));
    v.push_back(NullString(r.Bokstavstillagg));
    v.push_back(NullString(r.Lagestillagg));
    v.push_back(NullInt(r.Lagestillaggsnummer));
    v.push_back(NullString(r.Adressplatstyp));
    v.push_back(NullString(r.StatusForBelagenhetsadress));
    v.push_back(NullString(r.Insamlingslage));
    v.emplace_back(r.AvvikerFranStandarden);
    v.push_back(NullString(r.AvvikandeAdressplatsbeteckning));
    v.push_back(NullInt(r.Postnummer));
    v.push_back(NullString(r.Postort));
    v.push_back(NullString(r.Popularnamn));
    v.push_back(NullString(r.Anlaggningstyp));
    v.push_back(NullString(r.Anlaggningstext));
    v.push_back(NullString(r.Distriktskod));
    v.push_back(NullString(r.Distriktsnamn));
    v.push_back(NullString(r.Lanskod));
    v.emplace_back(r.Kommunkod);
    v.push_back(NullString(r.Kommunnamn));
    v.push_back(NullString(r.KommundelFaststalltNamn));
    v.push_back(NullString(r.AdressomradeFaststalltNamn));
    v.push_back(NullString(r.Adressomradestyp));
    v.push_back(NullString(r.GardsadressomradeFaststalltNamn));
    v.push_back(NullString(r.RegisterenhetsreferensObjektIdentitet));
    AppendPointAndSource(v, r.HasGeom, r.GeomX, r.GeomY, r.ContentHash, r.SourceFile);
    return v;
  }

  // A record without a point gives NULL; testing HasGeom first keeps its unset coordinates from
  // being written as a real position.
  static Param CopyGeometry(const AddressRecord& r) {
    if (!r.HasGeom) return std::nullopt;
    return PointToEWKBHex(r.GeomX, r.GeomY);
  }
};

}  // namespace

template <>
Result<Stats> AddressImporter::ImportFile(const Context& ctx, const std::string& path,
                                          Stats* partial) const {
  // Started before the file is opened, so the time handed to RunKeyedFile includes the reading.
  const auto start = std::chrono::steady_clock::now();
  Stats stats;
  const std::string source = common::fsutil::Base(path);
  const StepLog log{s_.verbose, kTag};

  log("Opening {}\n", path);
  DV_ASSIGN(const auto records,
            ReadRecords<AddressRecord>(
                ctx, path, log, "addresses",
                [](const gpkg::Reader& r, const Context& c) { return r.QueryAddresses(c); },
                [&](const gpkg::Address& row) { return NewAddressRecord(row, source); }, stats));
  // A file without rows ends here, before any soft deletion: it names no municipality, and an
  // empty key set would match none of the stored addresses.
  if (records.empty()) return stats;
  const std::string kommun = records.front().Kommunkod;
  // Without a code the soft deletion would have no municipality to limit it.
  if (kommun.empty()) return MakeError("no kommun_kod found in GeoPackage");

  // Keys of every record in the file, changed or not: a stored address of the municipality that is
  // missing from them counts as gone.
  const auto keys = KeysOf<AddressValues>(records);
  const RecordList<AddressRecord, AddressValues> set(records);
  const KeyedFile file{.table = &AddressTable(),
                       .log = log,
                       .fast = s_.fastMode,
                       .batchSize = static_cast<std::size_t>(s_.batchSize),
                       .progressEvery = kProgressEvery,
                       .progressTotal = static_cast<std::int64_t>(records.size())};
  return RunKeyedFile(ctx, s_.db, file, set, FetchByObjektIdentitet(),
                      SoftDeleteOfMunicipality(AddressTable(), kommun, keys, source), stats, start,
                      partial);
}

}  // namespace dv::importer::lantmateriet
