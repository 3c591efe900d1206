// How land-survey values travel to the database: the empty text and absent numbers and times
// become NULL where a column takes NULL, everything else goes as it is. The same rules hold
// for single-row statements, multi-row statements and COPY rows. Texts and times follow the
// rules every register shares (importer/values.h).
#pragma once

#include <optional>
#include <string>

#include "common/timestamp.h"
#include "database/param.h"
#include "importer/values.h"

namespace dv::importer::lantmateriet {

// An absent integer as NULL.
database::Param NullInt(const std::optional<std::int64_t>& v);
// An absent number as NULL.
database::Param NullFloat(const std::optional<double>& v);

// How the values of a record with a point end: X and Y (both NULL when the record has no
// usable point: it is stored without geometry, never at a made-up place), then its content
// hash and source file.
void AppendPointAndSource(database::Params& v, bool has_point, double x, double y,
                          const std::string& content_hash, const std::string& source_file);

}  // namespace dv::importer::lantmateriet
