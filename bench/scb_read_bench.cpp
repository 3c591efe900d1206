// Reading speed and memory of the statistics office's bulk-file reader, over one file (made by
// tools/scbsample/generate.py; bench/run_scb_read_bench.sh makes and passes it):
//
//   scb_read_bench --file PATH [--rounds 5]
//
// Contenders, run alternately, each round in a fresh child process of this program so that
// every peak memory figure is that contender's own:
//   raw read        the file read in the reader's chunks and its line ends counted: the floor
//                   of any reader (the reference)
//   records         ForetagReader in batches of 5000: decoding, splitting, trimming
//   records + hash  the same with each record's content hash, as an import computes it
// Per contender: median MB/s and records/s, the spread of MB/s over the rounds, the peak
// memory of its runs and the ratio of its median to the reference's. Not a test: ctest never
// runs it.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "importer/scb/reader.h"

using namespace dv;

namespace {

constexpr std::size_t kReadSize = importer::scb::kDefaultReadSize;
const char* const kContenders[] = {"raw read", "records", "records + hash"};

// One run of a contender in this process: "<seconds> <records>" on standard output.
int RunContender(const std::string& name, const std::string& path) {
  auto source = importer::scb::FileSource(path);
  if (!source.ok()) {
    std::fprintf(stderr, "Error: %s\n", source.error().Message().c_str());
    return 1;
  }
  const auto start = std::chrono::steady_clock::now();
  std::int64_t records = 0;
  std::size_t hashed = 0;
  if (name == "raw read") {
    std::vector<char> buf(kReadSize);
    for (;;) {
      auto n = (*source)(buf.data(), buf.size());
      if (!n.ok()) {
        std::fprintf(stderr, "Error: %s\n", n.error().Message().c_str());
        return 1;
      }
      if (*n == 0) break;
      for (const char* p = buf.data();
           (p = static_cast<const char*>(std::memchr(p, '\n', buf.data() + *n - p))); ++p) {
        ++records;
      }
    }
  } else {
    const bool hash = name == "records + hash";
    importer::scb::ForetagReader reader(*source);
    std::vector<importer::scb::ForetagRecord> batch;
    for (;;) {
      if (auto s = reader.ReadBatch(batch, 5000); !s.ok()) {
        std::fprintf(stderr, "Error: %s\n", s.error().Message().c_str());
        return 1;
      }
      if (batch.empty()) break;
      records += static_cast<std::int64_t>(batch.size());
      if (hash) {
        for (const auto& r : batch) hashed += r.ContentHash().size();
      }
    }
  }
  const double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.6f %lld %zu\n", secs, static_cast<long long>(records), hashed);
  return 0;
}

struct Run {
  double seconds = 0;
  std::int64_t records = 0;
  double peak_mb = 0;
};

// Runs a contender in a child process and collects its figures.
bool Spawn(const std::string& self, const std::string& name, const std::string& path, Run& run) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    execl(self.c_str(), self.c_str(), "--contender", name.c_str(), "--file", path.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string out;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  rusage ru{};
  if (wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return false;
  }
  long long records = 0;
  if (std::sscanf(out.c_str(), "%lf %lld", &run.seconds, &records) != 2) return false;
  run.records = records;
  run.peak_mb = static_cast<double>(ru.ru_maxrss) / 1024.0;
  return true;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string file, contender;
  int rounds = 5;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 < argc && a == "--file") {
      file = argv[++i];
    } else if (i + 1 < argc && a == "--contender") {
      contender = argv[++i];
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
  if (!contender.empty()) return RunContender(contender, file);

  struct stat st {};
  if (stat(file.c_str(), &st) != 0) {
    std::fprintf(stderr, "Error: cannot stat %s\n", file.c_str());
    return 1;
  }
  const double mb = static_cast<double>(st.st_size) / 1e6;
  const std::string self = "/proc/self/exe";
  constexpr std::size_t kN = std::size(kContenders);
  std::vector<Run> runs[kN];
  Run warm;
  Spawn(self, "raw read", file, warm);  // the page cache holds the file from here on
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t k = 0; k < kN; ++k) {
      // Each round starts with another contender, so none always runs first.
      const std::size_t c = (k + static_cast<std::size_t>(r)) % kN;
      Run run;
      if (!Spawn(self, kContenders[c], file, run)) {
        std::fprintf(stderr, "Error: the %s run failed\n", kContenders[c]);
        return 1;
      }
      runs[c].push_back(run);
      std::printf("round %d  %-15s %8.3f s\n", r + 1, kContenders[c], run.seconds);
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
    for (const Run& run : runs[c]) {
      rates.push_back(mb / run.seconds);
      peak = std::max(peak, run.peak_mb);
    }
    const double median = Median(rates);
    if (c == 0) reference = median;
    const auto [lo, hi] = std::minmax_element(rates.begin(), rates.end());
    const double records_per_s =
        c == 0 ? 0 : static_cast<double>(runs[c].front().records) * median / mb;
    std::printf(
        "%s\n",
        fmt::format("{:<16} {:>12.1f} {:>12} {:>22} {:>9.1f} {:>12.2f}", kContenders[c], median,
                    c == 0 ? "-" : fmt::format("{:.0f}", records_per_s),
                    fmt::format("{:.1f}-{:.1f} ({:.1f}%)", *lo, *hi, 100.0 * (*hi - *lo) / median),
                    peak, median / reference)
            .c_str());
  }
  return 0;
}
