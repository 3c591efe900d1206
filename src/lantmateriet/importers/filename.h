// What the land-survey importers read from a GeoPackage's file name: the municipality code of
// the per-municipality files ("byggnader_kn0180.gpkg") and the dataset version of the
// administrative-unit files ("kommun_lan_rike_2025.gpkg").
#pragma once

#include <string>
#include <string_view>

namespace dv::lantmateriet::importers {

// The four digits of a base name ending in "_kn", four ASCII digits and ".gpkg" (exactly so:
// case-sensitive, nothing after it); "" for any other name.
std::string KommunKodFromFilename(std::string_view base_name);

// The part after the last "_" once a trailing ".gpkg" is removed; "aktuell" for a name
// without "_". May be empty.
std::string ExtractDatasetVersion(std::string_view file_name);

}  // namespace dv::lantmateriet::importers
