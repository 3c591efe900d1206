// A scripted DNS-over-TCP server on 127.0.0.1 for the answers a real name server will not
// give: refusals, answers without an SOA, another message id, a connection closed before the
// closing SOA, a server that falls silent. Each connection reads one query and plays the
// script's reply.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "dns/record.h"

namespace dv::testsupport {

struct DnsQuery {
  std::uint16_t id = 0;
  std::string name;  // the question's name as text, with the final dot
  std::uint16_t type = 0;
  bool recursion_desired = false;
};

struct DnsReply {
  std::vector<std::string> messages;  // sent in order, each with its length prefix
  // After the messages: keep the connection open without a word until the client goes.
  bool stall = false;
};

// A response message: `id`, response code `rcode`, the question echoed, `answers` in the
// answer section (names uncompressed).
std::string DnsResponse(std::uint16_t id, const DnsQuery& q, std::uint8_t rcode,
                        const std::vector<dns::Record>& answers);

class DnsFaultServer {
 public:
  using Script = std::function<DnsReply(const DnsQuery&)>;
  explicit DnsFaultServer(Script script);
  ~DnsFaultServer();
  DnsFaultServer(const DnsFaultServer&) = delete;
  DnsFaultServer& operator=(const DnsFaultServer&) = delete;

  int Port() const { return port_; }
  int Connections() const { return connections_.load(); }

 private:
  void Serve();
  Script script_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

}  // namespace dv::testsupport
