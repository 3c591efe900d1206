/*
 * Builds ZIP archives with libzip, on disk or as bytes, and can rename entries afterwards by
 * replacing bytes in the finished file. ZipBytes goes through WriteZip and a temporary folder.
 */
#include "support/zip_builder.h"

#include <zip.h>

#include <stdexcept>

#include "support/temp_dir.h"

namespace dv::testsupport {

namespace {
constexpr time_t kEntryTime = 1704067200;  // 2024-01-01 00:00 UTC
}  // namespace

void WriteZip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (z == nullptr) throw std::runtime_error("zip_open failed for " + path.string());
  for (const auto& e : entries) {
    zip_int64_t idx = -1;
    if (!e.name.empty() && e.name.back() == '/') {
      idx = zip_dir_add(z, e.name.substr(0, e.name.size() - 1).c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      // libzip does not copy the data and reads it only in zip_close, so the entries must stay
      // alive until then.
      zip_source_t* src = zip_source_buffer(z, e.data.data(), e.data.size(), 0);
      if (src == nullptr) throw std::runtime_error("zip_source_buffer failed");
      idx = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
      // A successful zip_file_add takes over the source; only after a failure is it still ours to
      // free.
      if (idx < 0) zip_source_free(src);
      if (idx >= 0 && e.stored) {
        zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), ZIP_CM_STORE, 0);
      }
    }
    // A fixed entry time keeps an archive's bytes the same whenever a test builds it: an
    // archive inside another changes the outer one's compressed size with the time it carries.
    if (idx >= 0 && zip_file_set_mtime(z, static_cast<zip_uint64_t>(idx), kEntryTime, 0) != 0) {
      idx = -1;
    }
    if (idx < 0) {
      // The message belongs to the archive, so it is copied before zip_discard frees it.
      const std::string why = zip_strerror(z);
      zip_discard(z);
      throw std::runtime_error("adding " + e.name + ": " + why);
    }
  }
  if (zip_close(z) != 0) {
    const std::string why = zip_strerror(z);
    zip_discard(z);
    throw std::runtime_error("zip_close failed: " + why);
  }
}

std::string ZipBytes(const std::vector<ZipEntry>& entries) {
  TempDir dir;
  const auto p = dir / "fixture.zip";
  WriteZip(p, entries);
  return ReadFile(p);
}

void PatchFile(const std::filesystem::path& path, std::string_view from, std::string_view to) {
  // ZIP headers record name lengths and offsets, which a patch of another length would put out of
  // step.
  if (from.size() != to.size()) throw std::invalid_argument("patch must keep the length");
  std::string bytes = ReadFile(path);
  std::size_t at = 0;
  int n = 0;
  while ((at = bytes.find(from, at)) != std::string::npos) {
    bytes.replace(at, from.size(), to);
    // Goes on after the replacement, so new text is not matched again: "aaa" with "aa" to "bb"
    // becomes "bba".
    at += to.size();
    ++n;
  }
  if (n == 0) throw std::runtime_error("nothing to patch");
  TempDir scratch;
  const auto tmp = scratch.Write("patched", bytes);
  std::filesystem::copy_file(tmp, path, std::filesystem::copy_options::overwrite_existing);
}

}  // namespace dv::testsupport
