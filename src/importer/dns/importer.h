// The DNS importer: brings the stored records of one zone (dns.records, with archive and
// change rows) in step with one zone file, and keeps the zone's row in dns.zones.
//
//   importer::dns::ImportOptions opts{.batch_size = 10000, .fast_mode = fast,
//                                     .in_memory = in_memory, .verbose = verbose};
//   DV_ASSIGN(auto stats, importer::dns::ImportZone(ctx, pool, "se",
//       {.path = file, .source = importer::dns::ZoneSource::kTransfer, .serial = serial}, opts));
//
// How the file is compared with the stored records:
//   - a zone without live rows is loaded by COPY (initial load);
//   - a transferred zone, and a service zone with fast mode, is compared in memory (with
//     in_memory, up to kInMemoryLimit live rows) or in the database through a work table;
//   - a service zone without fast mode goes record by record in batches and deletes nothing.
// Only the diffs soft-delete (archive row "DELETED_FROM_ZONE", DELETE change row), and only
// when the file ends with its closing SOA record: a cut transfer or download never deletes.
//
// One run per zone at a time: the import holds a per-zone advisory lock on a pinned
// connection, which also carries fast mode's session settings; a second run of the same zone
// fails at once with "zone %s is being imported by another run".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/context.h"
#include "common/error.h"
#include "database/pool.h"
#include "importer/stats.h"

namespace dv::importer::dns {

// Where a zone file came from; named in dns.zones.source.
enum class ZoneSource {
  kTransfer,  // a zone transfer ("iis_axfr"); always compared by a fast mode
  kService,   // the zone-data service ("czds"); record by record unless fast_mode
};

struct ZoneFile {
  std::string path;
  ZoneSource source = ZoneSource::kService;
  // The serial the transfer announced; only reported. The rows take the serial of the file's
  // own SOA record.
  std::uint32_t serial = 0;
};

struct ImportOptions {
  int batch_size = 10000;  // records per batch of the record-by-record path; <= 0: one each
  bool fast_mode = false;  // bulk-load session settings; service files take a fast mode
  bool in_memory = false;  // allow the in-memory diff (up to kInMemoryLimit live rows)
  bool verbose = false;    // step-by-step lines on standard output (common/log)
  bool dry_run = false;    // read and compare, write nothing
};

// Largest zone (live rows) compared in memory.
inline constexpr std::int64_t kInMemoryLimit = 10'000'000;

// The name of the session-level advisory lock that one import of a zone holds on its pinned
// connection, so that a second run of the same zone is refused while the first runs.
std::string ZoneLockKey(std::string_view zone_name);

// Imports one zone file. On failure, *partial (when given) receives the counts so far of the
// paths that report them; work committed before the failure stays.
Result<Stats> ImportZone(const Context& ctx, database::Pool pool, std::string_view zone_name,
                         const ZoneFile& file, const ImportOptions& options,
                         Stats* partial = nullptr);

}  // namespace dv::importer::dns
