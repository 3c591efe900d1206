/*
 * Opens ZIP archives through libzip, lists their entries and streams the contents of single
 * entries. Both ways in, from a path or from bytes in memory, end in FromZip, which copies each
 * entry's name, sizes and index into a list. An Entry opens its contents through a pointer back to
 * its archive, and that pointer is set only when an Archive is moved, so the move operations are
 * part of building a usable archive. Handles and the byte buffer have one owner, which releases
 * them on destruction.
 */
#include "common/ziputil/archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <utility>

#include "common/fsutil/sys_error.h"
#include "common/text.h"

namespace dv::common::ziputil {

namespace {

zip_t* AsZip(void* p) { return static_cast<zip_t*>(p); }
zip_file_t* AsFile(void* p) { return static_cast<zip_file_t*>(p); }

std::string ZipErrorText(int code) {
  zip_error_t ze;
  zip_error_init_with_code(&ze, code);
  // The text belongs to `ze`, so it is copied before zip_error_fini releases it.
  std::string text = LowerFirst(zip_error_strerror(&ze));
  zip_error_fini(&ze);
  return text;
}

// A folder entry: its name ends in "/", or its attributes mark it as a directory.
bool IsDirEntry(zip_t* z, zip_uint64_t index, const std::string& name) {
  if (!name.empty() && name.back() == '/') return true;
  zip_uint8_t opsys = 0;
  zip_uint32_t attr = 0;
  if (zip_file_get_external_attributes(z, index, 0, &opsys, &attr) != 0) return false;
  // Unix keeps the file mode in the upper 16 bits: 0x41ED0000 gives 0x41ED, whose type bits are
  // S_IFDIR.
  if (opsys == ZIP_OPSYS_UNIX) return ((attr >> 16) & S_IFMT) == S_IFDIR;
  if (opsys == ZIP_OPSYS_DOS) return (attr & 0x10) != 0;
  return false;
}

}  // namespace

EntryReader::EntryReader(EntryReader&& o) noexcept : file_(std::exchange(o.file_, nullptr)) {}

EntryReader& EntryReader::operator=(EntryReader&& o) noexcept {
  if (this != &o) {
    Close();
    file_ = std::exchange(o.file_, nullptr);
  }
  return *this;
}

EntryReader::~EntryReader() { Close(); }

void EntryReader::Close() {
  if (file_ != nullptr) zip_fclose(AsFile(file_));
  file_ = nullptr;
}

Result<std::size_t> EntryReader::Read(char* buf, std::size_t n) {
  if (file_ == nullptr) return MakeError("read of a closed archive entry");
  const zip_int64_t got = zip_fread(AsFile(file_), buf, n);
  if (got < 0) return MakeError(LowerFirst(zip_file_strerror(AsFile(file_))));
  return static_cast<std::size_t>(got);
}

Result<EntryReader> Entry::Open() const {
  if (archive_ == nullptr || archive_->zip_ == nullptr) return MakeError("archive is closed");
  zip_t* z = AsZip(archive_->zip_);
  // By index, not by name, so entries that share a name stay distinct.
  zip_file_t* f = zip_fopen_index(z, index_, 0);
  if (f == nullptr) return MakeError(LowerFirst(zip_strerror(z)));
  return EntryReader(f);
}

Result<Archive> Archive::Open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fsutil::PathError("open", path, errno);
  int code = 0;
  zip_t* z = zip_fdopen(fd, ZIP_RDONLY, &code);
  // libzip takes over the descriptor only on success; on failure it is still ours to close.
  if (z == nullptr) {
    ::close(fd);
    return MakeError(fmt::format("{}: {}", path, ZipErrorText(code)));
  }
  return FromZip(z, path, nullptr);
}

Result<Archive> Archive::OpenBuffer(std::string bytes) {
  // The bytes move to the heap once, so the pointer the ZIP library keeps stays valid when
  // the archive object moves.
  auto buffer = std::make_unique<std::string>(std::move(bytes));
  zip_error_t ze;
  zip_error_init(&ze);
  // The 0 tells libzip not to free the bytes: buffer_ owns them.
  zip_source_t* src = zip_source_buffer_create(buffer->data(), buffer->size(), 0, &ze);
  if (src == nullptr) {
    std::string text = LowerFirst(zip_error_strerror(&ze));
    zip_error_fini(&ze);
    return MakeError(std::move(text));
  }
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &ze);
  if (z == nullptr) {
    // A source that was not turned into an archive still belongs to the caller.
    zip_source_free(src);
    std::string text = LowerFirst(zip_error_strerror(&ze));
    zip_error_fini(&ze);
    return MakeError(std::move(text));
  }
  zip_error_fini(&ze);
  return FromZip(z, "archive in memory", std::move(buffer));
}

Result<Archive> Archive::FromZip(void* zip, const std::string& what,
                                 std::unique_ptr<std::string> buffer) {
  zip_t* z = AsZip(zip);
  // From here `a` owns the handle, so an early return discards it.
  Archive a;
  a.zip_ = z;
  a.buffer_ = std::move(buffer);
  const zip_int64_t count = zip_get_num_entries(z, 0);
  a.entries_.reserve(count > 0 ? static_cast<std::size_t>(count) : 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st) != 0) {
      return MakeError(fmt::format("{}: entry {}: {}", what, i, LowerFirst(zip_strerror(z))));
    }
    Entry e;
    e.name = (st.valid & ZIP_STAT_NAME) && st.name != nullptr ? st.name : "";
    e.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    e.compressed_size = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
    // Missing sizes read as 0, so a 0 means an empty entry only when this is true.
    e.sizes_known = (st.valid & ZIP_STAT_SIZE) && (st.valid & ZIP_STAT_COMP_SIZE);
    e.is_dir = IsDirEntry(z, static_cast<zip_uint64_t>(i), e.name);
    e.index_ = static_cast<std::uint64_t>(i);
    a.entries_.push_back(std::move(e));
  }
  // Moving `a` into the result sets each entry's archive_, which the loop above leaves null.
  return a;
}

Archive::Archive(Archive&& o) noexcept
    : zip_(std::exchange(o.zip_, nullptr)),
      entries_(std::move(o.entries_)),
      buffer_(std::move(o.buffer_)) {
  // The entries still point to the old object and would open through its emptied zip_.
  for (auto& e : entries_) e.archive_ = this;
  o.entries_.clear();
}

Archive& Archive::operator=(Archive&& o) noexcept {
  if (this != &o) {
    Close();
    zip_ = std::exchange(o.zip_, nullptr);
    entries_ = std::move(o.entries_);
    buffer_ = std::move(o.buffer_);
    for (auto& e : entries_) e.archive_ = this;
    o.entries_.clear();
  }
  return *this;
}

Archive::~Archive() { Close(); }

void Archive::Close() {
  // The handle goes before buffer_, since an archive from memory reads from those bytes.
  if (zip_ != nullptr) zip_discard(AsZip(zip_));
  zip_ = nullptr;
  buffer_.reset();
}

Status ValidateArchive(const std::string& path) {
  DV_ASSIGN_WRAP(Archive archive, Archive::Open(path), "cannot open zip");
  // Folder entries count too, and no contents are read, so checksums are not checked here.
  if (archive.Entries().empty()) return MakeError("zip contains no files");
  return {};
}

}  // namespace dv::common::ziputil
