// The zone-transfer client: DNS over TCP to one authoritative server. It asks for a zone's
// SOA record (the serial, without a transfer) and performs a full zone transfer (AXFR), as a
// stream of messages or written straight into a zone file.
//
// A transfer is complete only when the closing SOA record has arrived: a server that closes
// the connection before it, answers with another message id, refuses, or falls silent for
// longer than the read limit fails the transfer, and the file TransferToFile writes appears
// under its name only after a complete transfer (it is written as "<path>.part" first).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "dns/axfr/conn.h"
#include "dns/record.h"

namespace dv::dns::axfr {

// The Swedish registry's zone-data server, which serves the zones "se" and "nu".
inline constexpr const char* kDefaultServer = "zonedata.iis.se";

struct SOA {
  std::uint32_t serial = 0;
  std::string mname;  // fully qualified, with the final dot, as received
  std::string rname;
  std::uint32_t refresh = 0;
  std::uint32_t retry = 0;
  std::uint32_t expire = 0;
  std::uint32_t minimum = 0;
};

// The SOA fields of a record's wire data; fails on data that is not an SOA's.
Result<SOA> ParseSOA(std::string_view rdata);

struct ClientOptions {
  int port = 53;
  // The SOA query: connecting, then sending and receiving once connected.
  std::chrono::milliseconds soa_connect_timeout{30000};
  std::chrono::milliseconds soa_exchange_timeout{30000};
  // The transfer: connecting, then the wait for each message.
  std::chrono::milliseconds transfer_connect_timeout{2000};
  std::chrono::milliseconds read_timeout{300000};
};

// The messages of one zone transfer, read on the caller's thread one at a time.
class Transfer {
 public:
  // Fills `records` with the next message's answer records; false (and no records) once the
  // message with the closing SOA record was handed out. Failures read: the server's response
  // code on the first message ("transfer refused: REFUSED"), a first record that is not an SOA
  // ("transfer does not begin with an SOA record"), another message id ("message id mismatch:
  // got N, want M"), a connection closed before the closing SOA ("connection closed before the
  // closing SOA record"), a message cut off or malformed, and the read limit ("i/o timeout").
  // After a failure or the end every further call returns false.
  Result<bool> Next(std::vector<Record>& records);

 private:
  friend class Client;
  Transfer(Conn conn, std::uint16_t id, std::chrono::milliseconds read_timeout)
      : conn_(std::move(conn)), id_(id), read_timeout_(read_timeout) {}
  std::optional<Conn> conn_;
  std::uint16_t id_;
  std::chrono::milliseconds read_timeout_;
  bool first_ = true;
  bool soa_seen_ = false;  // the opening SOA arrived
};

struct TransferResult {
  std::uint32_t serial = 0;  // of the first SOA record with a serial other than 0
  std::int64_t records = 0;  // records written, the opening and closing SOA included
};

using TransferProgress = std::function<void(std::int64_t records)>;

class Client {
 public:
  // `server`: a host name or IPv4 address; the port comes from the options.
  explicit Client(std::string server, ClientOptions opts = {})
      : server_(std::move(server)), opts_(opts) {}

  const std::string& Server() const { return server_; }

  // The zone's SOA record: a fresh query (recursion desired) under `ctx`. Failures read
  // "SOA query failed: <cause>", "SOA query returned <RCODE>" and "no SOA record in response".
  Result<SOA> CheckSOA(const Context& ctx, std::string_view zone) const;

  // Starts a transfer of the zone; a failure to connect or send reads
  // "AXFR initiation failed: <cause>".
  Result<Transfer> TransferStream(std::string_view zone) const;

  // Writes the transfer into the file at `path`, one record per line in zone-file form
  // (AppendZoneFileLine), calling `progress` (when given) after each message with the running
  // count. Failures: "creating zone file: <cause>", TransferStream's, "transfer error: <cause>",
  // "writing record: <cause>", "writing zone file: <cause>". On any failure nothing is left
  // under `path` or "<path>.part" by this call.
  Result<TransferResult> TransferToFile(std::string_view zone, const std::string& path,
                                        const TransferProgress& progress) const;

 private:
  std::string server_;
  ClientOptions opts_;
};

inline Client NewClient(std::string server, ClientOptions opts = {}) {
  return Client(std::move(server), opts);
}

}  // namespace dv::dns::axfr
