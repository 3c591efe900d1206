// Runs a program (usually the built `dorvelanth`) as a child process with a chosen working
// directory and environment, capturing its standard output, standard error and exit status.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace dv::testsupport {

struct RunOptions {
  std::string cwd;                                   // empty: the current directory
  std::map<std::string, std::optional<std::string>> env;  // set (value) or remove (nullopt)
  bool clean_env = false;  // start from an environment holding only PATH, HOME and LANG
  std::string stdin_data;
  std::chrono::seconds timeout{120};
};

// Options for a run in `cwd` with a clean environment (PATH, HOME and LANG only), as an
// operator's scheduler would start the program.
RunOptions IsolatedIn(const std::string& cwd);

struct RunResult {
  int exit_code = -1;  // -1 when killed by a signal
  int signal = 0;
  std::string out;
  std::string err;
};

// Path of the built program under test.
std::string ProgramPath();

// Runs argv[0] (looked up on PATH when it has no "/") with argv and waits for it.
RunResult RunProcess(const std::vector<std::string>& argv, const RunOptions& opts = {});

// Runs the program under test with the given arguments.
RunResult RunDorvelanth(const std::vector<std::string>& args, const RunOptions& opts = {});

// A child left running, for tests that signal it.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const RunOptions& opts = {});
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  pid_t Pid() const { return pid_; }
  void SendSignal(int sig) const;
  // Reads output until `needle` appears on stdout or the time runs out; true when found.
  bool WaitForOutput(const std::string& needle, std::chrono::milliseconds timeout);
  // Waits for the child to end, killing it after `timeout`.
  RunResult Wait(std::chrono::milliseconds timeout = std::chrono::minutes(2));

 private:
  void Pump(int timeout_ms);
  pid_t pid_ = -1;
  int out_fd_ = -1, err_fd_ = -1;
  RunResult result_;
  bool waited_ = false;
};

}  // namespace dv::testsupport
