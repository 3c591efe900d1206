// One TCP connection to a name server, carrying DNS messages with their two-byte length
// prefix. Every wait has a deadline and may also watch a Context, so a stalled or silent
// server never holds a run for longer than its limit.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/context.h"
#include "common/error.h"

namespace dv::dns::axfr {

class Conn {
 public:
  using Clock = std::chrono::steady_clock;

  // Connects to host:port within `timeout`; `ctx` (may be null) ends the wait early. Failures
  // read "dial tcp <host>:<port>: <reason>" (kind Unavailable; a time limit kDeadlineExceeded).
  static Result<Conn> Dial(const std::string& host, int port, std::chrono::milliseconds timeout,
                           const Context* ctx);

  Conn(Conn&& o) noexcept : fd_(o.fd_), peer_(std::move(o.peer_)) { o.fd_ = -1; }
  Conn& operator=(Conn&& o) noexcept;
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  ~Conn();

  // Sends one message with its length prefix before `deadline`.
  Status Send(std::string_view msg, Clock::time_point deadline, const Context* ctx);
  // Reads one message before `deadline`. A connection the server closed before the first byte
  // of a message fails with kind kNotFound ("connection closed"), so a caller can tell a clean
  // end from a message cut off in the middle.
  Result<std::string> Receive(Clock::time_point deadline, const Context* ctx);

 private:
  Conn(int fd, std::string peer) : fd_(fd), peer_(std::move(peer)) {}
  Status Wait(short events, Clock::time_point deadline, const Context* ctx);
  Status ReadFull(char* buf, std::size_t n, Clock::time_point deadline, const Context* ctx,
                  bool at_message_start);
  int fd_ = -1;
  std::string peer_;
};

}  // namespace dv::dns::axfr
