// A real authoritative name server for tests: Knot DNS's knotd, started in the foreground on
// 127.0.0.1 with a one-file configuration, serving the given zones and allowing zone
// transfers from loopback. Stopped (killed) when the object goes.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace dv::testsupport {

class KnotServer {
 public:
  // zones: zone name (without the final dot) -> zone text in master-file form. Throws
  // std::runtime_error when knotd is missing or does not load every zone within 20 seconds.
  explicit KnotServer(const std::map<std::string, std::string>& zones);
  ~KnotServer();
  KnotServer(const KnotServer&) = delete;
  KnotServer& operator=(const KnotServer&) = delete;

  std::string Host() const { return "127.0.0.1"; }
  int Port() const { return port_; }

 private:
  TempDir dir_;
  int port_ = 0;
  std::unique_ptr<Child> child_;
};

// Whether knotd is installed (tests skip with a message when it is not).
bool HaveKnotd();

}  // namespace dv::testsupport
