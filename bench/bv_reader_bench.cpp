// How fast the company file reader turns a bulk file into records, without the database. The
// contenders run one after the other in every round, each in a process of its own (so that
// each one's peak memory is its own), in a rotating order, over the same file in the page
// cache:
//
//   read      the file read in 32 KiB chunks and its line feeds counted: the floor (reference)
//   csv       the records split into fields (backslash-quote pairs replaced, CSV rules)
//   records   CompanyRecord for every row, as the importer receives them
//   importer  records with the natural key and content hash the importer computes for each
//
// For each contender it prints the median MB/s (10^6 bytes) and records/s over the rounds,
// the spread of the times ((max - min) / median), the peak resident memory, and the ratio of
// its median time to the reference's. Not a test: ctest never runs it.
//
//   bv_reader_bench --file PATH [--rounds N]          (bench/run_bv_reader_bench.sh)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/byte_source.h"
#include "importer/bolagsverket/csv_reader.h"
#include "importer/bolagsverket/parser.h"
#include "support/harness.h"

using namespace dv;
namespace bv = dv::importer::bolagsverket;

namespace {

constexpr const char* kContenders[] = {"read", "csv", "records", "importer"};
constexpr int kReference = 0;

// Where the records' work goes, so that the compiler cannot leave it out.
volatile std::size_t g_sink = 0;

Result<std::int64_t> FileBytes(const std::string& path) {
  DV_ASSIGN(auto file, common::FileSource::Open(path));
  std::vector<char> buf(bv::CsvSanitizingReader::kChunkSize);
  std::int64_t total = 0;
  for (;;) {
    DV_ASSIGN(const std::size_t n, file.Read(buf.data(), buf.size()));
    if (n == 0) return total;
    total += static_cast<std::int64_t>(n);
  }
}

// Runs one contender over the file; returns the number of records (lines for "read").
Result<std::int64_t> Run(int contender, const std::string& path) {
  DV_ASSIGN(auto file, common::FileSource::Open(path));
  std::int64_t records = 0;
  if (contender == 0) {
    std::vector<char> buf(bv::CsvSanitizingReader::kChunkSize);
    for (;;) {
      DV_ASSIGN(const std::size_t n, file.Read(buf.data(), buf.size()));
      if (n == 0) return records;
      for (const char* p = buf.data();
           (p = static_cast<const char*>(std::memchr(p, '\n', buf.data() + n - p))) != nullptr;
           ++p) {
        ++records;
      }
    }
  }
  if (contender == 1) {
    bv::CsvReader csv(file);
    std::vector<std::string_view> fields;
    for (;;) {
      DV_ASSIGN(const bool got, csv.Read(fields));
      if (!got) return records;
      ++records;
    }
  }
  bv::Parser parser(file);
  DV_TRY(parser.ParseHeader());
  std::size_t checksum = 0;  // keeps the work from being optimised away
  for (;;) {
    DV_ASSIGN(auto record, parser.Next());
    if (!record) break;
    ++records;
    if (contender == 3) {
      checksum += record->NaturalKey().size() + record->ContentHash()[0];
    } else {
      checksum += record->org_nr.size();
    }
  }
  g_sink = checksum;
  return records;
}

}  // namespace

int main(int argc, char** argv) {
  std::string path;
  int rounds = 5;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--file" && i + 1 < argc) {
      path = argv[++i];
    } else if (a == "--rounds" && i + 1 < argc) {
      rounds = std::max(3, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: %s --file PATH [--rounds N (at least 3)]\n", argv[0]);
      return 2;
    }
  }
  // Once through the file first, so that every contender finds it in the page cache.
  auto bytes = FileBytes(path);
  if (!bytes.ok()) {
    std::fprintf(stderr, "Error: %s\n", bytes.error().Message().c_str());
    return 1;
  }
  constexpr int kCount = static_cast<int>(std::size(kContenders));
  std::vector<std::vector<bench::Figures>> results(kCount);
  for (int round = 0; round < rounds; ++round) {
    for (int k = 0; k < kCount; ++k) {
      const int contender = static_cast<int>(bench::Turn(round, k, kCount));
      auto o = bench::RunChild([&] { return Run(contender, path); });
      if (!o.ok()) {
        std::fprintf(stderr, "Error: %s: %s\n", kContenders[contender],
                     o.error().Message().c_str());
        return 1;
      }
      results[contender].push_back(*o);
    }
  }

  const double mb = static_cast<double>(*bytes) / 1e6;
  std::vector<double> ref_times;
  for (const auto& o : results[kReference]) ref_times.push_back(o.seconds);
  const double ref_median = bench::Median(ref_times);
  std::printf("%s\n", fmt::format("file {} ({:.1f} MB), {} rounds", path, mb, rounds).c_str());
  std::printf("%s\n", fmt::format("{:<9} {:>10} {:>9} {:>12} {:>9} {:>10} {:>9}", "contender",
                                  "records", "MB/s", "records/s", "spread", "peak MB", "ratio")
                          .c_str());
  for (int c = 0; c < kCount; ++c) {
    std::vector<double> times;
    double peak = 0;
    for (const auto& o : results[c]) {
      times.push_back(o.seconds);
      peak = std::max(peak, o.peak_mb);
    }
    const bench::Summary s = bench::Summarize(times);
    const double median = s.median;
    const double spread = s.SpreadPercent() / 100;
    const std::int64_t records = results[c].front().records;
    std::printf("%s\n", fmt::format("{:<9} {:>10} {:>9.1f} {:>12.0f} {:>8.1f}% {:>10.1f} {:>8.2f}x",
                                    kContenders[c], records, mb / median,
                                    static_cast<double>(records) / median, 100 * spread, peak,
                                    median / ref_median)
                            .c_str());
  }
  return 0;
}
