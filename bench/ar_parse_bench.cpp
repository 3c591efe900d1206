// `arsredovisning parse --fast` throughput at several worker counts on one generated storage
// tree (tools/arsample/generate.py tree). Each run is the program itself, started as a child
// with an empty result table, so its time is the whole command's and its peak memory its own.
// The worker counts take turns, round after round, each round in a rotated order.
//
//   ar_parse_bench --program PATH --db-url URL --storage DIR [--rounds N] [--workers 1,2,4,8]
//
// Prints per worker count: median files/s, the spread of the rounds (lowest..highest), the
// highest peak memory of its rounds and the ratio of its median to the first count's. Not a
// test: ctest never runs it (bench/run_ar_parse_bench.sh builds and runs it).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cli/arsredovisning_parse.h"
#include "common/context.h"
#include "database/pinned.h"
#include "database/pool.h"

namespace {

// Forks the program once per measurement, reads its printed summary through a pipe and turns it
// into a rate. Results gather per worker count until all rounds are over, and only then are
// medians and ratios worked out. The result tables have to be emptied before each run, and a
// failed child or a stored count that differs from the total ends the whole benchmark. A second
// part then times batch writes of made-up rows from this process, with no child and no files to
// parse.
struct RunResult {
  double files_per_second = 0;
  long peak_rss_kb = 0;
  int total = 0;
  int stored = 0;
};

// Returns the word after the first occurrence of label, skipping spaces: "  Total:   120\n" gives
// "120". A label that is not in the output gives "0", so the caller can add up counts that were
// not printed. A label that is there needs a value after it, since the result goes to stoi.
std::string Field(const std::string& out, const std::string& label) {
  const auto at = out.find(label);
  if (at == std::string::npos) return "0";
  const auto start = out.find_first_not_of(' ', at + label.size());
  return out.substr(start, out.find_first_of(" \n", start) - start);
}

RunResult RunOnce(const std::string& program, const std::string& db_url,
                  const std::string& storage, int workers) {
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    // Only stdout goes into the pipe; the child's stderr stays that of the benchmark.
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    setenv("DORVELANTH_DATABASE_URL", db_url.c_str(), 1);
    const std::string w = std::to_string(workers);
    execl(program.c_str(), program.c_str(), "arsredovisning", "parse", "--fast", "--workers",
          w.c_str(), "--storage-dir", storage.c_str(), "--error-log", "", nullptr);
    // Reached only if execl fails. _exit leaves the stdio buffers and exit handlers copied from
    // the parent alone, and 127 makes the parent's status check fail.
    _exit(127);
  }
  // While the parent holds a write end, the read loop would never see end of file.
  close(fds[1]);
  std::string out;
  char buf[65536];
  // The pipe is drained before waiting: a child blocked on a full pipe would never exit.
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  rusage ru{};
  // wait4 gives the usage of this one child, where RUSAGE_CHILDREN would give the highest peak of
  // all children so far.
  wait4(pid, &status, 0, &ru);
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "parse with %d workers failed (status %d):\n%s\n", workers, status,
                 out.c_str());
    std::exit(1);
  }
  RunResult r;
  r.total = std::stoi(Field(out, "  Total:"));
  // A file may end up under either count: 90 parsed and 10 revisions make 100 stored, which main
  // checks against the total.
  r.stored = std::stoi(Field(out, "  Parsed:")) + std::stoi(Field(out, "  Revisions:"));
  r.files_per_second = r.total / secs;
  r.peak_rss_kb = ru.ru_maxrss;
  return r;
}

// The ceiling of one writer: batches of 1000 annual-report records, as the fast path builds
// them, written one after the other on a pinned connection; records per second.
double WriterCeiling(dv::database::Pool& pool, int batches) {
  dv::database::PinnedSession session(pool);
  if (!session.Pin(dv::Context()).ok()) std::exit(1);
  dv::cli::ParseState state;
  std::string financials = "{";
  // Builds {"Post0":1000.0,"Post1":1001.0, and so on up to "Post39":1039.0}, the same text for
  // every row.
  for (int k = 0; k < 40; ++k) financials += fmt::format("{}\"Post{}\":{}.0", k ? "," : "", k, 1000 + k);
  financials += "}";
  const auto start = std::chrono::steady_clock::now();
  int stored = 0;
  for (int b = 0; b < batches; ++b) {
    std::vector<dv::cli::ParsedRow> rows(dv::cli::kParseBatchSize);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // Keeps keys distinct across batches as long as a batch has at most 1000 rows: batch 2, row
      // 5 gives n = 2005 and org_nr 5500002005.
      const int n = b * 1000 + static_cast<int>(i);
      rows[i].org_nr = fmt::format("55{:08d}", n);
      rows[i].fiscal_year = "2023";
      rows[i].report_uuid = fmt::format("{:08x}-cccc-4000-8000-{:012d}", n, n);
      rows[i].source_file = "/bench/2024/reports/" + rows[i].report_uuid + ".xhtml";
      rows[i].revenue = 100000 + n;
      rows[i].total_assets = 900000 + n;
      rows[i].equity = 400000;
      rows[i].employee_count = 4;
      rows[i].financials = financials;
    }
    stored += dv::cli::WriteParseBatch(dv::Context(), session, std::move(rows), state).stored;
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return stored / secs;
}

// Takes a copy because it sorts, and needs at least one value. An even count averages the middle
// two: 3, 1, 2, 10 gives 2.5.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string program, db_url, storage, workers_text = "1,2,4,8";
  int rounds = 3;
  // Options are read in name and value pairs; fewer than 3 rounds are raised to 3.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i], v = argv[i + 1];
    if (k == "--program") program = v;
    else if (k == "--db-url") db_url = v;
    else if (k == "--storage") storage = v;
    else if (k == "--rounds") rounds = std::max(3, std::stoi(v));
    else if (k == "--workers") workers_text = v;
  }
  if (program.empty() || db_url.empty() || storage.empty()) {
    std::fprintf(stderr, "usage: ar_parse_bench --program P --db-url U --storage DIR "
                         "[--rounds N] [--workers 1,2,4,8]\n");
    return 2;
  }
  std::vector<int> workers;
  std::stringstream in(workers_text);
  for (std::string item; std::getline(in, item, ',');) workers.push_back(std::stoi(item));

  auto pool = dv::database::Pool::Open(db_url, {});
  if (!pool.ok()) {
    std::fprintf(stderr, "%s\n", pool.error().Message().c_str());
    return 1;
  }
  // VACUUM goes in a call of its own because PostgreSQL refuses it inside a transaction block. Its
  // result is ignored, while a failed TRUNCATE ends the benchmark.
  auto empty_tables = [&] {
    auto st = pool->Exec(dv::Context(),
                         "TRUNCATE bolagsverket.arsredovisning_parsed, "
                         "bolagsverket.arsredovisning_revisions");
    if (!st.ok()) {
      std::fprintf(stderr, "%s\n", st.error().Message().c_str());
      std::exit(1);
    }
    (void)pool->Exec(dv::Context(), "VACUUM bolagsverket.arsredovisning_parsed");
  };

  // A count listed twice in --workers pools its runs here and prints the same row twice.
  std::map<int, std::vector<RunResult>> results;
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t k = 0; k < workers.size(); ++k) {
      // With 1,2,4,8 the second round runs 2,4,8,1, so no count always goes first.
      const int w = workers[(k + static_cast<std::size_t>(round)) % workers.size()];
      empty_tables();
      const RunResult r = RunOnce(program, db_url, storage, w);
      // A run that left files unstored did less work, so its rate could not be compared with the
      // others.
      if (r.stored != r.total) {
        std::fprintf(stderr, "%d workers stored %d of %d files\n", w, r.stored, r.total);
        return 1;
      }
      std::printf("round %d, %2d workers: %8.1f files/s (%d files)\n", round + 1, w,
                  r.files_per_second, r.total);
      std::fflush(stdout);
      results[w].push_back(r);
    }
  }
  std::printf("\n| workers | median files/s | spread (files/s) | peak memory | median vs %d worker%s |\n",
              workers.front(), workers.front() == 1 ? "" : "s");
  std::printf("|---|---|---|---|---|\n");
  const double reference = [&] {
    std::vector<double> v;
    for (const auto& r : results[workers.front()]) v.push_back(r.files_per_second);
    return Median(v);
  }();
  for (int w : workers) {
    std::vector<double> rates;
    long peak = 0;
    for (const auto& r : results[w]) {
      rates.push_back(r.files_per_second);
      peak = std::max(peak, r.peak_rss_kb);
    }
    const double median = Median(rates);
    std::printf("| %d | %.1f | %.1f..%.1f | %.1f MB | %.2fx |\n", w, median,
                *std::min_element(rates.begin(), rates.end()),
                *std::max_element(rates.begin(), rates.end()), peak / 1024.0,
                median / reference);
  }
  std::vector<double> ceiling;
  for (int round = 0; round < rounds; ++round) {
    // Each round generates the same keys, so rows left from the round before would collide with
    // the new ones.
    empty_tables();
    ceiling.push_back(WriterCeiling(*pool, 10));
  }
  std::printf("\nOne writer alone (10 batches of 1000 records, COPY + upsert): median %.0f "
              "records/s, spread %.0f..%.0f\n",
              Median(ceiling), *std::min_element(ceiling.begin(), ceiling.end()),
              *std::max_element(ceiling.begin(), ceiling.end()));
  return 0;
}
