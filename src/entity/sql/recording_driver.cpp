/*
 * Keeps a copy of each statement and transaction event in one list, in the order they arrive, and
 * passes the calls on to the wrapped driver. Transactions opened here record into the same list as
 * the driver, so statements inside and outside them appear interleaved. A mutex guards the list,
 * and readers receive copies.
 */
#include "entity/sql/recording_driver.h"

namespace dv::entity::sql {
namespace {

using Kind = RecordedStatement::Kind;

class RecordingTx : public Tx {
 public:
  // rec is a plain pointer that does not keep the driver alive, so the RecordingDriver must
  // outlive the transactions it hands out.
  RecordingTx(std::shared_ptr<sql::Tx> next, RecordingDriver* rec)
      : next_(std::move(next)), rec_(rec) {}

  Result<std::int64_t> Exec(const Context& ctx, const std::string& query,
                            const Args& args) override {
    // Recorded before the call, so a statement that then fails is in the list as well.
    rec_->Record({Kind::kExec, query, args});
    return next_->Exec(ctx, query, args);
  }
  Status Query(const Context& ctx, const std::string& query, const Args& args,
               const RowFunc& fn) override {
    rec_->Record({Kind::kQuery, query, args});
    return next_->Query(ctx, query, args, fn);
  }
  Status Commit() override {
    rec_->Record({Kind::kCommit, "", {}});
    return next_->Commit();
  }
  Status Rollback() override {
    rec_->Record({Kind::kRollback, "", {}});
    return next_->Rollback();
  }

 private:
  std::shared_ptr<sql::Tx> next_;
  RecordingDriver* rec_;
};

}  // namespace

RecordingDriver::RecordingDriver(std::shared_ptr<Driver> next) : next_(std::move(next)) {}

void RecordingDriver::Record(RecordedStatement st) {
  // The lock covers only the append and is released before the statement runs. A row callback can
  // therefore issue further statements through this driver without blocking on the mutex.
  std::lock_guard<std::mutex> lock(mu_);
  statements_.push_back(std::move(st));
}

Result<std::int64_t> RecordingDriver::Exec(const Context& ctx, const std::string& query,
                                           const Args& args) {
  Record({Kind::kExec, query, args});
  return next_->Exec(ctx, query, args);
}

Status RecordingDriver::Query(const Context& ctx, const std::string& query, const Args& args,
                              const RowFunc& fn) {
  Record({Kind::kQuery, query, args});
  return next_->Query(ctx, query, args, fn);
}

Result<std::shared_ptr<Tx>> RecordingDriver::Tx(const Context& ctx) {
  DV_ASSIGN(auto tx, next_->Tx(ctx));
  // Recorded after the inner driver has opened the transaction, with empty text because a begin
  // has no statement here.
  Record({Kind::kBegin, "", {}});
  return std::shared_ptr<sql::Tx>(std::make_shared<RecordingTx>(std::move(tx), this));
}

Result<std::shared_ptr<Tx>> RecordingDriver::BeginTx(const Context& ctx, const TxOptions& opts) {
  DV_ASSIGN(auto tx, next_->BeginTx(ctx, opts));
  Record({Kind::kBegin, "", {}});
  return std::shared_ptr<sql::Tx>(std::make_shared<RecordingTx>(std::move(tx), this));
}

Status RecordingDriver::Close() { return next_->Close(); }

std::string_view RecordingDriver::Dialect() const { return next_->Dialect(); }

std::vector<RecordedStatement> RecordingDriver::Statements() const {
  std::lock_guard<std::mutex> lock(mu_);
  return statements_;
}

std::vector<std::string> RecordingDriver::Queries() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::string> out;
  for (const auto& st : statements_) {
    // Begin, commit and rollback are left out: after a begin, one Exec and a commit, Statements
    // returns three entries and this returns one.
    if (st.kind == Kind::kExec || st.kind == Kind::kQuery) out.push_back(st.query);
  }
  return out;
}

// Clears only the list; transactions still open go on recording into it.
void RecordingDriver::Reset() {
  std::lock_guard<std::mutex> lock(mu_);
  statements_.clear();
}

}  // namespace dv::entity::sql
