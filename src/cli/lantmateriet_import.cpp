#include "cli/lantmateriet_import.h"

#include <chrono>
#include <iostream>

#include <fmt/format.h>

#include "cli/connect.h"
#include "cli/root.h"
#include "common/duration.h"
#include "common/fsutil/path.h"
#include "common/text.h"
#include "database/client.h"
#include "importer/lantmateriet/address.h"
#include "importer/lantmateriet/adminboundary.h"
#include "importer/lantmateriet/building.h"
#include "importer/lantmateriet/placename.h"
#include "importer/lantmateriet/property.h"

namespace dv::cli {

namespace {

struct Totals {
  std::int64_t records = 0, inserted = 0, updated = 0, unchanged = 0, deleted = 0;
  int failed = 0;
};

void PrintTotals(const Totals& t, common::Duration elapsed) {
  std::string out = "\n";
  for (int i = 0; i < 50; ++i) out += "\xE2\x94\x80";  // U+2500
  out += '\n';
  out += fmt::format("Import complete in {}\n", common::FormatDurationMs(elapsed));
  out += fmt::format("  Total records: {}\n", t.records);
  out += fmt::format("  Inserted:      {}\n", t.inserted);
  out += fmt::format("  Updated:       {}\n", t.updated);
  out += fmt::format("  Unchanged:     {}\n", t.unchanged);
  out += fmt::format("  Deleted:       {}\n", t.deleted);
  if (t.failed > 0) out += fmt::format("  Errors:        {}\n", t.failed);
  std::cout << out << std::flush;
}

// Runs the files through the collection's importer on the given pool; the number that failed.
Result<int> ImportFiles(const Context& ctx, const LmCollection& coll,
                        const std::vector<std::string>& paths, database::Pool& db, bool fast) {
  const auto start = std::chrono::steady_clock::now();
  Totals t;
  const std::size_t total = paths.size();
  auto cancelled = [&](std::size_t handled) -> Result<int> {
    std::cout << fmt::format("\nImport cancelled after {}/{} files\n", handled, total)
              << std::flush;
    return ctx.Err().error();
  };
  for (std::size_t i = 0; i < total; ++i) {
    if (ctx.Done()) return cancelled(i);
    std::cout << fmt::format("[{}/{}] Importing {}... ", i + 1, total,
                             common::fsutil::Base(paths[i]))
              << std::flush;
    Result<importer::Stats> r =
        coll.make ? coll.make(db, fast)->ImportFile(ctx, paths[i])
                  : Result<importer::Stats>(Errorf("no importer for collection {} in this build",
                                                   common::Quote(coll.id)));
    if (!r.ok()) {
      std::cout << fmt::format("ERROR: {}\n", r.error()) << std::flush;
      ++t.failed;
      continue;
    }
    std::cout << fmt::format("{} ins, {} upd, {} unch, {} del\n", r->inserted, r->updated,
                             r->unchanged, r->deleted)
              << std::flush;
    t.records += r->total_records;
    t.inserted += r->inserted;
    t.updated += r->updated;
    t.unchanged += r->unchanged;
    t.deleted += r->deleted;
  }
  // An interrupt during the last file must not end in a success message.
  if (ctx.Done()) return cancelled(total);
  PrintTotals(t, std::chrono::steady_clock::now() - start);
  return t.failed;
}

// A land-survey importer as the import step drives it.
template <typename Importer>
class Adapted : public LmFileImporter {
 public:
  explicit Adapted(Importer imp) : imp_(std::move(imp)) {}
  Result<importer::Stats> ImportFile(const Context& ctx, const std::string& path) override {
    return imp_.ImportFile(ctx, path);
  }

 private:
  Importer imp_;
};

// The factory of a collection: its importer with verbose off and fast mode from `--fast`.
template <typename Importer, auto new_importer, auto fast_option>
LmImporterFactory Factory() {
  return [](database::Pool& db, bool fast) -> std::unique_ptr<LmFileImporter> {
    return std::make_unique<Adapted<Importer>>(new_importer(db, {fast_option(fast)}));
  };
}

}  // namespace

const std::vector<LmCollection>& LmCollections() {
  namespace lm = importer::lantmateriet;
  static const std::vector<LmCollection> kList = {
      {"belagenhetsadresser", "address points", 1000,
       Factory<lm::AddressImporter, lm::NewAddressImporter, lm::WithAddressFastMode>()},
      {"byggnader", "buildings", 500,
       Factory<lm::BuildingImporter, lm::NewBuildingImporter, lm::WithBuildingFastMode>()},
      {"fastighetsindelning", "property parcels", 500,
       Factory<lm::PropertyImporter, lm::NewPropertyImporter, lm::WithPropertyFastMode>()},
      {"ortnamn", "place names", 1000,
       Factory<lm::PlaceNameImporter, lm::NewPlaceNameImporter, lm::WithPlaceNameFastMode>()},
      {"kommun-lan-rike", "municipality, county and country boundaries", 500,
       Factory<lm::AdminBoundaryImporter, lm::NewAdminBoundaryImporter,
               lm::WithAdminBoundaryFastMode>()},
  };
  return kList;
}

const LmCollection* FindLmCollection(std::string_view id) {
  for (const LmCollection& c : LmCollections()) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

bool IsLmCollectionSupported(std::string_view id) { return FindLmCollection(id) != nullptr; }

Result<int> RunLmImport(const Context& ctx, const LmCollection& collection,
                        const std::vector<std::string>& paths) {
  std::cout << fmt::format("\nImporting {} files into database...\n", paths.size()) << std::flush;
  DV_ASSIGN(auto client, OpenDatabase());
  Result<int> failed = ImportFiles(ctx, collection, paths, client->DB(), GetGlobals().fast);
  database::CloseWithLog(*client);
  return failed;
}

}  // namespace dv::cli
