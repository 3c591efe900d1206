// How register values travel to the database where a column takes NULL for "none": the empty
// text and the zero time become NULL, everything else goes as it is. The same rules hold for
// single-row statements, multi-row statements and COPY rows.
#pragma once

#include <string>

#include "common/timestamp.h"
#include "database/param.h"

namespace dv::importer {

// "" as NULL, any other text unchanged.
database::Param NullString(const std::string& s);
// The zero time as NULL; any other time as RFC 3339 with its own offset and its fraction.
database::Param NullTime(const common::Timestamp& t);

}  // namespace dv::importer
