/*
 * Opens a non-blocking TCP socket to a name server and moves length-prefixed DNS messages over it.
 * Dial resolves the host and tries its addresses in turn; the Conn it returns owns the descriptor
 * that Send and Receive then use. Sending, receiving and finishing a connect all go through Wait,
 * which polls until the socket is ready, the deadline passes or the context ends. Deadlines are
 * fixed points in time, so the many small steps of one message share a single limit instead of
 * renewing it.
 */
#include "dns/axfr/conn.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "common/fsutil/sys_error.h"

namespace dv::dns::axfr {

namespace {

// Polls in slices so that a cancelled context is noticed within this time.
constexpr std::chrono::milliseconds kSlice{100};

Error Unavailable(std::string_view peer, std::string_view reason) {
  return Errorf(ErrorKind::kUnavailable, "tcp {}: {}", peer, reason);
}

}  // namespace

Result<Conn> Conn::Dial(const std::string& host, int port, std::chrono::milliseconds timeout,
                        const Context* ctx) {
  const std::string peer = fmt::format("{}:{}", host, port);
  const auto deadline = Clock::now() + timeout;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) {
    return Errorf(ErrorKind::kUnavailable, "dial tcp {}: lookup {}: {}", peer, host,
                  ::gai_strerror(rc));
  }
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> list(found, &::freeaddrinfo);
  // Each failed address overwrites this, so the caller gets the reason of the last one tried.
  Error last = Unavailable(peer, "no address");
  for (addrinfo* ai = list.get(); ai != nullptr; ai = ai->ai_next) {
    const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                            ai->ai_protocol);
    if (fd < 0) {
      last = Unavailable(peer, common::fsutil::ErrnoText(errno));
      continue;
    }
    // Owns fd from here on, so the paths below that give up on this address close it.
    Conn conn(fd, peer);
    if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
      if (errno != EINPROGRESS) {
        last = Errorf(ErrorKind::kUnavailable, "dial tcp {}: {}", peer,
                      common::fsutil::ErrnoText(errno));
        continue;
      }
      // The socket turns writable once the connect has settled, either way. All addresses share
      // one deadline, so a failed wait ends the whole dial instead of moving on to the next
      // address.
      if (auto st = conn.Wait(POLLOUT, deadline, ctx); !st.ok()) {
        return st.error().Wrap(fmt::format("dial tcp {}", peer));
      }
      // Being writable does not mean being connected: SO_ERROR holds the outcome, 0 for success.
      int soerr = 0;
      socklen_t len = sizeof soerr;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len);
      if (soerr != 0) {
        last = Errorf(ErrorKind::kUnavailable, "dial tcp {}: {}", peer,
                      common::fsutil::ErrnoText(soerr));
        continue;
      }
    }
    return conn;
  }
  return last;
}

Conn& Conn::operator=(Conn&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    peer_ = std::move(o.peer_);
    // Without this the source's destructor would close the descriptor that was just taken over.
    o.fd_ = -1;
  }
  return *this;
}

Conn::~Conn() {
  if (fd_ >= 0) ::close(fd_);
}

Status Conn::Wait(short events, Clock::time_point deadline, const Context* ctx) {
  while (true) {
    if (ctx != nullptr && ctx->Done()) return ctx->Err();
    const auto now = Clock::now();
    if (now >= deadline) {
      return Errorf(ErrorKind::kDeadlineExceeded, "i/o timeout");
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    if (ctx != nullptr) left = std::min(left, kSlice);
    pollfd p{fd_, events, 0};
    // With less than a millisecond left the cast gives 0, and polling with 0 would spin until the
    // deadline, so 1 is the floor.
    const int n = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 1)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Unavailable(peer_, common::fsutil::ErrnoText(errno));
    }
    // An error or hang-up also counts as ready; the send, recv or getsockopt that follows reports
    // it.
    if (n > 0) return {};
  }
}

Status Conn::Send(std::string_view msg, Clock::time_point deadline, const Context* ctx) {
  std::string framed;
  framed.reserve(msg.size() + 2);
  // High byte first: a message of 300 bytes starts with 0x01 0x2C.
  framed.push_back(static_cast<char>(msg.size() >> 8));
  framed.push_back(static_cast<char>(msg.size() & 0xff));
  framed.append(msg);
  std::size_t sent = 0;
  while (sent < framed.size()) {
    DV_TRY(Wait(POLLOUT, deadline, ctx));
    const ssize_t n = ::send(fd_, framed.data() + sent, framed.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return Unavailable(peer_, fmt::format("write: {}", common::fsutil::ErrnoText(errno)));
    }
    sent += static_cast<std::size_t>(n);
  }
  return {};
}

Status Conn::ReadFull(char* buf, std::size_t n, Clock::time_point deadline, const Context* ctx,
                      bool at_message_start) {
  std::size_t got = 0;
  while (got < n) {
    DV_TRY(Wait(POLLIN, deadline, ctx));
    const ssize_t r = ::recv(fd_, buf + got, n - got, 0);
    if (r < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return Unavailable(peer_, fmt::format("read: {}", common::fsutil::ErrnoText(errno)));
    }
    if (r == 0) {
      // Only a close before the first prefix byte is a clean end; after one prefix byte, or in the
      // body, the message was cut off.
      if (at_message_start && got == 0) {
        return Errorf(ErrorKind::kNotFound, "connection closed");
      }
      return Unavailable(peer_, "connection closed in the middle of a message");
    }
    got += static_cast<std::size_t>(r);
  }
  return {};
}

Result<std::string> Conn::Receive(Clock::time_point deadline, const Context* ctx) {
  char prefix[2];
  DV_TRY(ReadFull(prefix, 2, deadline, ctx, true));
  const std::size_t len = (static_cast<unsigned char>(prefix[0]) << 8) |
                          static_cast<unsigned char>(prefix[1]);
  std::string msg(len, '\0');
  // A length of 0 reads nothing and gives an empty message, which ParseMessage rejects as shorter
  // than its header.
  DV_TRY(ReadFull(msg.data(), len, deadline, ctx, false));
  return msg;
}

}  // namespace dv::dns::axfr
