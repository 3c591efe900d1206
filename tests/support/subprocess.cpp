/*
 * Starts a program with fork and execvp, its three standard streams joined to pipes, and gathers
 * what it prints. The argument and environment arrays are built before the fork; the parent then
 * feeds stdin and closes it. WaitForOutput and Wait both read through Pump into one shared result,
 * so output read while looking for a needle is still part of what Wait returns.
 */
#include "support/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

extern char** environ;

namespace dv::testsupport {
namespace {

// Layers the environment in a map, so each name occurs once and opts.env has the last word: a
// clean environment with HOME set to nullopt and A to "1" gives A=1 and those of PATH, LANG and
// TMPDIR that are set.
std::vector<std::string> BuildEnv(const RunOptions& opts) {
  std::map<std::string, std::string> env;
  if (opts.clean_env) {
    for (const char* k : {"PATH", "HOME", "LANG", "TMPDIR"}) {
      if (const char* v = getenv(k)) env[k] = v;
    }
  } else {
    for (char** e = environ; *e; ++e) {
      std::string s = *e;
      // Only the first "=" separates: "A=b=c" is the name A with the value "b=c".
      auto eq = s.find('=');
      if (eq != std::string::npos) env[s.substr(0, eq)] = s.substr(eq + 1);
    }
  }
  for (const auto& [k, v] : opts.env) {
    if (v) {
      env[k] = *v;
    } else {
      env.erase(k);
    }
  }
  std::vector<std::string> out;
  for (auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

}  // namespace

std::string ProgramPath() { return DV_PROGRAM_PATH; }

RunOptions IsolatedIn(const std::string& cwd) {
  RunOptions o;
  o.cwd = cwd;
  o.clean_env = true;
  return o;
}

Child::Child(const std::vector<std::string>& argv, const RunOptions& opts) {
  int out_pipe[2], err_pipe[2], in_pipe[2];
  // Close-on-exec drops the pipe ends at exec, while the dup2 copies on 0, 1 and 2 stay open. A
  // child that kept the write end of its own stdin would never see end of file.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0 ||
      pipe2(in_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  auto envs = BuildEnv(opts);
  std::vector<char*> envp;
  // These pointers lead into the strings of envs, which must stay unchanged until the exec.
  for (auto& s : envs) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& s : args) argp.push_back(s.data());
  argp.push_back(nullptr);

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // A fresh child: default signal handling and an empty signal mask.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    // A failed chdir and a failed exec both end as exit code 127; _exit skips the exit handlers
    // and stdio buffers copied from the parent.
    if (!opts.cwd.empty() && chdir(opts.cwd.c_str()) != 0) _exit(127);
    environ = envp.data();
    execvp(argp[0], argp.data());
    _exit(127);
  }
  // While the parent held these write ends, its reads would never reach end of file.
  close(out_pipe[1]);
  close(err_pipe[1]);
  close(in_pipe[0]);
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
  if (!opts.stdin_data.empty()) {
    size_t off = 0;
    while (off < opts.stdin_data.size()) {
      auto n = write(in_pipe[1], opts.stdin_data.data() + off, opts.stdin_data.size() - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
  }
  close(in_pipe[1]);
}

Child::~Child() {
  if (!waited_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_fd_ >= 0) close(out_fd_);
  if (err_fd_ >= 0) close(err_fd_);
}

void Child::SendSignal(int sig) const { kill(pid_, sig); }

// Polls once and reads at most one buffer from each stream. A closed stream has descriptor -1,
// which poll ignores.
void Child::Pump(int timeout_ms) {
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  int n = poll(fds, 2, timeout_ms);
  if (n <= 0) return;
  char buf[65536];
  for (int i = 0; i < 2; ++i) {
    // A hang-up without data must be read too: the read of 0 bytes is what closes the stream.
    if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
    auto r = read(fds[i].fd, buf, sizeof buf);
    if (r > 0) {
      (i == 0 ? result_.out : result_.err).append(buf, static_cast<size_t>(r));
    } else {
      close(fds[i].fd);
      (i == 0 ? out_fd_ : err_fd_) = -1;
    }
  }
}

bool Child::WaitForOutput(const std::string& needle, std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  // Searches all output so far, so a needle printed earlier or split between two reads is found.
  while (result_.out.find(needle) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= until) return false;
    if (out_fd_ < 0 && err_fd_ < 0) return false;
    Pump(50);
  }
  return true;
}

RunResult Child::Wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool killed = false;
  while (out_fd_ >= 0 || err_fd_ >= 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      // A hung child is killed so that the test fails instead of hanging.
      kill(pid_, SIGKILL);
      killed = true;
      break;
    }
    Pump(100);
  }
  int status = 0;
  waitpid(pid_, &status, 0);
  waited_ = true;
  // A child ended by SIGKILL gives exit_code -1 and signal 9.
  if (WIFEXITED(status)) {
    result_.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result_.exit_code = -1;
    result_.signal = WTERMSIG(status);
  }
  if (killed) result_.err += "\n[test support: child killed after its time limit]";
  return result_;
}

RunResult RunProcess(const std::vector<std::string>& argv, const RunOptions& opts) {
  Child c(argv, opts);
  return c.Wait(opts.timeout);
}

RunResult RunDorvelanth(const std::vector<std::string>& args, const RunOptions& opts) {
  std::vector<std::string> argv{ProgramPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProcess(argv, opts);
}

}  // namespace dv::testsupport
