/*
 * Runs a unit of work either on the pool or on one held connection with its own session settings.
 * Pin takes the connection and records each setting it touches in changed_; Release walks that
 * list to undo them before the connection goes back. Ex and Begin choose between connection and
 * pool at each call, while the advisory locks insist on a pinned connection.
 */
#include "database/pinned.h"

#include <chrono>

#include <fmt/format.h>

namespace dv::database {
namespace {

// How long resetting the settings may take before the connection is given up.
constexpr std::chrono::seconds kResetLimit{5};

}  // namespace

const std::vector<SessionSetting>& BulkLoadSettings() {
  static const std::vector<SessionSetting> kSettings = {
      {"synchronous_commit", "off"},
      {"work_mem", "'256MB'"},
      {"maintenance_work_mem", "'512MB'"},
  };
  return kSettings;
}

const std::vector<SessionSetting>& ReplicaSettings() {
  static const std::vector<SessionSetting> kSettings = {{"session_replication_role", "replica"}};
  return kSettings;
}

Status PinnedSession::Pin(const Context& ctx, const std::vector<SessionSetting>& settings) {
  // Pinning again first resets and returns the connection held so far, which also ends its
  // advisory locks.
  Release();
  DV_ASSIGN(auto conn, pool_.Acquire(ctx));
  conn_.emplace(std::move(conn));
  for (const auto& s : settings) {
    auto r = conn_->Exec(ctx, fmt::format("SET {} = {}", s.name, s.value));
    // Recorded before the result is checked, so a SET that failed is reset as well.
    changed_.emplace_back(s.name);
    if (!r.ok()) {
      Release();
      return std::move(r).error();
    }
  }
  return {};
}

Executor& PinnedSession::Ex() {
  if (conn_) return *conn_;
  return pool_;
}

Result<Tx> PinnedSession::Begin(const Context& ctx) {
  // This transaction borrows the pinned session, so it must end before Release or another Pin.
  if (conn_) return conn_->Begin(ctx);
  return pool_.Begin(ctx);
}

Result<bool> PinnedSession::TryLock(const Context& ctx, std::string_view key, bool shared) {
  if (!conn_) return MakeError("advisory lock: the session is not pinned");
  const std::string sql = fmt::format("SELECT pg_try_advisory_lock{}(hashtextextended($1, 0))",
                                      shared ? "_shared" : "");
  return conn_->QueryValue<bool>(ctx, sql, {std::string(key)});
}

Status PinnedSession::Lock(const Context& ctx, std::string_view key, bool shared) {
  if (!conn_) return MakeError("advisory lock: the session is not pinned");
  const std::string sql =
      fmt::format("SELECT pg_advisory_lock{}(hashtextextended($1, 0))", shared ? "_shared" : "");
  DV_TRY(conn_->Exec(ctx, sql, {std::string(key)}));
  return {};
}

void PinnedSession::Release() {
  if (!conn_) return;
  // One deadline covers all the resets together, not five seconds for each setting.
  const Context limit = Context::Background().WithTimeout(kResetLimit);
  bool reset = true;
  for (const auto& name : changed_) {
    if (!conn_->Exec(limit, fmt::format("SET {} TO DEFAULT", name)).ok()) {
      reset = false;
      break;
    }
  }
  changed_.clear();
  if (reset) {
    // Giving the connection back resets the whole session once more; a connection on which
    // that fails is closed instead of pooled.
    (void)conn_->Release();
  } else {
    // One failed reset is enough to give up the connection, so the remaining names are not tried.
    conn_->Discard();
  }
  conn_.reset();
}

}  // namespace dv::database
