#include "lantmateriet/importers/importers.h"

#include <chrono>

#include "common/fsutil/path.h"
#include "lantmateriet/importers/ewkb.h"
#include "lantmateriet/importers/file.h"
#include "lantmateriet/importers/records.h"
#include "lantmateriet/importers/tables.h"
#include "lantmateriet/importers/values.h"

namespace dv::lantmateriet::importers {
namespace {

using database::Param;
using database::Params;

constexpr std::string_view kTag = "lantmateriet-address";
constexpr std::int64_t kProgressEvery = 5000;

struct AddressValues {
  using Record = AddressRecord;
  static const std::string& Key(const AddressRecord& r) { return r.objekt_identitet; }

  static Params Values(const AddressRecord& r) {
    Params v;
    v.reserve(30);
    v.emplace_back(r.objekt_identitet);
    v.push_back(NullTime(r.version_giltig_fran));
    v.push_back(NullString(r.adressplatsnummer));
    v.push_back(NullString(r.bokstavstillagg));
    v.push_back(NullString(r.lagestillagg));
    v.push_back(NullInt(r.lagestillaggsnummer));
    v.push_back(NullString(r.adressplatstyp));
    v.push_back(NullString(r.status_for_belagenhetsadress));
    v.push_back(NullString(r.insamlingslage));
    v.emplace_back(r.avviker_fran_standarden);
    v.push_back(NullString(r.avvikande_adressplatsbeteckning));
    v.push_back(NullInt(r.postnummer));
    v.push_back(NullString(r.postort));
    v.push_back(NullString(r.popularnamn));
    v.push_back(NullString(r.anlaggningstyp));
    v.push_back(NullString(r.anlaggningstext));
    v.push_back(NullString(r.distriktskod));
    v.push_back(NullString(r.distriktsnamn));
    v.push_back(NullString(r.lanskod));
    v.emplace_back(r.kommunkod);
    v.push_back(NullString(r.kommunnamn));
    v.push_back(NullString(r.kommundel_faststallt_namn));
    v.push_back(NullString(r.adressomrade_faststallt_namn));
    v.push_back(NullString(r.adressomradestyp));
    v.push_back(NullString(r.gardsadressomrade_faststallt_namn));
    v.push_back(NullString(r.registerenhetsreferens_objekt_identitet));
    AppendPointAndSource(v, r.has_geom, r.geom_x, r.geom_y, r.content_hash, r.source_file);
    return v;
  }

  static Param CopyGeometry(const AddressRecord& r) {
    if (!r.has_geom) return std::nullopt;
    return PointToEWKBHex(r.geom_x, r.geom_y);
  }
};

}  // namespace

Result<Stats> ImportAddresses(const Context& ctx, database::Pool db, const Options& opts,
                              const std::string& path, Stats* partial) {
  const auto start = std::chrono::steady_clock::now();
  Stats stats;
  const std::string source = common::fsutil::Base(path);
  const common::log::Logger log(opts.verbose, std::string(kTag));

  log("Opening {}\n", path);
  DV_ASSIGN(const auto records,
            ReadRecords<AddressRecord>(
                ctx, path, log, "addresses",
                [](const gpkg::Reader& r, const Context& c) { return r.QueryAddresses(c); },
                [&](const gpkg::Address& row) { return NewAddressRecord(row, source); }, stats));
  if (records.empty()) return stats;
  const std::string kommun = records.front().kommunkod;
  if (kommun.empty()) return MakeError("no kommun_kod found in GeoPackage");

  const auto keys = KeysOf<AddressValues>(records);
  const sync::RecordList<AddressRecord, AddressValues> set(records);
  const sync::RunSpec spec{
      .table = &AddressTable(),
      .fast = opts.fast_mode,
      .batch_size = opts.batch_size,
      .soft_delete = sync::SoftDeleteOfScope(AddressTable(), kommun, keys, source),
      .notes = StepNotes(log, kProgressEvery, true)};
  return sync::Run(ctx, db, spec, set, stats, start, partial);
}

}  // namespace dv::lantmateriet::importers
