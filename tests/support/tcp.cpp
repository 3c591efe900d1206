#include "support/tcp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace dv::testsupport {
namespace {

// A socket bound to 127.0.0.1 on a port the system picks.
int BoundSocket(int& port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd);
    throw std::runtime_error("bind failed");
  }
  port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

int ClosedPort() {
  int port = 0;
  close(BoundSocket(port));
  return port;
}

// The kernel completes the handshakes of the backlog; nobody ever reads or answers.
SilentServer::SilentServer() {
  fd_ = BoundSocket(port_);
  if (listen(fd_, 64) != 0) {
    close(fd_);
    throw std::runtime_error("listen failed");
  }
}

SilentServer::~SilentServer() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace dv::testsupport
