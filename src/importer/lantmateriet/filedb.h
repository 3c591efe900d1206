// Where the statements of one file's import run. Normally on the pool: each statement or
// transaction takes whichever connection is free. In fast mode the importer changes session
// settings, and those must govern the whole file and nothing else: one connection is pinned
// for the file, the settings are made on it, every statement of the file runs on it, and
// before it goes back to the pool the settings are reset under a short time limit of their
// own (the import's context may have ended). A connection whose reset fails is closed rather
// than pooled, so no later work ever runs with `synchronous_commit = off` or
// `session_replication_role = replica` by accident.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "database/pool.h"

namespace dv::importer::lantmateriet {

struct SessionSetting {
  std::string_view name;
  std::string_view value;  // SQL text of the value
};

// The bulk-load settings of the address, building and property importers.
const std::vector<SessionSetting>& BulkLoadSettings();
// The replication role of the place-name and administrative-unit importers: the server
// skips ordinary triggers (and with them foreign-key checks) for the session.
const std::vector<SessionSetting>& ReplicaSettings();

class FileDb {
 public:
  explicit FileDb(database::Pool& pool) : pool_(pool) {}
  ~FileDb() { Release(); }
  FileDb(const FileDb&) = delete;
  FileDb& operator=(const FileDb&) = delete;

  // Pins a connection and makes the settings on it, in order. On failure nothing stays
  // pinned and nothing is changed on any pooled connection.
  Status Pin(const Context& ctx, const std::vector<SessionSetting>& settings);
  bool Pinned() const { return conn_.has_value(); }

  database::Executor& Ex();
  Result<database::Tx> Begin(const Context& ctx);

  // Resets the settings made by pin and gives the connection back (closed when the reset
  // fails). Nothing happens when nothing is pinned.
  void Release();
  // After a bulk load: refreshes the table's planner statistics (a failure, such as that of a
  // cancelled context, is passed over), then release().
  void ReleaseAfterLoad(const Context& ctx, const database::TableName& analyze);

 private:
  database::Pool& pool_;
  std::optional<database::Conn> conn_;
  std::vector<std::string> changed_;
};

}  // namespace dv::importer::lantmateriet
