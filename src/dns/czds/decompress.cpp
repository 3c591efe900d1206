// Zone archives are gzip files of one or several members; the output appears under its name
// only when the whole archive was read without error.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include <fmt/format.h>
#include <zlib.h>

#include "common/fsutil/atomic_file.h"
#include "common/fsutil/path.h"
#include "common/fsutil/sys_error.h"
#include "common/pathutil/pathutil.h"
#include "common/process.h"
#include "dns/czds/client.h"

namespace dv::dns::czds {

namespace fsutil = common::fsutil;

namespace {

// Each run of Inflate allocates both buffers on the heap, 1 MiB each. The size must stay within
// zlib's uInt, because the avail counters are set from it by a cast.
constexpr std::size_t kReadBuffer = 1 << 20;
constexpr std::size_t kWriteBuffer = 1 << 20;
// A ".part" left this long without a write belongs to a run that died.
constexpr std::chrono::seconds kStalePart{600};

// Owns an open descriptor and closes it when the scope ends. It can't be copied, since two owners
// would close the same number twice and the second close could hit an unrelated file.
class InputFile {
 public:
  explicit InputFile(int fd) : fd_(fd) {}
  ~InputFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  int Fd() const { return fd_; }

 private:
  int fd_;
};

// Streams every gzip member from in_fd into `out` and returns success only when the input ends
// exactly between two members. The caller commits the file, so output already written before an
// error stays in the ".part" file.
Status Inflate(int in_fd, fsutil::AtomicFile& out) {
  // Zeroed fields make zlib use its default allocator and start with no input, so the first pass
  // of the loop reads.
  z_stream zs{};
  // Adding 16 to the window bits makes zlib accept only the gzip wrapper and check each member's
  // CRC and length trailer.
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return MakeError("zlib: cannot start");
  // Declared after inflateInit2 succeeded, so inflateEnd runs on each later return and never on a
  // stream that failed to start.
  struct End {
    z_stream* z;
    ~End() { inflateEnd(z); }
  } end{&zs};
  std::string in(kReadBuffer, '\0');
  std::string buf(kWriteBuffer, '\0');
  bool in_member = true;  // a member started and has not ended yet
  bool eof = false;
  while (true) {
    if (zs.avail_in == 0 && !eof) {
      const ssize_t n = ::read(in_fd, in.data(), in.size());
      if (n < 0) {
        // Neither avail_in nor eof has changed, so the next pass repeats the read.
        if (errno == EINTR) continue;
        return MakeError(fsutil::ErrnoText(errno));
      }
      if (n == 0) {
        eof = true;
      } else {
        zs.next_in = reinterpret_cast<Bytef*>(in.data());
        zs.avail_in = static_cast<uInt>(n);
      }
    }
    // End of input is fine only between members. A file cut inside a member, its trailer included,
    // ends here with in_member still true.
    if (zs.avail_in == 0 && eof) {
      if (in_member) return MakeError("unexpected EOF", ErrorKind::kValidation);
      return {};
    }
    if (!in_member) {
      // Another member follows: it must start like one.
      if (zs.avail_in >= 1 && zs.next_in[0] != 0x1f) {
        return MakeError("gzip: invalid header", ErrorKind::kValidation);
      }
      // inflateReset leaves next_in and avail_in alone, so the bytes read past the previous
      // member's end become the start of this one.
      if (inflateReset(&zs) != Z_OK) return MakeError("zlib: cannot reset");
      in_member = true;
    }
    zs.next_out = reinterpret_cast<Bytef*>(buf.data());
    zs.avail_out = static_cast<uInt>(buf.size());
    const int rc = inflate(&zs, Z_NO_FLUSH);
    const std::size_t produced = buf.size() - zs.avail_out;
    // Written before rc is judged, because the call that returns Z_STREAM_END can also deliver the
    // member's last bytes.
    if (produced > 0) DV_TRY(out.Write(std::string_view(buf.data(), produced)));
    if (rc == Z_STREAM_END) {
      in_member = false;
    } else if (rc == Z_BUF_ERROR) {
      // Z_BUF_ERROR only says that this call could make no progress, so with input still to come
      // the loop goes on.
      if (zs.avail_in == 0 && eof) return MakeError("unexpected EOF", ErrorKind::kValidation);
    } else if (rc != Z_OK) {
      return Errorf(ErrorKind::kValidation, "gzip: {}",
                    zs.msg != nullptr ? zs.msg : "invalid data");
    }
  }
}

Result<std::string> BuiltIn(const std::string& path, const std::string& out_path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fsutil::PathError("open", path, errno).Wrap("open gz file");
  InputFile in(fd);
  unsigned char magic[2] = {0, 0};
  // pread leaves the file offset at 0, so Inflate still sees the header. An empty file gets the
  // EOF message, a one-byte file the invalid header one.
  const ssize_t n = ::pread(fd, magic, 2, 0);
  if (n == 0) return MakeError("create gzip reader: EOF", ErrorKind::kValidation);
  if (n != 2 || magic[0] != 0x1f || magic[1] != 0x8b) {
    return MakeError("create gzip reader: gzip: invalid header", ErrorKind::kValidation);
  }
  DV_ASSIGN_WRAP(fsutil::AtomicFile out,
                 fsutil::AtomicFile::CreateNamed(fsutil::Dir(out_path), fsutil::Base(out_path),
                                                 fsutil::Base(out_path) + ".part", kStalePart),
                 "create output file");
  DV_TRY_WRAP(Inflate(in.Fd(), out), "decompress");
  // Reached only after Inflate has accepted the whole archive. Committing earlier would put a
  // partial zone under the final name.
  DV_TRY_WRAP(out.Commit(), "flush output");
  return out_path;
}

Result<std::string> External(const std::string& path, const std::string& out_path,
                             const std::string& pigz) {
  DV_ASSIGN_WRAP(const std::string abs, common::pathutil::SafeAbsPath(path), "invalid gz path");
  DV_ASSIGN_WRAP(fsutil::AtomicFile out,
                 fsutil::AtomicFile::CreateNamed(fsutil::Dir(out_path), fsutil::Base(out_path),
                                                 fsutil::Base(out_path) + ".part", kStalePart),
                 "create output file");
  common::ProgramRun run;
  run.path = pigz;
  // With -c pigz writes to standard output, which is the ".part" file's descriptor, so the output
  // name is never passed to it. The -k keeps the compressed file.
  run.argv = {pigz, "-dk", "-c", abs};
  run.stdout_fd = out.Fd();
  DV_TRY_WRAP(common::RunProgram(run), "pigz decompress");
  DV_TRY_WRAP(out.Commit(), "pigz decompress");
  return out_path;
}

}  // namespace

Result<std::string> DecompressZoneWith(const std::string& path, const std::string& pigz_path) {
  // The size test refuses a path that is just ".gz", which would leave an empty output name.
  // Otherwise three characters go: "com.zone.gz" becomes "com.zone".
  if (!path.ends_with(".gz") || path.size() == 3) {
    return Errorf(ErrorKind::kValidation, "not a .gz file: {}", path);
  }
  const std::string out_path = path.substr(0, path.size() - 3);
  if (!pigz_path.empty()) return External(path, out_path, pigz_path);
  return BuiltIn(path, out_path);
}

Result<std::string> DecompressZone(const std::string& path) {
  auto pigz = common::LookPath("pigz");
  // A failed lookup turns into the empty path that selects the built-in decompressor. Once pigz is
  // found, its failure is returned and the built-in one is not tried.
  return DecompressZoneWith(path, pigz.ok() ? *pigz : std::string());
}

}  // namespace dv::dns::czds
