/*
 * Wraps a driver and its transactions so that a line goes to the log function before each
 * statement is passed on, which means a failing statement is logged too. Results and errors of
 * statements come back unchanged. Starting a transaction wraps the one the inner driver opened and
 * gives it a random identifier, which ties its later lines together when several transactions
 * interleave. The log function must not be empty, since calling an empty std::function throws.
 */
#include "entity/sql/logging_driver.h"

#include <array>
#include <cstdint>
#include <random>

#include <fmt/core.h>

namespace dv::entity::sql {
namespace {

// Holds its own copy of the log function and a share of the inner transaction, so it does not
// depend on the LoggingDriver that made it staying alive.
class LoggingTx : public Tx {
 public:
  LoggingTx(std::shared_ptr<sql::Tx> next, std::string id, LoggingDriver::Log log)
      : next_(std::move(next)), id_(std::move(id)), log_(std::move(log)) {}

  Result<std::int64_t> Exec(const Context& ctx, const std::string& query,
                            const Args& args) override {
    log_(fmt::format("Tx({}).Exec: query={} args={}", id_, query, FormatArgs(args)));
    return next_->Exec(ctx, query, args);
  }
  Status Query(const Context& ctx, const std::string& query, const Args& args,
               const RowFunc& fn) override {
    log_(fmt::format("Tx({}).Query: query={} args={}", id_, query, FormatArgs(args)));
    return next_->Query(ctx, query, args, fn);
  }
  Status Commit() override {
    log_(fmt::format("Tx({}): committed", id_));
    return next_->Commit();
  }
  Status Rollback() override {
    log_(fmt::format("Tx({}): rollbacked", id_));
    return next_->Rollback();
  }

 private:
  std::shared_ptr<sql::Tx> next_;
  std::string id_;
  LoggingDriver::Log log_;
};

}  // namespace

std::string NewUUID() {
  // One generator per thread, seeded on first use, so concurrent calls need no lock.
  thread_local std::mt19937_64 gen{std::random_device{}()};
  std::array<std::uint8_t, 16> b{};
  for (std::size_t i = 0; i < b.size(); i += 8) {
    std::uint64_t r = gen();
    // Each 64-bit draw fills eight bytes, lowest byte first, so two draws make up the 16.
    for (std::size_t j = 0; j < 8; ++j) b[i + j] = static_cast<std::uint8_t>(r >> (8 * j));
  }
  // Replaces the high four bits and keeps the random low ones: 0xab becomes 0x4b.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);  // version 4
  // Fixes just the top two bits: 0xff becomes 0xbf, and this byte's first hex digit is one of 8,
  // 9, a or b.
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    // Hyphens before these bytes give groups of 8-4-4-4-12 digits, so 32 digits and 4 hyphens fill
    // the 36 characters reserved.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += fmt::format("{:02x}", b[i]);
  }
  return out;
}

LoggingDriver::LoggingDriver(std::shared_ptr<Driver> next, Log log)
    : next_(std::move(next)), log_(std::move(log)) {}

Result<std::int64_t> LoggingDriver::Exec(const Context& ctx, const std::string& query,
                                         const Args& args) {
  log_(fmt::format("driver.Exec: query={} args={}", query, FormatArgs(args)));
  return next_->Exec(ctx, query, args);
}

Status LoggingDriver::Query(const Context& ctx, const std::string& query, const Args& args,
                            const RowFunc& fn) {
  log_(fmt::format("driver.Query: query={} args={}", query, FormatArgs(args)));
  return next_->Query(ctx, query, args, fn);
}

Result<std::shared_ptr<Tx>> LoggingDriver::Tx(const Context& ctx) {
  // The inner transaction is opened first, so the started line is written once there is something
  // to wrap.
  DV_ASSIGN(auto tx, next_->Tx(ctx));
  std::string id = NewUUID();
  log_(fmt::format("driver.Tx({}): started", id));
  return std::shared_ptr<sql::Tx>(std::make_shared<LoggingTx>(std::move(tx), std::move(id), log_));
}

Result<std::shared_ptr<Tx>> LoggingDriver::BeginTx(const Context& ctx, const TxOptions& opts) {
  DV_ASSIGN(auto tx, next_->BeginTx(ctx, opts));
  std::string id = NewUUID();
  log_(fmt::format("driver.BeginTx({}): started", id));
  return std::shared_ptr<sql::Tx>(std::make_shared<LoggingTx>(std::move(tx), std::move(id), log_));
}

Status LoggingDriver::Close() { return next_->Close(); }

std::string_view LoggingDriver::Dialect() const { return next_->Dialect(); }

}  // namespace dv::entity::sql
