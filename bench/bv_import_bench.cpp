// Company import benchmark driver (bench/run_bv_import_bench.sh runs it): a synthetic company
// register loaded into bolagsverket.companies of a migrated database by the importer, against a
// plain `psql \copy` of the very rows the importer stores into the same indexed table (the
// limit: no reading, hashing or comparing at all). Three scenarios:
//
//   first load      the table emptied before each run: psql \copy (the reference), the batch
//                   path, --fast
//   unchanged       the same file once more over a loaded, vacuumed table: batch path, --fast
//   1% changed      a later edition (1% of the companies changed, 1% gone) over a loaded,
//                   vacuumed table: batch path, --fast
//
// Every run is a child process of its own; the contenders of a scenario take turns in each
// round (the first of a round rotating), at least 3 rounds. Per contender it prints the median
// time, rows per second, the spread ((max - min) / median), the child's peak resident memory,
// and the ratio of its median rate to the reference's. Preparing a run (emptying or loading
// the table, VACUUM) is not timed. Not a test: ctest never runs it.
//
//   bv_import_bench --db URL --base FILE --changed FILE --copy FILE [--rounds N]
//                   [--batch-size N] [--scenarios first,unchanged,changed]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/byte_source.h"
#include "common/context.h"
#include "common/fsutil/path.h"
#include "database/pool.h"
#include "importer/bolagsverket/importer.h"

namespace {

using dv::Result;
namespace bv = dv::importer::bolagsverket;

// ---- Rounds of child processes and their medians: the one place that times contenders. ----

struct Outcome {
  long rows = 0;
  double seconds = 0;
  double peak_mb = 0;
};

struct Contender {
  std::string name;
  std::function<void()> prepare;  // untimed, in this process, before each run
  std::function<long()> run;      // in the child: the rows it handled; below 0 for a failure
};

// Runs fn in a child process: its wall time (as the parent sees it), result and peak memory.
Outcome InChild(const Contender& c) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(1);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const long rows = c.run();
    const std::string line = std::to_string(rows);
    (void)!write(fds[1], line.data(), line.size());
    _exit(rows < 0 ? 1 : 0);
  }
  close(fds[1]);
  std::string line;
  char buf[64];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) line.append(buf, n);
  close(fds[0]);
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  const double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "Error: %s failed\n", c.name.c_str());
    std::exit(1);
  }
  return Outcome{std::atol(line.c_str()), secs, static_cast<double>(ru.ru_maxrss) / 1024.0};
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Summary {
  std::string name;
  long rows = 0;
  double median = 0, spread = 0, peak_mb = 0;
  double Rate() const { return static_cast<double>(rows) / median; }
};

// The contenders in turns, the first of each round rotating; a summary per contender.
std::vector<Summary> Rounds(const std::vector<Contender>& contenders, int rounds) {
  std::vector<std::vector<Outcome>> out(contenders.size());
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t k = 0; k < contenders.size(); ++k) {
      const std::size_t c = (round + k) % contenders.size();
      if (contenders[c].prepare) contenders[c].prepare();
      out[c].push_back(InChild(contenders[c]));
      std::fprintf(stderr, "   round %d %-22s %.2fs\n", round + 1, contenders[c].name.c_str(),
                   out[c].back().seconds);
    }
  }
  std::vector<Summary> sums;
  for (std::size_t c = 0; c < contenders.size(); ++c) {
    std::vector<double> times;
    Summary s{.name = contenders[c].name, .rows = out[c].front().rows};
    for (const Outcome& o : out[c]) {
      times.push_back(o.seconds);
      s.peak_mb = std::max(s.peak_mb, o.peak_mb);
    }
    s.median = Median(times);
    s.spread = (*std::max_element(times.begin(), times.end()) -
                *std::min_element(times.begin(), times.end())) /
               s.median;
    sums.push_back(s);
  }
  return sums;
}

void Print(const std::string& scenario, const std::vector<Summary>& sums, double ref_rate) {
  for (const auto& s : sums) {
    std::printf("%s\n", fmt::format("| {:<12} | {:<20} | {:>9} | {:>8.2f} | {:>10.0f} | {:>6.1f}% | "
                                    "{:>8.0f} | {:>7.2f} |",
                                    scenario, s.name, s.rows, s.median, s.Rate(),
                                    100 * s.spread, s.peak_mb, s.Rate() / ref_rate)
                            .c_str());
  }
}

// ---- The contenders. ----

std::string g_db, g_base, g_changed, g_copy;
int g_batch = 1000;

void Psql(const std::string& sql) {
  const std::string cmd =
      fmt::format("psql '{}' -X -q -v ON_ERROR_STOP=1 -c \"{}\" >/dev/null", g_db, sql);
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "Error: psql failed: %s\n", sql.c_str());
    std::exit(1);
  }
}

void Empty() {
  Psql("TRUNCATE bolagsverket.companies, bolagsverket.companies_changelog, "
       "bolagsverket.companies_archive RESTART IDENTITY");
}

// One import in this (child) process: the rows read, or -1.
long Import(const std::string& path, bool fast) {
  auto pool = dv::database::Pool::Open(g_db, {.max_open = 12, .max_idle = 12});
  if (!pool.ok()) return -1;
  auto file = dv::common::FileSource::Open(path);
  if (!file.ok()) return -1;
  const bv::CompanyImporter importer(*pool, {.batch_size = g_batch, .fast_mode = fast});
  auto r = importer.Import(dv::Context(), *file, dv::common::fsutil::Base(path));
  (void)pool->Close();
  if (!r.ok()) {
    std::fprintf(stderr, "import: %s\n", r.error().Message().c_str());
    return -1;
  }
  std::fprintf(stderr, "     %ld read: %ld ins, %ld upd, %ld unch, %ld del, %ld err\n",
               static_cast<long>(r->total_records), static_cast<long>(r->inserted),
               static_cast<long>(r->updated), static_cast<long>(r->unchanged),
               static_cast<long>(r->deleted), static_cast<long>(r->errors));
  return r->errors == 0 ? static_cast<long>(r->total_records) : -1;
}

// The table loaded with the first edition (untimed), vacuumed as a later run would find it.
void Loaded() {
  Empty();
  InChild({.name = "load", .prepare = {}, .run = [] { return Import(g_base, true); }});
  Psql("VACUUM (ANALYZE) bolagsverket.companies, bolagsverket.companies_changelog");
}

constexpr const char* kCopyColumns =
    "org_nr, id_type, namnskyddslopnummer, registreringsland, organisationsnamn, "
    "organisationsnamn_registreringsdatum, organisationsnamn_alla, organisationsform, "
    "avregistreringsdatum, avregistreringsorsak_kod, avregistreringsorsak_text, "
    "avveckling_omstrukturering, registreringsdatum, verksamhetsbeskrivning, utdelningsadress, "
    "co_adress, postnummer, postort, land, content_hash, source_file";

long PlainCopy() {
  const std::string cmd = fmt::format(
      "psql '{}' -X -q -v ON_ERROR_STOP=1 -c \"\\copy bolagsverket.companies ({}) FROM '{}'\"",
      g_db, kCopyColumns, g_copy);
  if (std::system(cmd.c_str()) != 0) return -1;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  std::string scenarios = "first,unchanged,changed";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i], v = argv[i + 1];
    if (a == "--db") g_db = v;
    else if (a == "--base") g_base = v;
    else if (a == "--changed") g_changed = v;
    else if (a == "--copy") g_copy = v;
    else if (a == "--rounds") rounds = std::max(3, std::atoi(v.c_str()));
    else if (a == "--batch-size") g_batch = std::atoi(v.c_str());
    else if (a == "--scenarios") scenarios = v;
  }
  if (g_db.empty() || g_base.empty() || g_changed.empty() || g_copy.empty()) {
    std::fprintf(stderr,
                 "usage: %s --db URL --base FILE --changed FILE --copy FILE [--rounds N] "
                 "[--batch-size N]\n",
                 argv[0]);
    return 2;
  }

  // The rows the importer stores, as COPY text, for the plain \copy.
  Loaded();
  const std::string rows_text = fmt::format(
      "psql '{}' -X -q -v ON_ERROR_STOP=1 -c \"\\copy (SELECT {} FROM bolagsverket.companies "
      "ORDER BY id) TO '{}'\"",
      g_db, kCopyColumns, g_copy);
  if (std::system(rows_text.c_str()) != 0) return 1;
  long stored = 0;
  {
    FILE* f = popen(fmt::format("psql '{}' -X -tA -c 'SELECT count(*) FROM bolagsverket.companies'",
                                g_db)
                        .c_str(),
                    "r");
    if (f && std::fscanf(f, "%ld", &stored) != 1) stored = 0;
    if (f) pclose(f);
  }

  const auto wanted = [&](const char* name) { return scenarios.find(name) != std::string::npos; };
  std::vector<Summary> first, again, changed;
  if (wanted("first")) {
    std::fprintf(stderr, "== first load\n");
    first = Rounds({{.name = "psql \\copy", .prepare = Empty,
                     .run = [&] { return PlainCopy() < 0 ? -1 : stored; }},
                    {.name = "batches", .prepare = Empty,
                     .run = [] { return Import(g_base, false); }},
                    {.name = "--fast", .prepare = Empty, .run = [] { return Import(g_base, true); }}},
                   rounds);
  }
  if (wanted("unchanged")) {
    std::fprintf(stderr, "== unchanged re-run\n");
    Loaded();
    again = Rounds({{.name = "batches", .prepare = {}, .run = [] { return Import(g_base, false); }},
                    {.name = "--fast", .prepare = {}, .run = [] { return Import(g_base, true); }}},
                   rounds);
  }
  if (wanted("changed")) {
    std::fprintf(stderr, "== 1%% changed, 1%% missing\n");
    changed = Rounds({{.name = "batches", .prepare = Loaded,
                       .run = [] { return Import(g_changed, false); }},
                      {.name = "--fast", .prepare = Loaded,
                       .run = [] { return Import(g_changed, true); }}},
                     rounds);
  }

  const double ref = first.empty() ? 1 : first.front().Rate();
  std::printf("%d rounds, batch size %d; ratio: the median rate against psql \\copy's\n", rounds,
              g_batch);
  std::printf("| scenario     | contender            |      rows | median s |     rows/s |  spread | "
              "peak MB |   ratio |\n");
  std::printf("|---|---|---:|---:|---:|---:|---:|---:|\n");
  Print("first load", first, ref);
  Print("unchanged", again, ref);
  Print("1% changed", changed, ref);
  return 0;
}
