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

void print_totals(const Totals& t, common::Duration elapsed) {
  std::string out = "\n";
  for (int i = 0; i < 50; ++i) out += "\xE2\x94\x80";  // U+2500
  out += '\n';
  out += fmt::format("Import complete in {}\n", common::format_duration_ms(elapsed));
  out += fmt::format("  Total records: {}\n", t.records);
  out += fmt::format("  Inserted:      {}\n", t.inserted);
  out += fmt::format("  Updated:       {}\n", t.updated);
  out += fmt::format("  Unchanged:     {}\n", t.unchanged);
  out += fmt::format("  Deleted:       {}\n", t.deleted);
  if (t.failed > 0) out += fmt::format("  Errors:        {}\n", t.failed);
  std::cout << out << std::flush;
}

// Runs the files through the collection's importer on the given pool.
Status import_files(const Context& ctx, const LmCollection& coll,
                    const std::vector<std::string>& paths, database::Pool& db, bool fast) {
  const auto start = std::chrono::steady_clock::now();
  Totals t;
  const std::size_t total = paths.size();
  auto cancelled = [&](std::size_t handled) {
    std::cout << fmt::format("\nImport cancelled after {}/{} files\n", handled, total)
              << std::flush;
    return ctx.err();
  };
  for (std::size_t i = 0; i < total; ++i) {
    if (ctx.done()) return cancelled(i);
    std::cout << fmt::format("[{}/{}] Importing {}... ", i + 1, total,
                             common::fsutil::Base(paths[i]))
              << std::flush;
    Result<importer::Stats> r =
        coll.make ? coll.make(db, fast)->ImportFile(ctx, paths[i])
                  : Result<importer::Stats>(errorf("no importer for collection {} in this build",
                                                   common::quote(coll.id)));
    if (!r.ok()) {
      std::cout << fmt::format("ERROR: {}\n", r.error()) << std::flush;
      ++t.failed;
      continue;
    }
    std::cout << fmt::format("{} ins, {} upd, {} unch, {} del\n", r->Inserted, r->Updated,
                             r->Unchanged, r->Deleted)
              << std::flush;
    t.records += r->TotalRecords;
    t.inserted += r->Inserted;
    t.updated += r->Updated;
    t.unchanged += r->Unchanged;
    t.deleted += r->Deleted;
  }
  // An interrupt during the last file must not end in a success message.
  if (ctx.done()) return cancelled(total);
  print_totals(t, std::chrono::steady_clock::now() - start);
  return {};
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
template <typename Importer, auto New, auto FastOption>
LmImporterFactory factory() {
  return [](database::Pool& db, bool fast) -> std::unique_ptr<LmFileImporter> {
    return std::make_unique<Adapted<Importer>>(New(db, {FastOption(fast)}));
  };
}

}  // namespace

const std::vector<LmCollection>& lmCollections() {
  namespace lm = importer::lantmateriet;
  static const std::vector<LmCollection> list = {
      {"belagenhetsadresser", "address points", 1000,
       factory<lm::AddressImporter, lm::NewAddressImporter, lm::WithAddressFastMode>()},
      {"byggnader", "buildings", 500,
       factory<lm::BuildingImporter, lm::NewBuildingImporter, lm::WithBuildingFastMode>()},
      {"fastighetsindelning", "property parcels", 500,
       factory<lm::PropertyImporter, lm::NewPropertyImporter, lm::WithPropertyFastMode>()},
      {"ortnamn", "place names", 1000,
       factory<lm::PlaceNameImporter, lm::NewPlaceNameImporter, lm::WithPlaceNameFastMode>()},
      {"kommun-lan-rike", "municipality, county and country boundaries", 500,
       factory<lm::AdminBoundaryImporter, lm::NewAdminBoundaryImporter,
               lm::WithAdminBoundaryFastMode>()},
  };
  return list;
}

const LmCollection* findLmCollection(std::string_view id) {
  for (const LmCollection& c : lmCollections()) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

bool isLmCollectionSupported(std::string_view id) { return findLmCollection(id) != nullptr; }

Status runLmImport(const Context& ctx, const LmCollection& collection,
                   const std::vector<std::string>& paths) {
  std::cout << fmt::format("\nImporting {} files into database...\n", paths.size()) << std::flush;
  DV_ASSIGN(auto client, OpenDatabase());
  Status st = import_files(ctx, collection, paths, client->DB(), globals().fast);
  database::closeWithLog(*client);
  return st;
}

}  // namespace dv::cli
