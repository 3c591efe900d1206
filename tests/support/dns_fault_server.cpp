/*
 * One background thread accepts TCP connections on a loopback port, reads a length-prefixed DNS
 * query from each, passes the parsed question to the test's script and sends back the messages the
 * script returns. Connections are served one after another, so a stalled one holds up those behind
 * it. The script runs on the server's thread, so state it shares with the test needs its own
 * locking. DnsResponse builds a message without the TCP length prefix, which Serve adds on
 * sending.
 */
#include "support/dns_fault_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "dns/text_codec.h"

namespace dv::testsupport {

namespace {

void PutU16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v & 0xff));
}

// A name as text ("a.b.") in uncompressed wire form (no escapes).
std::string NameWire(std::string_view text) {
  std::string out;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t dot = text.find('.', from);
    // The last label may lack its dot: "a.b" and "a.b." both give 1 'a' 1 'b' 0.
    if (dot == std::string_view::npos) dot = text.size();
    out.push_back(static_cast<char>(dot - from));
    out.append(text.substr(from, dot - from));
    from = dot + 1;
  }
  out.push_back('\0');
  return out;
}

bool ReadFull(int fd, char* buf, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    pollfd p{fd, POLLIN, 0};
    // A silent client ends the read after 5 seconds instead of holding the thread; the wait starts
    // anew after each piece received.
    if (::poll(&p, 1, 5000) <= 0) return false;
    const ssize_t r = ::recv(fd, buf + got, n - got, 0);
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

}  // namespace

std::string DnsResponse(std::uint16_t id, const DnsQuery& q, std::uint8_t rcode,
                        const std::vector<dns::Record>& answers) {
  std::string out;
  PutU16(out, id);
  // 0x8400 marks an authoritative response, and the client's recursion bit is echoed. The code
  // must fit the low four bits: rcode 5 with recursion desired gives 0x8505.
  PutU16(out, static_cast<std::uint16_t>(0x8400 | (q.recursion_desired ? 0x0100 : 0) | rcode));
  PutU16(out, 1);
  PutU16(out, static_cast<std::uint16_t>(answers.size()));
  PutU16(out, 0);
  PutU16(out, 0);
  out += NameWire(q.name);
  PutU16(out, q.type);
  PutU16(out, 1);
  for (const auto& rec : answers) {
    out += NameWire(rec.owner);
    PutU16(out, rec.rr_type);
    PutU16(out, rec.rr_class);
    // The 32-bit TTL goes out as two halves, high one first: 3600 becomes 0x0000 0x0E10.
    PutU16(out, static_cast<std::uint16_t>(rec.ttl >> 16));
    PutU16(out, static_cast<std::uint16_t>(rec.ttl & 0xffff));
    PutU16(out, static_cast<std::uint16_t>(rec.rdata.size()));
    out += rec.rdata;
  }
  return out;
}

DnsFaultServer::DnsFaultServer(Script script) : script_(std::move(script)) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The zeroed port lets the kernel pick a free one, which getsockname then reads back.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::listen(fd_, 16) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("fault server: cannot listen");
  }
  port_ = ntohs(addr.sin_port);
  // Started last, once the socket and port are set.
  thread_ = std::thread([this] { Serve(); });
}

DnsFaultServer::~DnsFaultServer() {
  stop_ = true;
  ::shutdown(fd_, SHUT_RDWR);
  // The socket is closed only after the join, because Serve still polls it until it sees stop_.
  thread_.join();
  ::close(fd_);
}

void DnsFaultServer::Serve() {
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    ++connections_;
    char prefix[2];
    std::string query;
    if (ReadFull(c, prefix, 2)) {
      query.resize((static_cast<unsigned char>(prefix[0]) << 8) |
                   static_cast<unsigned char>(prefix[1]));
      if (!ReadFull(c, query.data(), query.size())) query.clear();
    }
    // Anything shorter than the 12-byte DNS header, including a failed read, never reaches the
    // script: the connection is counted, then closed.
    if (query.size() >= 12) {
      DnsQuery q;
      q.id = static_cast<std::uint16_t>((static_cast<unsigned char>(query[0]) << 8) |
                                        static_cast<unsigned char>(query[1]));
      q.recursion_desired = (static_cast<unsigned char>(query[2]) & 0x01) != 0;
      const std::size_t len = dns::WireNameLength(std::string_view(query).substr(12));
      dns::AppendNameText(q.name, std::string_view(query).substr(12, len));
      const std::size_t at = 12 + len;
      if (at + 2 <= query.size()) {
        q.type = static_cast<std::uint16_t>((static_cast<unsigned char>(query[at]) << 8) |
                                            static_cast<unsigned char>(query[at + 1]));
      }
      const DnsReply reply = script_(q);
      for (const std::string& m : reply.messages) {
        std::string framed;
        PutU16(framed, static_cast<std::uint16_t>(m.size()));
        framed += m;
        (void)::send(c, framed.data(), framed.size(), MSG_NOSIGNAL);
      }
      if (reply.stall) {
        // Silent until the client hangs up (or the server stops).
        char b;
        while (!stop_) {
          pollfd cp{c, POLLIN, 0};
          // Bytes the client sends meanwhile are dropped; end of stream or an error ends the
          // stall.
          if (::poll(&cp, 1, 100) > 0 && ::recv(c, &b, 1, 0) <= 0) break;
        }
      }
    }
    ::close(c);
  }
}

}  // namespace dv::testsupport
