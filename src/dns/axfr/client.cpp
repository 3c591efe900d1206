#include "dns/axfr/client.h"

#include <random>

#include <fmt/format.h>

#include "common/fsutil/atomic_file.h"
#include "common/fsutil/path.h"
#include "dns/axfr/message.h"
#include "dns/text_codec.h"
#include "dns/types.h"
#include "dns/wire_reader.h"

namespace dv::dns::axfr {

namespace {

constexpr std::uint16_t kTypeAxfr = 252;
constexpr std::size_t kWriteBuffer = 256 * 1024;
// A ".part" file older than this was left by a run that died.
constexpr std::chrono::seconds kStalePart{3600};

std::uint16_t FreshID() {
  static thread_local std::mt19937 gen{std::random_device{}()};
  return static_cast<std::uint16_t>(gen());
}

}  // namespace

Result<SOA> ParseSOA(std::string_view rdata) {
  WireReader r(rdata);
  SOA soa;
  const std::string_view mname = r.Name();
  const std::string_view rname = r.Name();
  soa.serial = r.U32();
  soa.refresh = r.U32();
  soa.retry = r.U32();
  soa.expire = r.U32();
  soa.minimum = r.U32();
  if (!r.Done()) return MakeError("malformed SOA record", ErrorKind::kValidation);
  AppendNameText(soa.mname, mname);
  AppendNameText(soa.rname, rname);
  return soa;
}

Result<SOA> Client::CheckSOA(const Context& ctx, std::string_view zone) const {
  const std::uint16_t id = FreshID();
  DV_ASSIGN_WRAP(const std::string query, BuildQuery(id, FullyQualified(zone), kTypeSoa, true),
                 "SOA query failed");
  auto exchange = [&]() -> Result<std::string> {
    DV_ASSIGN(Conn conn, Conn::Dial(server_, opts_.port, opts_.soa_connect_timeout, &ctx));
    const auto deadline = Conn::Clock::now() + opts_.soa_exchange_timeout;
    DV_TRY(conn.Send(query, deadline, &ctx));
    auto answer = conn.Receive(deadline, &ctx);
    if (!answer.ok() && answer.error().Is(ErrorKind::kNotFound)) {
      return Errorf(ErrorKind::kUnavailable, "connection closed before the answer");
    }
    return answer;
  };
  DV_ASSIGN_WRAP(const std::string wire, exchange(), "SOA query failed");
  DV_ASSIGN_WRAP(const Message msg, ParseMessage(wire), "SOA query failed");
  if (msg.id != id) {
    return Errorf("SOA query failed: message id mismatch: got {}, want {}", msg.id, id);
  }
  if (msg.rcode != 0) {
    return Errorf(ErrorKind::kAPI, "SOA query returned {}", RcodeText(msg.rcode));
  }
  for (const Record& rec : msg.answers) {
    if (rec.rr_type != kTypeSoa) continue;
    DV_ASSIGN_WRAP(SOA soa, ParseSOA(rec.rdata), "SOA query failed");
    return soa;
  }
  return MakeError("no SOA record in response", ErrorKind::kNotFound);
}

Result<Transfer> Client::TransferStream(std::string_view zone) const {
  const std::uint16_t id = FreshID();
  DV_ASSIGN_WRAP(const std::string query, BuildQuery(id, FullyQualified(zone), kTypeAxfr, false),
                 "AXFR initiation failed");
  DV_ASSIGN_WRAP(Conn conn,
                 Conn::Dial(server_, opts_.port, opts_.transfer_connect_timeout, nullptr),
                 "AXFR initiation failed");
  DV_TRY_WRAP(conn.Send(query, Conn::Clock::now() + opts_.read_timeout, nullptr),
              "AXFR initiation failed");
  return Transfer(std::move(conn), id, opts_.read_timeout);
}

Result<bool> Transfer::Next(std::vector<Record>& records) {
  records.clear();
  if (!conn_) return false;
  auto fail = [&](Error err) -> Result<bool> {
    conn_.reset();
    return err;
  };
  auto wire = conn_->Receive(Conn::Clock::now() + read_timeout_, nullptr);
  if (!wire.ok()) {
    if (wire.error().Is(ErrorKind::kNotFound)) {
      return fail(MakeError("connection closed before the closing SOA record",
                            ErrorKind::kUnavailable));
    }
    return fail(wire.error());
  }
  auto msg = ParseMessage(*wire);
  if (!msg.ok()) return fail(msg.error());
  if (msg->id != id_) {
    return fail(Errorf("message id mismatch: got {}, want {}", msg->id, id_));
  }
  if (msg->rcode != 0) {
    return fail(Errorf(ErrorKind::kAPI, "transfer refused: {}",
                       RcodeText(msg->rcode).empty() ? fmt::format("RCODE{}", msg->rcode)
                                                     : std::string(RcodeText(msg->rcode))));
  }
  if (first_) {
    first_ = false;
    if (msg->answers.empty() || msg->answers.front().rr_type != kTypeSoa) {
      return fail(MakeError("transfer does not begin with an SOA record"));
    }
  }
  bool done = false;
  for (std::size_t i = 0; i < msg->answers.size(); ++i) {
    if (msg->answers[i].rr_type != kTypeSoa) continue;
    if (!soa_seen_) {
      soa_seen_ = true;
      continue;
    }
    // The closing SOA ends the transfer; anything after it in the message is not the zone's.
    if (i + 1 != msg->answers.size()) {
      return fail(MakeError("records after the closing SOA record"));
    }
    done = true;
  }
  records = std::move(msg->answers);
  if (done) conn_.reset();
  return true;
}

Result<TransferResult> Client::TransferToFile(std::string_view zone, const std::string& path,
                                              const TransferProgress& progress) const {
  const std::string dir = common::fsutil::Dir(path);
  const std::string name = common::fsutil::Base(path);
  DV_ASSIGN_WRAP(common::fsutil::AtomicFile file,
                 common::fsutil::AtomicFile::CreateNamed(dir, name, name + ".part", kStalePart),
                 "creating zone file");
  DV_ASSIGN(Transfer transfer, TransferStream(zone));

  TransferResult result;
  std::string buffer;
  buffer.reserve(kWriteBuffer + 4096);
  std::vector<Record> records;
  while (true) {
    auto more = transfer.Next(records);
    if (!more.ok()) return more.error().Wrap("transfer error");
    if (!*more) break;
    for (const Record& rec : records) {
      DV_TRY_WRAP(AppendZoneFileLine(buffer, rec), "writing record");
      buffer.push_back('\n');
      if (rec.rr_type == kTypeSoa && result.serial == 0) {
        DV_ASSIGN_WRAP(const SOA soa, ParseSOA(rec.rdata), "writing record");
        result.serial = soa.serial;
      }
      ++result.records;
      if (buffer.size() >= kWriteBuffer) {
        DV_TRY_WRAP(file.Write(buffer), "writing record");
        buffer.clear();
      }
    }
    if (progress) progress(result.records);
  }
  DV_TRY_WRAP(file.Write(buffer), "writing zone file");
  DV_TRY_WRAP(file.Commit(), "writing zone file");
  return result;
}

}  // namespace dv::dns::axfr
