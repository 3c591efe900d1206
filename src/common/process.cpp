/*
 * Finds executables and runs them as child processes. RunProgram executes exactly the path it is
 * given and searches nothing, so a bare name has to go through LookPath first. It builds the
 * environment and argument arrays, spawns the child, blocks until the child ends and turns the
 * wait status into a Status.
 */
#include "common/process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "common/fsutil/sys_error.h"

extern char** environ;

namespace dv::common {
namespace {

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  // Directories usually carry execute bits too, so the regular-file test keeps them out; any one
  // of the three execute bits is enough.
  return S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

}  // namespace

Result<std::string> LookPath(std::string_view name) {
  const std::string n(name);
  if (n.find('/') != std::string::npos) {
    if (IsExecutableFile(n)) return n;
    return Errorf(ErrorKind::kNotFound, "{}: executable file not found", n);
  }
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "";
  while (true) {
    const auto colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    // An unset PATH also ends up here and searches the working directory; "/bin:" tries /bin, then
    // ".".
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + n;
    if (IsExecutableFile(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    dirs = dirs.substr(colon + 1);
  }
  return Errorf(ErrorKind::kNotFound, "{}: executable file not found in $PATH", n);
}

Status RunProgram(const ProgramRun& run) {
  // The environment: inherited, with the requested changes.
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    const auto key = kv.substr(0, kv.find('='));
    // Variables named in run.env are left out here, so a replaced one appears once and one without
    // a value disappears.
    if (run.env.count(std::string(key)) == 0) env.emplace_back(kv);
  }
  for (const auto& [k, v] : run.env) {
    if (v) env.push_back(k + "=" + *v);
  }
  std::vector<char*> envp;
  // These pointers refer into env, so env must not change until posix_spawn has returned; the same
  // holds for args below.
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = run.argv;
  std::vector<char*> argp;
  for (auto& s : args) argp.push_back(s.data());
  argp.push_back(nullptr);

  // The child starts with default signal handling and an empty signal mask, whatever this
  // process catches or blocks.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  // Without these flags the two signal sets above have no effect.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Carried out in the child only; this process keeps its own standard output.
  if (run.stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, run.stdout_fd, STDOUT_FILENO);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, run.path.c_str(), &actions, &attr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number instead of setting errno.
  if (rc != 0) return Errorf("fork/exec {}: {}", run.path, fsutil::ErrnoText(rc));

  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    // A signal handled in this process can interrupt the wait; waiting again keeps the child from
    // being left unreaped.
    if (errno != EINTR) return Errorf("waiting for {}: {}", run.path, fsutil::ErrnoText(errno));
  }
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return {};
    return Errorf("exit status {}", WEXITSTATUS(status));
  }
  if (WIFSIGNALED(status)) {
    // Null for a signal without a description; its number is shown then.
    const char* d = sigdescr_np(WTERMSIG(status));
    std::string desc = d ? d : std::to_string(WTERMSIG(status));
    if (!desc.empty() && desc[0] >= 'A' && desc[0] <= 'Z')
      desc[0] = static_cast<char>(desc[0] + 32);
    return Errorf("signal: {}", desc);  // "signal: killed", "signal: interrupt"
  }
  return Errorf("{} ended in an unknown way", run.path);
}

}  // namespace dv::common
