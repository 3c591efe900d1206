// The land-survey importers: one per importable collection, each bringing one GeoPackage into
// its table family through the sync engine (src/sync). An importer holds only its settings
// (the pool it borrows and its options) and imports one file per ImportFile call; on a failure
// after the first write (a batch, the soft deletion, a layer), *partial (when given) receives
// the counts of what was completed before it.
//
//   auto imp = NewBuildingImporter(client.DB(), {WithBuildingFastMode(fast)});
//   DV_ASSIGN(auto stats, imp.ImportFile(ctx, "/data/byggnader_kn0180.gpkg"));
//
// Every layer imports the first row of a key that its file repeats, and leaves out a row whose
// geometry cannot be taken (warned about, counted in Errors, its stored row left alone). One
// run at a time writes a table's municipality (or dataset version); another waits for it.
//
// - Addresses (layer `belagenhetsadress`, lantmateriet.addresses), buildings (`byggnad`,
//   lantmateriet.buildings) and properties (`registerenhetsomradesyta`,
//   lantmateriet.properties): the municipality is the one the file name carries
//   ("..._kn0180.gpkg"; every building gets its code, an address file whose rows name
//   another municipality is refused); batches of 1000 (addresses) and 500.
//   These three archive the rows their file no longer holds before soft-deleting them; fast
//   mode loads by COPY with synchronous_commit off and larger memory limits on the file's
//   connections, and analyses the table at the end.
// - Place names (`ortnamn`, lantmateriet.placenames): identified by the running number, else
//   name "_" municipality code, within the municipality code; soft deletion (no archive) of
//   the file name's municipality, or of the whole table for a file without a code; batches of
//   1000. Fast mode: COPY without INSERT change rows, under the replication role "replica".
// - Administrative units (layers `kommun`, `lan`, `rike`): one dataset version per file (the
//   part of its name after the last "_", "aktuell" without one), compared with the active
//   rows of that version layer by layer; the tables hold each unit once, whatever the version.
//   Fast mode: the replication role "replica" on the file's one connection.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "database/pool.h"
#include "importer/stats.h"

namespace dv::lantmateriet::importers {

using importer::Stats;

struct Options {
  std::size_t batch_size = 1000;  // records per batch (the administrative units take layers whole)
  bool verbose = false;           // step lines on the log, tagged with the importer
  bool fast_mode = false;         // the layer's bulk load (see above)
};

// One layer's import of one file.
using ImportFn = Result<Stats> (*)(const Context& ctx, database::Pool db, const Options& opts,
                                   const std::string& path, Stats* partial);

Result<Stats> ImportAddresses(const Context& ctx, database::Pool db, const Options& opts,
                              const std::string& path, Stats* partial);
Result<Stats> ImportBuildings(const Context& ctx, database::Pool db, const Options& opts,
                              const std::string& path, Stats* partial);
Result<Stats> ImportProperties(const Context& ctx, database::Pool db, const Options& opts,
                               const std::string& path, Stats* partial);
Result<Stats> ImportPlaceNames(const Context& ctx, database::Pool db, const Options& opts,
                               const std::string& path, Stats* partial);
Result<Stats> ImportAdminBoundaries(const Context& ctx, database::Pool db, const Options& opts,
                                    const std::string& path, Stats* partial);

class FileImporter {
 public:
  FileImporter(ImportFn import, database::Pool db, Options opts)
      : import_(import), db_(std::move(db)), opts_(opts) {}

  Result<Stats> ImportFile(const Context& ctx, const std::string& path,
                           Stats* partial = nullptr) const {
    return import_(ctx, db_, opts_, path, partial);
  }
  const Options& Opts() const { return opts_; }

 private:
  ImportFn import_;
  database::Pool db_;  // borrowed: the importer never closes it
  Options opts_;
};

// The named constructors and their options: the layer's batch size, verbose and fast mode
// off, then the options in the order given.
using Option = std::function<void(Options&)>;
inline Option WithVerbose(bool on) {
  return [on](Options& o) { o.verbose = on; };
}
inline Option WithFastMode(bool on) {
  return [on](Options& o) { o.fast_mode = on; };
}
inline FileImporter NewFileImporter(ImportFn import, database::Pool db, std::size_t batch_size,
                                    const std::vector<Option>& opts) {
  Options o{.batch_size = batch_size};
  for (const auto& apply : opts) apply(o);
  return FileImporter(import, std::move(db), o);
}

using AddressImporter = FileImporter;
using BuildingImporter = FileImporter;
using PropertyImporter = FileImporter;
using PlaceNameImporter = FileImporter;
using AdminBoundaryImporter = FileImporter;

inline FileImporter NewAddressImporter(database::Pool db, const std::vector<Option>& opts = {}) {
  return NewFileImporter(ImportAddresses, std::move(db), 1000, opts);
}
inline FileImporter NewBuildingImporter(database::Pool db, const std::vector<Option>& opts = {}) {
  return NewFileImporter(ImportBuildings, std::move(db), 500, opts);
}
inline FileImporter NewPropertyImporter(database::Pool db, const std::vector<Option>& opts = {}) {
  return NewFileImporter(ImportProperties, std::move(db), 500, opts);
}
inline FileImporter NewPlaceNameImporter(database::Pool db, const std::vector<Option>& opts = {}) {
  return NewFileImporter(ImportPlaceNames, std::move(db), 1000, opts);
}
inline FileImporter NewAdminBoundaryImporter(database::Pool db,
                                             const std::vector<Option>& opts = {}) {
  return NewFileImporter(ImportAdminBoundaries, std::move(db), 500, opts);
}

inline Option WithAddressVerbose(bool on) { return WithVerbose(on); }
inline Option WithAddressFastMode(bool on) { return WithFastMode(on); }
inline Option WithBuildingVerbose(bool on) { return WithVerbose(on); }
inline Option WithBuildingFastMode(bool on) { return WithFastMode(on); }
inline Option WithPropertyVerbose(bool on) { return WithVerbose(on); }
inline Option WithPropertyFastMode(bool on) { return WithFastMode(on); }
inline Option WithPlaceNameVerbose(bool on) { return WithVerbose(on); }
inline Option WithPlaceNameFastMode(bool on) { return WithFastMode(on); }
inline Option WithAdminBoundaryVerbose(bool on) { return WithVerbose(on); }
inline Option WithAdminBoundaryFastMode(bool on) { return WithFastMode(on); }

// The collections that can be imported, in the order a run over all of them takes, each with
// its importer's named constructor.
struct Collection {
  std::string_view id;  // the catalogue's collection id
  FileImporter (*make)(database::Pool db, const std::vector<Option>& opts);
};

// belagenhetsadresser, byggnader, fastighetsindelning, ortnamn, kommun-lan-rike.
const std::vector<Collection>& Collections();

}  // namespace dv::lantmateriet::importers
