/*
 * Feeds downloaded GeoPackages into the database, one after the other, and prints the outcome of
 * each. The caller first looks up a collection's entry by id, then passes it with the paths to
 * RunLmImport, which opens the database, lends its pool to ImportFiles and closes the client
 * again. A file that fails is counted and the loop moves on, whereas a cancelled context or a
 * database that does not open ends the step with an error. The number returned is therefore a
 * count of failed files, and zero means that all were imported.
 */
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
#include "lantmateriet/importers/importers.h"

namespace dv::cli {

namespace lm = lantmateriet::importers;

namespace {

// The record sums cover successfully imported files only; `failed` counts files, not records.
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
Result<int> ImportFiles(const Context& ctx, const lm::Collection& coll,
                        const std::vector<std::string>& paths, database::Pool& db, bool fast) {
  const auto start = std::chrono::steady_clock::now();
  Totals t;
  const std::size_t total = paths.size();
  // `handled` includes files that failed. Call this only once the context is done, since it reads
  // the context's error.
  auto cancelled = [&](std::size_t handled) -> Result<int> {
    std::cout << fmt::format("\nImport cancelled after {}/{} files\n", handled, total)
              << std::flush;
    return ctx.Err().error();
  };
  for (std::size_t i = 0; i < total; ++i) {
    if (ctx.Done()) return cancelled(i);
    // The line is left open and flushed, so the file name is visible while the import runs; the
    // result is then added to it.
    std::cout << fmt::format("[{}/{}] Importing {}... ", i + 1, total,
                             common::fsutil::Base(paths[i]))
              << std::flush;
    // Verbose off: the file's line is all the step shows of it.
    Result<lm::Stats> r = coll.make(db, {lm::WithFastMode(fast)}).ImportFile(ctx, paths[i]);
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

}  // namespace

// The pointer refers to an entry of the importers' own list, so the caller must not free it.
const lm::Collection* FindLmCollection(std::string_view id) {
  for (const lm::Collection& c : lm::Collections()) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

Result<int> RunLmImport(const Context& ctx, const lm::Collection& collection,
                        const std::vector<std::string>& paths) {
  std::cout << fmt::format("\nImporting {} files into database...\n", paths.size()) << std::flush;
  DV_ASSIGN(auto client, OpenDatabase());
  // Kept in a variable instead of returned at once, so that the client is closed after a cancelled
  // import too.
  Result<int> failed = ImportFiles(ctx, collection, paths, client->DB(), GetGlobals().fast);
  database::CloseWithLog(*client);
  return failed;
}

}  // namespace dv::cli
