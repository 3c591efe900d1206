// Opening the database client the way the shell's commands do.
#pragma once

#include <iosfwd>
#include <memory>

#include "common/error.h"
#include "database/client.h"

namespace dv::cli {

// The client of `database.url`: with --verbose "Connecting to database..." is written first;
// a client that cannot be made fails as "connecting to database: <cause>". The caller closes
// it (database::CloseOnExit).
Result<std::unique_ptr<database::Client>> ConnectDatabase(std::ostream& out);

// The same without the verbose line, for commands that say nothing while connecting.
Result<std::unique_ptr<database::Client>> OpenDatabase();

}  // namespace dv::cli
