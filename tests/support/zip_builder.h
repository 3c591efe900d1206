// ZIP fixtures built in the test with libzip, including the hostile ones (traversal names,
// hidden names, absolute paths, duplicates).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace dv::testsupport {

struct ZipEntry {
  std::string name;  // stored as given; a name ending in "/" makes a folder entry
  std::string data;
  bool stored = false;  // uncompressed instead of deflated
};

// Writes an archive with the entries in order; throws on failure.
void WriteZip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries);

// The bytes of such an archive.
std::string ZipBytes(const std::vector<ZipEntry>& entries);

// Replaces every occurrence of `from` in the file by `to` (same length): names libzip refuses
// to write twice are written under stand-ins and renamed in the bytes.
void PatchFile(const std::filesystem::path& path, std::string_view from, std::string_view to);

}  // namespace dv::testsupport
