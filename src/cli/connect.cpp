/*
 * Makes the database client for a command; both entry points end in OpenDatabase, so the prefix on
 * a failure is added in one place.
 */
#include "cli/connect.h"

#include <ostream>

#include "cli/root.h"

namespace dv::cli {

Result<std::unique_ptr<database::Client>> ConnectDatabase(std::ostream& out) {
  if (GetGlobals().verbose) out << "Connecting to database...\n";
  return OpenDatabase();
}

Result<std::unique_ptr<database::Client>> OpenDatabase() {
  auto opened = database::NewClient();
  if (!opened.ok()) return std::move(opened).error().Wrap("connecting to database");
  return opened;
}

}  // namespace dv::cli
