// Reading speed and memory of the statistics office's bulk-file reader, over one file (made by
// tools/scbsample/generate.py; bench/run_scb_read_bench.sh makes and passes it):
//
//   scb_read_bench --file PATH [--rounds 5]
//
// Contenders, run alternately, each round in a fresh child process (bench/support) so that
// every peak memory figure is that contender's own:
//   raw read        the file read in the reader's chunks and its line ends counted: the floor
//                   of any reader (the reference)
//   records         ForetagReader in batches of 5000: decoding, splitting, trimming
//   records + hash  the same with each record's content hash, as an import computes it
// Per contender: median MB/s and records/s, the spread of MB/s over the rounds, the peak
// memory of its runs and the ratio of its median to the reference's. Not a test: ctest never
// runs it.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "importer/scb/reader.h"
#include "support/harness.h"

using namespace dv;

namespace {

constexpr std::size_t kReadSize = importer::scb::kDefaultReadSize;
const char* const kContenders[] = {"raw read", "records", "records + hash"};

// Where the hashes go, so that the compiler cannot leave them out.
volatile std::size_t g_sink = 0;

// One run of a contender: the records it read.
Result<std::int64_t> RunContender(std::size_t contender, const std::string& path) {
  DV_ASSIGN(auto source, importer::scb::FileSource(path));
  std::int64_t records = 0;
  if (contender == 0) {
    std::vector<char> buf(kReadSize);
    for (;;) {
      DV_ASSIGN(const std::size_t n, source(buf.data(), buf.size()));
      if (n == 0) return records;
      for (const char* p = buf.data();
           (p = static_cast<const char*>(std::memchr(p, '\n', buf.data() + n - p))); ++p) {
        ++records;
      }
    }
  }
  const bool hash = contender == 2;
  std::size_t hashed = 0;
  importer::scb::ForetagReader reader(source);
  std::vector<importer::scb::ForetagRecord> batch;
  for (;;) {
    DV_TRY(reader.ReadBatch(batch, 5000));
    if (batch.empty()) break;
    records += static_cast<std::int64_t>(batch.size());
    if (hash) {
      for (const auto& r : batch) hashed += r.ContentHash().size();
    }
  }
  g_sink = hashed;
  return records;
}

}  // namespace

int main(int argc, char** argv) {
  std::string file;
  int rounds = 5;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 < argc && a == "--file") {
      file = argv[++i];
    } else if (i + 1 < argc && a == "--rounds") {
      rounds = std::max(3, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: %s --file PATH [--rounds N (at least 3)]\n", argv[0]);
      return 2;
    }
  }
  if (file.empty()) {
    std::fprintf(stderr, "usage: %s --file PATH [--rounds N (at least 3)]\n", argv[0]);
    return 2;
  }
  struct stat st {};
  if (stat(file.c_str(), &st) != 0) {
    std::fprintf(stderr, "Error: cannot stat %s\n", file.c_str());
    return 1;
  }
  const double mb = static_cast<double>(st.st_size) / 1e6;
  constexpr std::size_t kN = std::size(kContenders);
  std::vector<bench::Figures> runs[kN];
  // The page cache holds the file from here on.
  (void)bench::RunChild([&] { return RunContender(0, file); });
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t k = 0; k < kN; ++k) {
      const std::size_t c = bench::Turn(static_cast<std::size_t>(r), k, kN);
      auto run = bench::RunChild([&] { return RunContender(c, file); });
      if (!run.ok()) {
        std::fprintf(stderr, "Error: the %s run failed: %s\n", kContenders[c],
                     run.error().Message().c_str());
        return 1;
      }
      runs[c].push_back(*run);
      std::printf("round %d  %-15s %8.3f s\n", r + 1, kContenders[c], run->seconds);
    }
  }

  std::printf("\nfile: %s, %.1f MB, %lld records (the reader's count), %d rounds\n\n", file.c_str(),
              mb, static_cast<long long>(runs[1].front().records), rounds);
  std::printf("%-16s %12s %12s %22s %9s %12s\n", "contender", "median MB/s", "records/s",
              "spread MB/s (min-max)", "peak MB", "x reference");
  double reference = 0;
  for (std::size_t c = 0; c < kN; ++c) {
    std::vector<double> rates;
    double peak = 0;
    for (const auto& run : runs[c]) {
      rates.push_back(mb / run.seconds);
      peak = std::max(peak, run.peak_mb);
    }
    const bench::Summary s = bench::Summarize(rates);
    if (c == 0) reference = s.median;
    const double records_per_s =
        c == 0 ? 0 : static_cast<double>(runs[c].front().records) * s.median / mb;
    std::printf("%s\n", fmt::format("{:<16} {:>12.1f} {:>12} {:>22} {:>9.1f} {:>12.2f}",
                                    kContenders[c], s.median,
                                    c == 0 ? "-" : fmt::format("{:.0f}", records_per_s),
                                    fmt::format("{:.1f}-{:.1f} ({:.1f}%)", s.lo, s.hi,
                                                s.SpreadPercent()),
                                    peak, s.median / reference)
                            .c_str());
  }
  return 0;
}
