// Collection and item ids come from the command line and from the catalogue, and become URL
// path segments (escaped with http::PathEscape) and file names (the cache directory of a
// collection, the GeoPackage of an item). They are checked before any such use, so an id can
// never name another path or another resource.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace dv::lantmateriet::stac {

// Fails (ErrorKind::kValidation) for an id that is empty, longer than 200 bytes, not valid
// UTF-8, begins with ".", or holds "/", "\", ".." or a control character. `what` names the
// kind of id in the message ("collection", "item").
Status ValidateID(std::string_view what, std::string_view id);

}  // namespace dv::lantmateriet::stac
