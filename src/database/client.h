// The database client every command opens: the entity client of the data-access layer (its
// per-entity clients and transactions are reached directly: client->ScbForetag.Query()) and the
// plain SQL connection pool beneath it (DB()). Both share one pool.
//
// Opening connects nothing; the pool limits come from the `database.*` configuration keys each
// time a client is opened. A client may be shared by the threads of one command: the pool
// gives each statement its own connection and a transaction keeps its connection until it
// ends.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string_view>

#include "common/context.h"
#include "common/error.h"
#include "database/entity_driver.h"
#include "database/pool.h"
#include "entity/client.h"

namespace dv::database {

// Anything a command closes on its way out.
class CloseClient {
 public:
  virtual ~CloseClient() = default;
  virtual Status Close() = 0;
};

class Client : public entity::Client, public CloseClient {
 public:
  explicit Client(Pool pool);
  ~Client() override;

  // The plain SQL connection pool beneath the client.
  Pool& DB() { return drv_->Pool(); }

  // Liveness: one row of the statistics office's enterprise table through the entity client,
  // or else a count of its rows (so a table whose columns differ from the declaration still
  // counts as alive).
  Status Ping(const Context& ctx);

  // Closes the pool, through the entity client's driver.
  Status Close() override;

  using TxFunc = std::function<Status(entity::Tx&)>;
  // Runs fn in one transaction of the entity client: committed when fn succeeds, rolled back
  // when it fails or throws (the exception then continues).
  Status WithTx(const Context& ctx, const TxFunc& fn);
  // As WithTx, but an exception from fn is caught and returned as "transaction panic: ...".
  Status SafeTx(const Context& ctx, const TxFunc& fn);

 private:
  explicit Client(std::shared_ptr<EntityDriver> drv);
  Status VerifyConnection(const Context& ctx);
  std::shared_ptr<EntityDriver> drv_;
};

// The pool limits from `database.max_open_connections`, `database.max_idle_connections`,
// `database.conn_max_lifetime` and `database.conn_max_idle_time`.
PoolOptions ConfiguredPoolOptions();

// NewClientWithURL with the value of `database.url`.
Result<std::unique_ptr<Client>> NewClient();
// Prepares a client for the URL without connecting.
Result<std::unique_ptr<Client>> NewClientWithURL(std::string_view url);

// Closes a client; a failure is written as a warning and changes nothing else.
void CloseWithLog(CloseClient& c);
void CloseWithLog(CloseClient& c, std::ostream& err);

// Closes a client with CloseWithLog when it goes out of scope: on every way out of a
// command's action, before the error line of a failing command is written.
class CloseOnExit {
 public:
  explicit CloseOnExit(CloseClient& c) : c_(c) {}
  ~CloseOnExit() { CloseWithLog(c_); }
  CloseOnExit(const CloseOnExit&) = delete;
  CloseOnExit& operator=(const CloseOnExit&) = delete;

 private:
  CloseClient& c_;
};

}  // namespace dv::database
