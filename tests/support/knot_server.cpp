/*
 * Writes zone files and a configuration into a temporary folder, starts knotd on them and blocks
 * until each zone has logged that it is loaded. A constructed object can therefore be queried at
 * once. Readiness is read from the child's output, so the configuration must keep logging to
 * stdout at info level.
 */
#include "support/knot_server.h"

#include <unistd.h>

#include <stdexcept>

#include <fmt/format.h>

#include "support/tcp.h"

namespace dv::testsupport {

namespace {

constexpr const char* kKnotd = "/usr/sbin/knotd";

}  // namespace

bool HaveKnotd() { return ::access(kKnotd, X_OK) == 0; }

KnotServer::KnotServer(const std::map<std::string, std::string>& zones) {
  if (!HaveKnotd()) throw std::runtime_error("knotd is not installed");
  // Chosen before knotd starts, because the configuration and Port() must carry the same number.
  port_ = ClosedPort();
  const std::string root = dir_.Str();
  std::string conf = fmt::format(
      "server:\n"
      "    rundir: \"{0}\"\n"
      "    listen: 127.0.0.1@{1}\n"
      "database:\n"
      "    storage: \"{0}/db\"\n"
      "control:\n"
      "    listen: \"{0}/knot.sock\"\n"
      "log:\n"
      "  - target: stdout\n"
      "    any: info\n"
      "acl:\n"
      "  - id: loopback-transfer\n"
      "    address: 127.0.0.0/8\n"
      "    action: transfer\n"
      "zone:\n",
      root, port_);
  for (const auto& [name, text] : zones) {
    const auto file = dir_.Write(name + ".zone", text);
    // No journal is kept, and -1 stops knotd from writing zone changes back to the file.
    conf += fmt::format(
        "  - domain: \"{}.\"\n"
        "    file: \"{}\"\n"
        "    acl: loopback-transfer\n"
        "    journal-content: none\n"
        "    zonefile-sync: -1\n",
        name, file.string());
  }
  const auto conf_path = dir_.Write("knot.conf", conf);
  RunOptions opts;
  opts.cwd = root;
  child_ = std::make_unique<Child>(std::vector<std::string>{kKnotd, "-c", conf_path.string()},
                                   opts);
  // Every zone logs "loaded, serial" once it serves.
  for (const auto& [name, text] : zones) {
    (void)text;
    // The 20 seconds apply to each zone in turn, not to the whole start.
    if (!child_->WaitForOutput(fmt::format("[{}.] loaded, serial", name),
                               std::chrono::seconds(20))) {
      const RunResult r = child_->Wait(std::chrono::seconds(1));
      throw std::runtime_error("knotd did not load zone " + name + ": " + r.out + r.err);
    }
  }
}

// Members go in reverse order, so child_ is destroyed before the folder it works in.
KnotServer::~KnotServer() = default;

}  // namespace dv::testsupport
