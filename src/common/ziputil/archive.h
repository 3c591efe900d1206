// A ZIP archive opened for reading, with its entries in archive order. The ZIP library stays
// behind this header. An archive and its entries are used by one thread at a time; different
// archives may be read in parallel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"

namespace dv::common::ziputil {

class Archive;

// An open stream of one entry's decompressed contents. The ZIP library checks the size and
// checksum at the end of the entry and reports a mismatch as a read failure.
class EntryReader {
 public:
  EntryReader(EntryReader&& o) noexcept;
  EntryReader& operator=(EntryReader&& o) noexcept;
  EntryReader(const EntryReader&) = delete;
  EntryReader& operator=(const EntryReader&) = delete;
  ~EntryReader();

  // Reads up to n bytes; 0 at the end of the entry.
  Result<std::size_t> Read(char* buf, std::size_t n);

 private:
  friend struct Entry;
  explicit EntryReader(void* file) : file_(file) {}
  void Close();
  void* file_ = nullptr;  // zip_file_t
};

struct Entry {
  std::string name;        // the name as stored (folders included)
  bool is_dir = false;      // a folder entry: name ends in "/" or the attributes say so
  // What the archive's directory declares: checked against the limits before anything is
  // written, and the bytes read are held to it (a header may lie).
  std::uint64_t size = 0;             // decompressed
  std::uint64_t compressed_size = 0;  // as stored
  bool sizes_known = false;           // both sizes were declared

  // Opens the entry's contents; "opening archive entry" failures come from here.
  Result<EntryReader> Open() const;

 private:
  friend class Archive;
  const Archive* archive_ = nullptr;
  std::uint64_t index_ = 0;
};

class Archive {
 public:
  // Opens the archive file read-only.
  static Result<Archive> Open(const std::string& path);
  // Opens an archive held in memory (such as an archive inside another one); the archive
  // keeps the bytes.
  static Result<Archive> OpenBuffer(std::string bytes);

  Archive(Archive&& o) noexcept;
  Archive& operator=(Archive&& o) noexcept;
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;
  ~Archive();

  // The entries in archive order; they open their contents through this archive (moving
  // the archive carries them along).
  const std::vector<Entry>& Entries() const { return entries_; }

 private:
  friend struct Entry;
  Archive() = default;
  void Close();
  // Reads the entry list of an opened zip_t; `what` names the archive in errors.
  static Result<Archive> FromZip(void* zip, const std::string& what,
                                 std::unique_ptr<std::string> buffer);
  void* zip_ = nullptr;  // zip_t
  std::vector<Entry> entries_;
  std::unique_ptr<std::string> buffer_;  // the bytes of an archive opened from memory
};

// Checks that the file opens as a ZIP archive holding at least one entry: "cannot open zip:
// <cause>" or "zip contains no files".
Status ValidateArchive(const std::string& path);

}  // namespace dv::common::ziputil
