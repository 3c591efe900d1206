// Imports one zone file into PostgreSQL through the DNS importer and reports what it did, how
// long it took and the process's peak memory, as one line of key=value pairs for
// bench/run_dns_import_bench.sh:
//
//   dns_import_bench --url URL --file PATH --zone NAME [--service] [--fast] [--in-memory]
//                    [--batch-size N] [--verbose]
//   dns_import_bench --emit-copy OUT --file PATH --zone NAME --zone-id ID
//
// The second form writes the rows an initial load stores (each natural key once) as COPY text
// of the same columns, for loading with psql's \copy as the reference.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include <fmt/format.h>

#include "common/log/log.h"
#include "database/copy.h"
#include "dns/czds/zonefile.h"
#include "importer/dns/hash_table.h"
#include "importer/dns/importer.h"
#include "importer/dns/record.h"

using namespace dv;

namespace {

void Field(std::string& out, const std::string& v, bool null_if_empty, bool last = false) {
  if (null_if_empty && v.empty()) {
    out += "\\N";
  } else {
    database::AppendCopyText(out, v);
  }
  out += last ? '\n' : '\t';
}

int EmitCopy(const std::string& out_path, const std::string& file, const std::string& zone,
             std::int64_t zone_id) {
  std::ofstream out(out_path, std::ios::binary);
  importer::dns::HashSet64 seen;
  std::string line;
  std::uint32_t serial = 0;
  const dns::czds::RecordHandler handler = [&](const dns::czds::ParsedRecord& p) {
    if (p.rr_type == "SOA" && serial == 0) {
      std::sscanf(p.rdata.c_str(), "%*s %*s %u", &serial);
    }
    const auto r = importer::dns::NewDNSRecord(zone_id, zone, p, serial);
    if (!seen.Insert(r.nk_hash)) return Status();
    line.clear();
    Field(line, std::to_string(r.zone_id), false);
    Field(line, r.zone_name, false);
    Field(line, r.name, false);
    Field(line, std::to_string(r.ttl), false);
    Field(line, r.rr_class, false);
    Field(line, r.rr_type, false);
    Field(line, r.rdata, false);
    Field(line, r.rdata_addr, true);
    Field(line, r.rdata_target, true);
    Field(line, r.rdata_prio ? std::to_string(*r.rdata_prio) : "", true);
    Field(line, r.rdata_txt, true);
    Field(line, r.domain_name, true);
    Field(line, std::to_string(r.fqdn_labels), false);
    Field(line, r.content_hash, false);
    Field(line, r.rdata_hash, false);
    Field(line, serial == 0 ? "" : std::to_string(serial), true);
    Field(line, std::to_string(r.NKHashColumn()), false, true);
    out << line;
    return Status();
  };
  const auto outcome = dns::czds::ParseZoneFileWithOptions(Context(), file, zone, handler, false);
  if (!outcome.status.ok()) {
    std::fprintf(stderr, "Error: %s\n", outcome.status.error().Message().c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string url, file, zone, emit;
  std::int64_t zone_id = 0;
  importer::dns::ZoneFile zf{.source = importer::dns::ZoneSource::kTransfer};
  importer::dns::ImportOptions opt;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--service") {
      zf.source = importer::dns::ZoneSource::kService;
    } else if (a == "--fast") {
      opt.fast_mode = true;
    } else if (a == "--in-memory") {
      opt.in_memory = true;
    } else if (a == "--verbose") {  // the importer's step lines, to look into one run
      opt.verbose = true;
    } else if (i + 1 < argc && a == "--batch-size") {
      opt.batch_size = std::stoi(argv[++i]);
    } else if (i + 1 < argc && a == "--zone-id") {
      zone_id = std::stoll(argv[++i]);
    } else if (i + 1 < argc && (a == "--url" || a == "--file" || a == "--zone" || a == "--emit-copy")) {
      (a == "--url" ? url : a == "--file" ? file : a == "--zone" ? zone : emit) = argv[++i];
    } else {
      std::fprintf(stderr, "usage: see the comment at the top of dns_import_bench.cpp\n");
      return 2;
    }
  }
  if (!emit.empty()) return EmitCopy(emit, file, zone, zone_id);
  if (opt.verbose) common::log::SetOutputs(&std::cerr, &std::cerr);
  auto pool = database::Pool::Open(url, {.max_open = 4, .max_idle = 4});
  if (!pool.ok()) {
    std::fprintf(stderr, "Error: %s\n", pool.error().Message().c_str());
    return 1;
  }
  zf.path = file;
  const auto start = std::chrono::steady_clock::now();
  auto stats = importer::dns::ImportZone(Context(), *pool, zone, zf, opt);
  const double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!stats.ok()) {
    std::fprintf(stderr, "Error: %s\n", stats.error().Message().c_str());
    return 1;
  }
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("%s\n",
              fmt::format("records={} seconds={:.3f} inserted={} updated={} unchanged={} "
                          "deleted={} peak_rss_mb={:.0f}",
                          stats->total_records, secs, stats->inserted, stats->updated,
                          stats->unchanged, stats->deleted,
                          static_cast<double>(ru.ru_maxrss) / 1024.0)
                  .c_str());
  (void)pool->Close();
  return 0;
}
