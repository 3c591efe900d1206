// The statistics office's bulk-file importer against a real database, over a synthetic
// register (bench/run_scb_import_bench.sh makes the files and the database and passes them):
//
//   scb_import_bench --url URL --file BASE --changed CHANGED [--rounds 3] [--batch 1000]
//
// Scenarios, each with its contenders run alternately, round after round, each run in a
// child process of its own (bench/support), so that every peak memory figure is that run's:
//   first load     into an empty table with its indexes:
//                    psql \copy   the same rows, ready as COPY text, straight into the table
//                                 (the reference: the limit of any load)
//                    import       the importer, rows and change rows by INSERT
//                    import fast  the importer with --fast (COPY, indexes dropped and rebuilt)
//   unchanged      the same file again over the loaded table:
//                    read + hash  the file read and every content hash computed, no database
//                                 (the reference: the floor of any re-run)
//                    import, import fast
//   1% changed     the later edition (1% of the rows changed, 1% gone), each run starting
//                  from the loaded first edition: the same three contenders
// Printed per scenario and contender: median rows/s and MB/s of the file, the spread of the
// rows/s over the rounds, the peak memory and the median's ratio to the reference's. Not a
// test: ctest never runs it.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "database/copy.h"
#include "database/pool.h"
#include "importer/scb/importer.h"
#include "importer/scb/rows.h"
#include "importer/scb/table.h"
#include "support/harness.h"

using namespace dv;
namespace scb = dv::importer::scb;

namespace {

struct Setup {
  std::string url, base, changed, copy_file;
  int rounds = 3;
  std::int64_t batch = 1000;
};

Result<database::Pool> Connect(const std::string& url) {
  return database::Pool::Open(url, {.max_open = 10, .max_idle = 10});
}

// One import of a file, in this process.
Result<std::int64_t> Import(const Setup& s, const std::string& file, bool fast) {
  DV_ASSIGN(auto pool, Connect(s.url));
  DV_ASSIGN(auto source, scb::FileSource(file));
  const auto imp =
      scb::NewForetagImporter(pool, {scb::WithBatchSize(s.batch), scb::WithFastMode(fast)});
  auto r = imp.Import(Context(), std::move(source), "scb_bench.txt");
  (void)pool.Close();
  DV_TRY(r);
  return r->total_records;
}

// The file read and hashed, as an import does before it meets the database.
Result<scb::ForetagRows> ReadRows(const std::string& file) {
  DV_ASSIGN(auto source, scb::FileSource(file));
  scb::ForetagReader reader(std::move(source));
  scb::ForetagRows rows("scb_bench.txt");
  scb::ForetagRecord r;
  for (;;) {
    DV_ASSIGN(const bool got, reader.Next(r));
    if (!got) return rows;
    rows.Add(r);
  }
}

Result<std::int64_t> ReadAndHash(const std::string& file) {
  DV_ASSIGN(const auto rows, ReadRows(file));
  return static_cast<std::int64_t>(rows.size());
}

// The rows of the file as COPY text of the table's COPY columns, made once.
Status WriteCopyFile(const std::string& file, const std::string& out) {
  DV_ASSIGN(const auto rows, ReadRows(file));
  std::ofstream f(out, std::ios::binary);
  std::string line;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    line.clear();
    const auto values = rows.Values(i);
    for (std::size_t v = 0; v < values.size(); ++v) {
      if (v > 0) line += '\t';
      if (values[v].IsNull()) {
        line += "\\N";
      } else {
        database::AppendCopyText(line, values[v].Text());
      }
    }
    line += '\n';
    f << line;
  }
  if (!f.good()) return Errorf("writing {} failed", out);
  return {};
}

Result<bench::Figures> PsqlCopy(const Setup& s) {
  std::string cols;
  for (const auto& c : scb::ForetagTable(1).CopyColumns()) cols += (cols.empty() ? "" : ", ") + c;
  return bench::RunProgram({"psql", s.url, "-X", "-q", "-v", "ON_ERROR_STOP=1", "-c",
                            fmt::format("\\copy scb.foretag ({}) FROM '{}'", cols, s.copy_file)});
}

Status Sql(const Setup& s, const std::string& sql) {
  DV_ASSIGN(auto pool, Connect(s.url));
  auto r = pool.Exec(Context(), sql);
  (void)pool.Close();
  DV_TRY(r);
  return {};
}

Status Empty(const Setup& s) {
  DV_TRY(Sql(s, "TRUNCATE scb.foretag, scb.foretag_changelog, scb.foretag_archive RESTART "
                "IDENTITY"));
  return Sql(s, "CHECKPOINT");
}

// A re-run comes long after the load it follows, when autovacuum has been by.
Status Settle(const Setup& s) {
  DV_TRY(Sql(s, "VACUUM (ANALYZE) scb.foretag, scb.foretag_changelog"));
  return Sql(s, "CHECKPOINT");
}

struct Contender {
  std::string name;
  // Puts the database in the state the run starts from (not timed); may be empty.
  std::function<Status()> prepare;
  std::function<Result<bench::Figures>()> run;
};

Result<bench::Figures> InChild(const std::function<Result<std::int64_t>()>& work) {
  return bench::RunChild(work);
}

struct Scenario {
  std::string name;
  std::string file;
  std::vector<Contender> contenders;  // the first is the reference
};

double FileMb(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<double>(st.st_size) / 1e6 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  Setup s;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--url") {
      s.url = argv[i + 1];
    } else if (a == "--file") {
      s.base = argv[i + 1];
    } else if (a == "--changed") {
      s.changed = argv[i + 1];
    } else if (a == "--rounds") {
      s.rounds = std::max(3, std::atoi(argv[i + 1]));
    } else if (a == "--batch") {
      s.batch = std::atoll(argv[i + 1]);
    }
  }
  if (s.url.empty() || s.base.empty() || s.changed.empty()) {
    std::fprintf(stderr, "usage: %s --url URL --file BASE --changed CHANGED [--rounds N]\n",
                 argv[0]);
    return 2;
  }
  auto fail = [](const Error& e) {
    std::fprintf(stderr, "Error: %s\n", e.Message().c_str());
    return 1;
  };
  s.copy_file = s.base + ".copy";
  // In a child, so that its memory is not this process's (and every child's) to start from.
  if (auto r = InChild([&]() -> Result<std::int64_t> {
        DV_TRY(WriteCopyFile(s.base, s.copy_file));
        return 0;
      });
      !r.ok()) {
    return fail(r.error());
  }

  auto load_base = [&]() -> Status {
    DV_TRY(Empty(s));
    DV_TRY(InChild([&] { return Import(s, s.base, true); }));
    return Settle(s);
  };
  auto import = [&](const std::string& file, bool fast) {
    return [&s, file, fast] { return InChild([&] { return Import(s, file, fast); }); };
  };
  auto read_hash = [&](const std::string& file) {
    return [file] { return InChild([&] { return ReadAndHash(file); }); };
  };
  // Back to the first edition after a run of the later one (not timed).
  auto back_to_base = [&]() -> Status {
    DV_TRY(InChild([&] { return Import(s, s.base, false); }));
    return Settle(s);
  };

  const std::vector<Scenario> scenarios = {
      {"first load",
       s.base,
       {{"psql \\copy", [&] { return Empty(s); }, [&] { return PsqlCopy(s); }},
        {"import", [&] { return Empty(s); }, import(s.base, false)},
        {"import fast", [&] { return Empty(s); }, import(s.base, true)}}},
      {"unchanged",
       s.base,
       {{"read + hash", nullptr, read_hash(s.base)},
        {"import", nullptr, import(s.base, false)},
        {"import fast", nullptr, import(s.base, true)}}},
      {"1% changed",
       s.changed,
       {{"read + hash", nullptr, read_hash(s.changed)},
        {"import", back_to_base, import(s.changed, false)},
        {"import fast", back_to_base, import(s.changed, true)}}},
  };

  struct Runs {
    std::vector<std::vector<bench::Figures>> runs;
  };
  std::vector<Runs> results(scenarios.size());
  std::int64_t rows_base = 0;
  for (std::size_t sc = 0; sc < scenarios.size(); ++sc) {
    const Scenario& scenario = scenarios[sc];
    if (sc == 1) {
      if (auto st = load_base(); !st.ok()) return fail(st.error());
    }
    results[sc].runs.resize(scenario.contenders.size());
    for (int round = 0; round < s.rounds; ++round) {
      for (std::size_t k = 0; k < scenario.contenders.size(); ++k) {
        const std::size_t c = bench::Turn(round, k, scenario.contenders.size());
        const Contender& who = scenario.contenders[c];
        if (who.prepare) {
          if (auto st = who.prepare(); !st.ok()) return fail(st.error());
        }
        auto f = who.run();
        if (!f.ok()) return fail(f.error());
        if (f->records > 0 && sc == 0) rows_base = f->records;
        results[sc].runs[c].push_back(*f);
        std::printf("%-11s round %d  %-12s %8.2f s  %7.0f MB\n", scenario.name.c_str(), round + 1,
                    who.name.c_str(), f->seconds, f->peak_mb);
        std::fflush(stdout);
      }
    }
    if (sc == 2) {
      // Leave the database as the first edition left it.
      if (auto st = back_to_base(); !st.ok()) return fail(st.error());
    }
  }

  std::printf("\n%d rounds, batches of %lld, %lld rows\n", s.rounds,
              static_cast<long long>(s.batch), static_cast<long long>(rows_base));
  std::printf("%-11s %-12s %11s %8s %24s %8s %12s\n", "scenario", "contender", "rows/s", "MB/s",
              "spread rows/s (min-max)", "peak MB", "x reference");
  for (std::size_t sc = 0; sc < scenarios.size(); ++sc) {
    const Scenario& scenario = scenarios[sc];
    const double mb = FileMb(scenario.file);
    double reference = 0;
    for (std::size_t c = 0; c < scenario.contenders.size(); ++c) {
      std::vector<double> rates;
      double peak = 0;
      for (const auto& f : results[sc].runs[c]) {
        rates.push_back(static_cast<double>(rows_base) / f.seconds);
        peak = std::max(peak, f.peak_mb);
      }
      const bench::Summary sum = bench::Summarize(rates);
      if (c == 0) reference = sum.median;
      std::printf("%s\n",
                  fmt::format("{:<11} {:<12} {:>11.0f} {:>8.1f} {:>24} {:>8.0f} {:>12.2f}",
                              scenario.name, scenario.contenders[c].name, sum.median,
                              mb * sum.median / static_cast<double>(rows_base),
                              fmt::format("{:.0f}-{:.0f} ({:.1f}%)", sum.lo, sum.hi,
                                          sum.SpreadPercent()),
                              peak, sum.median / reference)
                      .c_str());
    }
  }
  return 0;
}
