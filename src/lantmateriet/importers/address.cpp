#include "lantmateriet/importers/importers.h"

#include <string_view>

#include "lantmateriet/importers/file.h"
#include "lantmateriet/importers/records.h"
#include "lantmateriet/importers/tables.h"

namespace dv::lantmateriet::importers {
namespace {

constexpr std::string_view kTag = "lantmateriet-address";
constexpr std::int64_t kProgressEvery = 5000;

}  // namespace

// The municipality is the one the file name carries, like the other layers': the rows' own
// codes are only checked against it, so that a file can never soft-delete the addresses of a
// municipality it does not hold.
Result<Stats> ImportAddresses(const Context& ctx, database::Pool db, const Options& opts,
                              const std::string& path, Stats* partial) {
  const MunicipalityFile file{.table = &AddressTable(),
                              .log = common::log::Logger(opts.verbose, std::string(kTag)),
                              .fast = opts.fast_mode,
                              .batch_size = opts.batch_size,
                              .progress_every = kProgressEvery,
                              .what = "addresses",
                              .opening_names_kommun = false,
                              .rows_name_kommun = true};
  return ImportMunicipalityFile<AddressRecord, gpkg::Address>(
      ctx, db, file, path,
      [](const gpkg::Reader& r, const Context& c, const gpkg::Reader::Visit<gpkg::Address>& visit) {
        return r.ScanAddresses(c, visit);
      },
      [](const gpkg::Reader& r, const Context& c, const std::vector<std::int64_t>& rowids) {
        return r.AddressesAt(c, rowids);
      },
      [](AddressRecord& r, const gpkg::Address& row, const std::string& source, const std::string&) {
        FillAddressRecord(r, row, source);
      },
      partial);
}

}  // namespace dv::lantmateriet::importers
