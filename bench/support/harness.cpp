/*
 * Runs work in forked children and takes peak memory from the resource usage the kernel reports
 * for each child. A function's result comes back to the parent as one text line through a pipe,
 * while an external program is judged by its exit status alone. The statistics helpers then reduce
 * the values of several rounds to a median and a range.
 */
#include "support/harness.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include <fmt/format.h>

namespace dv::bench {
namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Linux gives ru_maxrss in KiB, so 204800 becomes 200.
double PeakOf(const rusage& ru) { return static_cast<double>(ru.ru_maxrss) / 1024.0; }

// Reads what the child wrote until it closes the pipe.
std::string ReadAll(int fd) {
  std::string out;
  char buf[512];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  return out;
}

}  // namespace

Result<Figures> RunChildTimed(const std::function<Result<Figures>()>& work) {
  int fds[2];
  if (pipe(fds) != 0) return MakeError("pipe failed");
  std::fflush(nullptr);  // nothing buffered is written twice
  const pid_t pid = fork();
  if (pid < 0) return MakeError("fork failed");
  if (pid == 0) {
    close(fds[0]);
    auto r = work();
    const std::string line = r.ok() ? fmt::format("ok {:.6f} {}", r->seconds, r->records)
                                    : "error " + r.error().Message();
    (void)!write(fds[1], line.data(), line.size());
    std::fflush(nullptr);
    // _exit skips the exit handlers and static destructors inherited from the parent, and the
    // stdio flush with them, hence the fflush above.
    _exit(r.ok() ? 0 : 1);
  }
  // The parent's copy of the write end has to go first, or ReadAll would never see end of file.
  close(fds[1]);
  // Read before waiting: a child blocked on a full pipe would never exit.
  const std::string line = ReadAll(fds[0]);
  close(fds[0]);
  int status = 0;
  rusage ru{};
  if (wait4(pid, &status, 0, &ru) != pid) return MakeError("wait4 failed");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    if (line.rfind("error ", 0) == 0) return MakeError(line.substr(6));
    return MakeError(line.empty() ? "the child failed" : line);
  }
  Figures f;
  long long records = 0;
  if (std::sscanf(line.c_str(), "ok %lf %lld", &f.seconds, &records) != 2) {
    return Errorf("unreadable result from the child: {}", line);
  }
  f.records = records;
  f.peak_mb = PeakOf(ru);
  return f;
}

// Times work inside the child, which keeps the fork and the pipe out of seconds; the parent fills
// in peak_mb afterwards.
Result<Figures> RunChild(const std::function<Result<std::int64_t>()>& work) {
  return RunChildTimed([&]() -> Result<Figures> {
    const auto start = Clock::now();
    DV_ASSIGN(const std::int64_t n, work());
    return Figures{.seconds = Seconds(start), .records = n};
  });
}

Result<Figures> RunProgram(const std::vector<std::string>& argv) {
  if (argv.empty()) return MakeError("no program to run");
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::fflush(nullptr);
  // Started before the fork, so process startup counts here.
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid < 0) return MakeError("fork failed");
  if (pid == 0) {
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  if (wait4(pid, &status, 0, &ru) != pid) return MakeError("wait4 failed");
  const double secs = Seconds(start);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    // 127 is also what the child returns when execvp fails; -1 stands for an end by signal.
    return Errorf("{} failed (status {})", argv[0], WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  }
  return Figures{.seconds = secs, .records = 0, .peak_mb = PeakOf(ru)};
}

double SelfPeakMb() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return PeakOf(ru);
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  // For example, sorted {1, 2, 3, 10} gives (2 + 3) / 2 = 2.5.
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

Summary Summarize(const std::vector<double>& values) {
  if (values.empty()) return {};
  const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
  return Summary{.median = Median(values), .lo = *lo, .hi = *hi};
}

}  // namespace dv::bench
