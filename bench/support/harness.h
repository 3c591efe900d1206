// What every benchmark driver does around its contenders: run one in a child process of its
// own (so that the peak memory measured is that contender's alone, and one contender's heap
// never helps the next), take its time, count and peak memory, and sum up the rounds as a
// median, a spread and a ratio to the reference.
//
//   auto f = bench::RunChild([&]() -> Result<std::int64_t> { return ReadAll(path); });
//   rates.push_back(mb / f->seconds);
//   const auto s = bench::Summarize(rates);   // s.median, s.lo, s.hi, s.SpreadPercent()
//
// Not part of the program: linked only into the drivers under bench/.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/error.h"

namespace dv::bench {

// One run of one contender.
struct Figures {
  double seconds = 0;
  std::int64_t records = 0;  // what the contender counted (records, lines, documents)
  double peak_mb = 0;        // peak resident memory of its process (and its children), MiB
};

// Runs work in a forked child, timed around the call; the child's count comes back through a
// pipe, its peak memory from wait4. A failure of work reads as its message.
Result<Figures> RunChild(const std::function<Result<std::int64_t>()>& work);

// The same for work that times itself (a loop for a fixed time, a step among others): its
// seconds and count are taken as it gives them.
Result<Figures> RunChildTimed(const std::function<Result<Figures>()>& work);

// An outside program (argv[0] looked up on PATH), timed from start to exit; fails unless it
// exits with 0. Its standard output and error go where this process's go.
Result<Figures> RunProgram(const std::vector<std::string>& argv);

// Peak resident memory of this process so far, MiB.
double SelfPeakMb();

double Median(std::vector<double> v);

// The rounds of one contender in one figure (a rate or a time).
struct Summary {
  double median = 0;
  double lo = 0;
  double hi = 0;
  // (hi - lo) / median, in percent.
  double SpreadPercent() const { return median == 0 ? 0 : 100.0 * (hi - lo) / median; }
};
Summary Summarize(const std::vector<double>& values);

// The position of the contender that runs k-th in round r of n contenders: each round starts
// one further on, so that no contender always runs first or after the same one.
inline std::size_t Turn(std::size_t round, std::size_t k, std::size_t n) { return (k + round) % n; }

}  // namespace dv::bench
