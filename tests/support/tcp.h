// Loopback TCP endpoints for tests of peers that fail: a port where nothing listens, and a
// server that accepts connections and never says a word.
#pragma once

namespace dv::testsupport {

// A loopback port that was free a moment ago (nothing listens on it).
int ClosedPort();

class SilentServer {
 public:
  SilentServer();
  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace dv::testsupport
