// Reads one zone file through the zone-file parser and reports what it read, how long it took
// and the process's peak memory, as one line of key=value pairs for bench/run_dns_bench.sh:
//
//   dns_parse_bench --file PATH --zone NAME [--parse-only] [--passes N]
//
// By default every record also gets its stored identity (NewDNSRecord: content, data and
// natural-key hashes), as the importers build it; --parse-only stops at the parsed record
// with its presentation text. --passes reads the file N times over (default 1), timed together:
// the least a mode that reads the file twice can take.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "dns/czds/zonefile.h"
#include "importer/dns/record.h"
#include "support/harness.h"

using namespace dv;

int main(int argc, char** argv) {
  std::string file, zone;
  bool parse_only = false;
  int passes = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--parse-only") {
      parse_only = true;
    } else if (i + 1 < argc && a == "--passes") {
      passes = std::max(1, std::stoi(argv[++i]));
    } else if (i + 1 < argc && (a == "--file" || a == "--zone")) {
      (a == "--file" ? file : zone) = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s --file PATH --zone NAME [--parse-only] [--passes N]\n",
                   argv[0]);
      return 2;
    }
  }
  std::uint64_t checksum = 0;
  std::uint64_t bytes = 0;
  const auto start = std::chrono::steady_clock::now();
  const dns::czds::RecordHandler handler = [&](const dns::czds::ParsedRecord& r) {
    if (parse_only) {
      bytes += r.rdata.size();
      return Status();
    }
    const importer::dns::DnsRecord d = importer::dns::NewDNSRecord(1, zone, r, 1);
    checksum ^= d.nk_hash + static_cast<std::uint64_t>(d.content_hash[0]);
    return Status();
  };
  auto outcome = dns::czds::ParseZoneFileWithOptions(Context(), file, zone, handler, false);
  for (int pass = 1; pass < passes && outcome.status.ok(); ++pass) {
    outcome = dns::czds::ParseZoneFileWithOptions(Context(), file, zone, handler, false);
  }
  const double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!outcome.status.ok()) {
    std::fprintf(stderr, "Error: %s\n", outcome.status.error().Message().c_str());
    return 1;
  }
  std::printf("%s\n", fmt::format("records={} seconds={:.3f} serial={} peak_rss_mb={:.0f} "
                                  "check={:x}",
                                  outcome.result.record_count, secs, outcome.result.soa_serial,
                                  bench::SelfPeakMb(), checksum ^ bytes)
                          .c_str());
  return 0;
}
