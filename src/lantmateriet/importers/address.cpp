#include "lantmateriet/importers/importers.h"

#include <chrono>

#include "common/fsutil/path.h"
#include "lantmateriet/importers/file.h"
#include "lantmateriet/importers/records.h"
#include "lantmateriet/importers/tables.h"

namespace dv::lantmateriet::importers {
namespace {

constexpr std::string_view kTag = "lantmateriet-address";
constexpr std::int64_t kProgressEvery = 5000;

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

  const sync::Records<AddressRecord> set(records, &AddressRecord::objekt_identitet);
  const auto keys = set.Keys();
  const sync::RunSpec spec{
      .table = &AddressTable(),
      .fast = opts.fast_mode,
      .batch_size = opts.batch_size,
      .soft_delete = sync::SoftDeleteOfScope(AddressTable(), kommun, keys, source),
      .notes = StepNotes(log, kProgressEvery, true)};
  return sync::Run(ctx, db, spec, set, stats, start, partial);
}

}  // namespace dv::lantmateriet::importers
