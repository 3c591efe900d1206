/*
 * Drives a ZoneScanner over zone text and passes each record through ParseRR to the handler,
 * keeping counts as it goes. The file variant only opens the path and wraps the descriptor in a
 * reader for the same loop. One Record and one ParsedRecord serve the whole parse, so their
 * contents change with each step. Early exits return the counts reached so far, but the domain
 * count and zone name are set only after the last record.
 */
#include "dns/czds/zonefile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <unordered_set>

#include "common/fsutil/sys_error.h"
#include "dns/types.h"

namespace dv::dns::czds {
namespace {

// Whether `name` ends in a dot that no backslash escapes.
bool EndsInUnescapedDot(std::string_view name) {
  if (name.empty() || name.back() != '.') return false;
  std::size_t backslashes = 0;
  for (std::size_t i = name.size() - 1; i > 0 && name[i - 1] == '\\'; --i) ++backslashes;
  // Backslashes pair up from the left, so an odd run escapes the dot: "a\." is still relative,
  // while "a\\." ends in a real final dot.
  return backslashes % 2 == 0;
}

// Together with equal_to<> this lets the domain set be searched with a string_view, without
// building a string for each record.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Closes a file descriptor on every way out.
class FileCloser {
 public:
  explicit FileCloser(int fd) : fd_(fd) {}
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;
  // Closes without a check, so it must be given a descriptor that opened successfully.
  ~FileCloser() { ::close(fd_); }

 private:
  int fd_;
};

}  // namespace

std::string ZoneNameOf(std::string_view name) {
  // The suffixes are tried one after another, not as alternatives. "com.zone.gz" passes the first
  // test unchanged and loses 8 characters in the second.
  if (name.size() >= 5 && name.ends_with(".zone")) name.remove_suffix(5);
  if (name.size() >= 8 && name.ends_with(".zone.gz")) name.remove_suffix(8);
  if (name.ends_with('.')) name.remove_suffix(1);
  return std::string(name);
}

ParseOutcome ParseZoneWithOptions(const Context& ctx, const ZoneReader& reader,
                                  std::string_view name, const RecordHandler& handler,
                                  bool count_domains) {
  ParseOutcome out;
  ParseResult& result = out.result;
  std::unordered_set<std::string, TextHash, std::equal_to<>> domains;

  std::string origin(name);
  if (!EndsInUnescapedDot(origin)) origin.push_back('.');
  auto scanner = ZoneScanner::Open(origin, reader);
  if (!scanner.ok()) {
    result.parse_errors = 1;
    out.status = std::move(scanner).error();
    return out;
  }

  dns::Record record;
  ParsedRecord parsed;
  for (;;) {
    // Checked before each record, so a cancelled parse of a large zone stops at the next record.
    if (ctx.Done()) {
      out.status = ctx.Err();
      return out;
    }
    auto more = scanner->Next(record);
    if (!more.ok()) {
      result.parse_errors = 1;
      out.status = std::move(more).error();
      return out;
    }
    if (!*more) break;
    ParseRR(record, parsed);
    // Counted before the handler runs, so a record whose handler fails is included.
    ++result.record_count;
    if (count_domains) {
      const std::string_view domain = ExtractDomain(parsed.name);
      // `domain` points into parsed.name, which the next record overwrites, so the set stores its
      // own copy, made only for a domain not seen before.
      if (!domain.empty() && domains.find(domain) == domains.end()) domains.emplace(domain);
    }
    // The result is ignored because malformed SOA data leaves the earlier serial in place.
    if (record.rr_type == kTypeSoa) SoaSerial(record.rdata, result.soa_serial);
    if (handler) {
      if (Status s = handler(parsed); !s.ok()) {
        out.status = s.error().Wrap("handler error");
        return out;
      }
    }
  }
  result.domain_count = static_cast<std::int64_t>(domains.size());
  result.zone_name = ZoneNameOf(name);
  return out;
}

ParseOutcome ParseZoneFileWithOptions(const Context& ctx, const std::string& path,
                                      std::string_view zone_name, const RecordHandler& handler,
                                      bool count_domains) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return {{}, common::fsutil::PathError("open", path, errno).Wrap("open zone file")};
  }
  FileCloser closer(fd);
  // The lambda borrows fd and path. Both outlive it, as the parse finishes before this function
  // returns and `closer` runs. A return of 0 means end of file.
  const ZoneReader reader = [fd, &path](char* buffer, std::size_t size) -> Result<std::size_t> {
    for (;;) {
      const ssize_t n = ::read(fd, buffer, size);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return common::fsutil::PathError("read", path, errno);
    }
  };
  return ParseZoneWithOptions(ctx, reader, zone_name, handler, count_domains);
}

}  // namespace dv::dns::czds
