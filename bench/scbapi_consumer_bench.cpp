// How fast the API company sync consumes its batches, from saved responses (the rate limiter
// does not apply to a replay), so that the database side can be judged against the register's
// pace: one request per 1.1 s, one batch of up to 2000 companies per fetch.
//
//   scbapi_consumer_bench --generate DIR [--records 200000]
//   scbapi_consumer_bench --dir DIR --db-url URL [--rounds 3]
//
// --generate writes a synthetic register's answers in the order the walk asks for them (the
// count of all companies, then per prefix its count and, when it fits one fetch, its rows),
// spread so that the walk splits "16" down to four digits of 2000 companies each.
// The run compares two contenders, alternately, each round in fresh child processes so that
// the peak memory is the contender's own: "normal" (multi-row inserts) and "fast" (COPY under
// the bulk-load settings). Each child empties the tables, times a first load and then an
// unchanged re-run. Per contender and phase: median records/s, spread, peak memory, the median
// ratio to "normal", and the slowest batch against two request intervals. Not a test.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "database/pool.h"
#include "importer/scbimp/importer.h"
#include "scbapi/client.h"

using namespace dv;
namespace fs = std::filesystem;

namespace {

constexpr double kRequestInterval = 1.1;  // seconds, the commands' default
const char* const kContenders[] = {"normal", "fast"};

struct Writer {
  fs::path dir;
  int counts = 0, fetches = 0;
  void Put(const std::string& endpoint, int n, const std::string& body) const {
    fs::create_directories(dir / endpoint);
    std::ofstream(dir / endpoint / fmt::format("batch_{:03d}.json", n)) << body;
  }
  void Count(std::int64_t n) { Put("RaknaForetag", ++counts, std::to_string(n)); }
  void Fetch(const std::vector<std::string>& numbers, std::size_t from, std::size_t to) {
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    for (std::size_t i = from; i < to; ++i) {
      const std::string& nr = numbers[i];
      rows.push_back({{"PeOrgNr", nr},
                      {"OrgNr", nr.substr(2)},
                      {"Företagsnamn", "Bolag " + nr + " AB"},
                      {"Juridisk form, kod", "49"},
                      {"Företagsstatus, kod", "1"},
                      {"PostAdress", "Storgatan " + std::to_string(i % 97)},
                      {"PostNr", "11122"},
                      {"PostOrt", "STOCKHOLM"},
                      {"Antal arbetsställen", std::to_string(i % 5)},
                      {"Bransch_1, kod", "62010"},
                      {"Bransch_1", "Dataprogrammering"},
                      {"Startdatum", "2001-02-03"}});
    }
    Put("HamtaForetag", ++fetches, rows.dump());
  }
};

// The walk of scbapi/fetcher.h over a sorted list of numbers.
void Walk(Writer& w, const std::vector<std::string>& numbers, const std::string& prefix) {
  const auto lo = std::lower_bound(numbers.begin(), numbers.end(), prefix);
  const auto hi = std::lower_bound(numbers.begin(), numbers.end(), prefix + ":");
  const auto n = hi - lo;
  w.Count(n);
  if (n <= 0) return;
  if (n > 2000 && prefix.size() < 12) {
    for (char d = '0'; d <= '9'; ++d) Walk(w, numbers, prefix + d);
    return;
  }
  w.Fetch(numbers, lo - numbers.begin(), std::min<std::size_t>(hi - numbers.begin(),
                                                               (lo - numbers.begin()) + 2000));
}

int Generate(const fs::path& dir, std::int64_t records) {
  fs::remove_all(dir);
  std::vector<std::string> numbers;
  numbers.reserve(static_cast<std::size_t>(records));
  const std::int64_t step = 10000000000LL / records;
  for (std::int64_t i = 0; i < records; ++i) numbers.push_back(fmt::format("16{:010d}", i * step));
  Writer w{dir};
  w.Count(records);
  for (const char* p : {"16", "19", "20"}) Walk(w, numbers, p);
  std::printf("%s: %lld records, %d counts, %d fetches\n", dir.c_str(),
              static_cast<long long>(records), w.counts, w.fetches);
  return 0;
}

// One contender in this process: "<first s> <re-run s> <records> <slowest batch s, first>
// <slowest batch s, re-run>".
int RunContender(const std::string& name, const std::string& dir, const std::string& url) {
  auto pool = database::Pool::Open(url, {.max_open = 4, .max_idle = 4});
  if (!pool.ok()) {
    std::fprintf(stderr, "Error: %s\n", pool.error().Message().c_str());
    return 1;
  }
  if (auto st = pool->Exec(Context(),
                           "TRUNCATE scb.foretag_api, scb.foretag_api_changelog, "
                           "scb.foretag_api_archive, scb.sync_progress");
      !st.ok()) {
    std::fprintf(stderr, "Error: %s\n", st.error().Message().c_str());
    return 1;
  }
  double times[2] = {0, 0}, slowest[2] = {0, 0};
  std::int64_t records = 0;
  for (int phase = 0; phase < 2; ++phase) {
    scbapi::ClientConfig cfg;
    cfg.replay_dir = dir;
    auto api = scbapi::NewClient(cfg);
    if (!api.ok()) return 1;
    auto last = std::chrono::steady_clock::now();
    importer::scbimp::ImporterOptions o;
    o.fast_mode = name == "fast";
    o.progress = [&](const importer::scbimp::SyncProgress& p) {
      const auto now = std::chrono::steady_clock::now();
      if (p.batch_num > 0) {
        slowest[phase] =
            std::max(slowest[phase], std::chrono::duration<double>(now - last).count());
      }
      last = now;
    };
    importer::scbimp::ForetagImporter imp(*pool, *api, std::move(o));
    const auto start = std::chrono::steady_clock::now();
    auto stats = imp.SyncByPrefix(Context());
    if (!stats.ok()) {
      std::fprintf(stderr, "Error: %s\n", stats.error().Message().c_str());
      return 1;
    }
    times[phase] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    records = stats->total_records;
  }
  std::printf("%.6f %.6f %lld %.6f %.6f\n", times[0], times[1], static_cast<long long>(records),
              slowest[0], slowest[1]);
  return 0;
}

struct Run {
  double first = 0, rerun = 0, slow_first = 0, slow_rerun = 0, peak_mb = 0;
  long long records = 0;
};

bool Spawn(const std::string& name, const std::string& dir, const std::string& url, Run& run) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    execl("/proc/self/exe", "scbapi_consumer_bench", "--contender", name.c_str(), "--dir",
          dir.c_str(), "--db-url", url.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string out;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  rusage ru{};
  if (wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return false;
  }
  if (std::sscanf(out.c_str(), "%lf %lf %lld %lf %lf", &run.first, &run.rerun, &run.records,
                  &run.slow_first, &run.slow_rerun) != 5) {
    return false;
  }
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
  std::string dir, url, contender, generate;
  std::int64_t records = 200000;
  int rounds = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i], v = argv[i + 1];
    if (a == "--dir") dir = v;
    else if (a == "--db-url") url = v;
    else if (a == "--contender") contender = v;
    else if (a == "--generate") generate = v;
    else if (a == "--records") records = std::max<std::int64_t>(1, std::stoll(v));
    else if (a == "--rounds") rounds = std::max(3, std::stoi(v));
  }
  if (!generate.empty()) return Generate(generate, records);
  if (dir.empty() || url.empty()) {
    std::fprintf(stderr, "usage: %s --generate DIR [--records N] | --dir DIR --db-url URL "
                         "[--rounds N]\n", argv[0]);
    return 2;
  }
  if (!contender.empty()) return RunContender(contender, dir, url);

  constexpr std::size_t kN = std::size(kContenders);
  std::vector<Run> runs[kN];
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t k = 0; k < kN; ++k) {
      const std::size_t c = (k + static_cast<std::size_t>(r)) % kN;  // alternate who goes first
      Run run;
      if (!Spawn(kContenders[c], dir, url, run)) {
        std::fprintf(stderr, "Error: the %s run failed\n", kContenders[c]);
        return 1;
      }
      runs[c].push_back(run);
      std::printf("round %d  %-7s first %8.3f s  re-run %8.3f s\n", r + 1, kContenders[c],
                  run.first, run.rerun);
    }
  }
  std::printf("\n%lld records, %d rounds; two request intervals = %.1f s\n\n",
              runs[0].front().records, rounds, 2 * kRequestInterval);
  std::printf("%-8s %-8s %12s %24s %9s %11s %16s\n", "mode", "phase", "records/s",
              "spread rec/s (min-max)", "peak MB", "x normal", "slowest batch s");
  for (int phase = 0; phase < 2; ++phase) {
    double reference = 0;
    for (std::size_t c = 0; c < kN; ++c) {
      std::vector<double> rates;
      double peak = 0, slowest = 0;
      for (const Run& run : runs[c]) {
        rates.push_back(static_cast<double>(run.records) / (phase == 0 ? run.first : run.rerun));
        peak = std::max(peak, run.peak_mb);
        slowest = std::max(slowest, phase == 0 ? run.slow_first : run.slow_rerun);
      }
      const double median = Median(rates);
      if (c == 0) reference = median;
      const auto [lo, hi] = std::minmax_element(rates.begin(), rates.end());
      std::printf("%s\n", fmt::format("{:<8} {:<8} {:>12.0f} {:>24} {:>9.1f} {:>11.2f} {:>16.3f}",
                                      kContenders[c], phase == 0 ? "first" : "re-run", median,
                                      fmt::format("{:.0f}-{:.0f} ({:.1f}%)", *lo, *hi,
                                                  100.0 * (*hi - *lo) / median),
                                      peak, median / reference, slowest)
                              .c_str());
    }
  }
  return 0;
}
