// Runs one land-survey importer over one file and reports what it did, how long it took and
// the process's peak memory, as one line of key=value pairs for bench/run_lm_bench.sh:
//
//   lm_import_bench --db URL --kind address|building|property|placename --file PATH [--fast]

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "database/pool.h"
#include "lantmateriet/importers/importers.h"
#include "support/harness.h"

using namespace dv;
using namespace dv::lantmateriet::importers;

namespace {

// Picks the importer whose name equals kind and passes the fast flag as that importer's own
// option. The match is exact, so an omitted --kind arrives as an empty string and ends in the
// error at the bottom. main does not check kind beforehand, so that error appears only after the
// pool has opened.
Result<importer::Stats> Run(database::Pool pool, const std::string& kind, bool fast,
                            const std::string& file) {
  const Context ctx;
  if (kind == "address") {
    return NewAddressImporter(pool, {WithAddressFastMode(fast)}).ImportFile(ctx, file);
  }
  if (kind == "building") {
    return NewBuildingImporter(pool, {WithBuildingFastMode(fast)}).ImportFile(ctx, file);
  }
  if (kind == "property") {
    return NewPropertyImporter(pool, {WithPropertyFastMode(fast)}).ImportFile(ctx, file);
  }
  if (kind == "placename") {
    return NewPlaceNameImporter(pool, {WithPlaceNameFastMode(fast)}).ImportFile(ctx, file);
  }
  return Errorf("unknown kind {}", kind);
}

}  // namespace

int main(int argc, char** argv) {
  std::string url, kind, file;
  bool fast = false;
  // An option that takes a value needs one more argument after it: with --file as the last word, i
  // + 1 equals argc and the usage branch returns 2. A repeated option keeps its last value.
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--fast") {
      fast = true;
    } else if (i + 1 < argc && (a == "--db" || a == "--kind" || a == "--file")) {
      (a == "--db" ? url : a == "--kind" ? kind : file) = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s --db URL --kind KIND --file PATH [--fast]\n", argv[0]);
      return 2;
    }
  }
  auto pool = database::Pool::Open(url, {});
  if (!pool.ok()) {
    std::fprintf(stderr, "Error: %s\n", pool.error().Message().c_str());
    return 1;
  }
  // The clock starts once the pool is open and stops before it closes, so seconds covers building
  // the importer and the import itself.
  const auto start = std::chrono::steady_clock::now();
  auto r = Run(*pool, kind, fast, file);
  const double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  (void)pool->Close();
  // Checked after the close, so that a failed import closes the pool too.
  if (!r.ok()) {
    std::fprintf(stderr, "Error: %s\n", r.error().Message().c_str());
    return 1;
  }
  std::printf("%s\n", fmt::format("rows={} seconds={:.3f} inserted={} updated={} unchanged={} "
                                  "deleted={} peak_rss_mb={:.0f}",
                                  r->total_records, secs, r->inserted, r->updated, r->unchanged,
                                  r->deleted, bench::SelfPeakMb())
                          .c_str());
  return 0;
}
