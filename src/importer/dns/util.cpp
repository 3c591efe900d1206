/*
 * Checks zone names and turns them into table names, formats progress, memory and time for log
 * lines, counts the lines of a zone file and judges whether a zone file is whole.
 * SanitizedTableName replaces characters only after ValidateZoneName has accepted the name, so its
 * result holds just lower-case letters, digits and underscores. ZoneEnd is fed one record at a
 * time in file order through See, which reads SOA serials with SoaSerialOfText; Complete then
 * judges from the state the last record left.
 */
#include "importer/dns/util.h"

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <charconv>
#include <ctime>
#include <fstream>
#include <regex>

#include <fmt/format.h>

#include "common/fsutil/sys_error.h"
#include "database/param.h"

namespace dv::importer::dns {
namespace {

// Compiled once, on first use. The optional group lets a single character such as "a" match, while
// "a-" fails for its last character.
const std::regex& ZonePattern() {
  static const std::regex kPattern(R"(^[a-z0-9]([a-z0-9\-\.]*[a-z0-9])?$)");
  return kPattern;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

Status ValidateZoneName(std::string_view zone) {
  // Checking the length first keeps the regex off overlong input.
  if (zone.empty() || zone.size() > 253) {
    return Errorf(ErrorKind::kValidation, "invalid zone name length: {} (must be 1-253)",
                  zone.size());
  }
  if (!std::regex_match(zone.begin(), zone.end(), ZonePattern())) {
    std::string quoted = "\"";
    for (char c : zone) {
      if (c == '"' || c == '\\') quoted.push_back('\\');
      quoted.push_back(c);
    }
    quoted.push_back('"');
    return Errorf(ErrorKind::kValidation, "invalid zone name characters: {}", quoted);
  }
  return {};
}

Result<std::string> SanitizedTableName(std::string_view zone) {
  DV_TRY(ValidateZoneName(zone));
  std::string out(zone);
  for (char& c : out) {
    if (c == '.' || c == '-') c = '_';
  }
  return out;
}

std::string QuoteSchemaTable(std::string_view name) {
  // Searching from position 1 means a leading dot does not split the name; "a.b.c" splits at its
  // first dot into "a" and "b.c".
  const std::size_t dot = name.find('.', 1);
  if (name.empty() || dot == std::string_view::npos) return database::QuoteIdent(name);
  return database::QuoteIdent(name.substr(0, dot)) + "." +
         database::QuoteIdent(name.substr(dot + 1));
}

std::string Timestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return fmt::format("{:02}:{:02}:{:02}", tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string Bar(std::int64_t percent) {
  // Integer division rounds down: 50 gives 15 cells and 99 gives 29, so the bar is full only at
  // 100.
  const std::int64_t filled = std::clamp<std::int64_t>(percent, 0, 100) * 30 / 100;
  std::string out;
  for (std::int64_t i = 0; i < 30; ++i) out += i < filled ? "\u2588" : "\u2591";
  return out;
}

std::string MemStats() {
  const struct mallinfo2 mi = mallinfo2();
  const std::int64_t alloc = static_cast<std::int64_t>(mi.uordblks + mi.hblkhd);
  const std::int64_t sys = static_cast<std::int64_t>(mi.arena + mi.hblkhd);
  const std::int64_t in_use = static_cast<std::int64_t>(mi.uordblks + mi.hblkhd);
  return fmt::format("Alloc={}MB Sys={}MB HeapInuse={}MB", alloc / 1048576, sys / 1048576,
                     in_use / 1048576);
}

std::int64_t PeakRssBytes() {
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  // Linux reports ru_maxrss in KiB.
  return static_cast<std::int64_t>(ru.ru_maxrss) * 1024;
}

// err may be null, and is written only on failure, so the caller must pass it in holding success.
std::int64_t CountFileLines(const std::string& path, Status* err) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (err) *err = common::fsutil::PathError("open", path, errno);
    return 0;
  }
  constexpr std::size_t kMaxLine = 1048576;
  std::int64_t lines = 0;
  std::size_t current = 0;  // bytes of the line being read
  std::string buf(1 << 16, '\0');
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    // The last read usually falls short and fails the stream, yet gcount still gives the bytes it
    // delivered.
    const std::size_t n = static_cast<std::size_t>(in.gcount());
    for (std::size_t i = 0; i < n; ++i) {
      if (buf[i] == '\n') {
        ++lines;
        current = 0;
      } else if (++current > kMaxLine) {
        if (err) *err = Errorf("line {} of {} is longer than {} bytes", lines + 1, path, kMaxLine);
        return lines;
      }
    }
  }
  if (in.bad()) {
    if (err) *err = common::fsutil::PathError("read", path, errno);
    return lines;
  }
  if (current > 0) ++lines;
  return lines;
}

bool SoaSerialOfText(std::string_view rdata, std::uint32_t& serial) {
  // Third blank-separated field.
  std::size_t pos = 0;
  for (int field = 0; field < 2; ++field) {
    pos = rdata.find_first_not_of(" \t", pos);
    if (pos == std::string_view::npos) return false;
    pos = rdata.find_first_of(" \t", pos);
    if (pos == std::string_view::npos) return false;
  }
  pos = rdata.find_first_not_of(" \t", pos);
  if (pos == std::string_view::npos) return false;
  const char* end = rdata.data() + rdata.size();
  std::uint32_t v = 0;
  const auto [p, ec] = std::from_chars(rdata.data() + pos, end, v);
  // "42x" is refused, as is a number above 4294967295; serial is left untouched then.
  if (ec != std::errc() || (p != end && *p != ' ' && *p != '\t')) return false;
  serial = v;
  return true;
}

ZoneEnd::ZoneEnd(std::string_view zone) : apex_(Lower(zone)) {
  if (apex_.empty() || apex_.back() != '.') apex_.push_back('.');
}

void ZoneEnd::See(const ::dv::dns::czds::ParsedRecord& r) {
  std::uint32_t serial = 0;
  const bool soa = r.rr_type == "SOA" && SoaSerialOfText(r.rdata, serial);
  if (records_++ == 0) {
    first_is_soa_ = soa;
  }
  if (soa && first_serial_ == 0) first_serial_ = serial;
  // Set anew for each record, so any record after the closing SOA clears it again.
  last_is_apex_soa_ = soa && Lower(r.name) == apex_;
  if (soa) last_serial_ = serial;
}

bool ZoneEnd::Complete() const {
  if (!last_is_apex_soa_) return false;
  // A file that began with an SOA record ends with the same serial, as a transfer does; a
  // changed serial means the text was put together from two versions of the zone.
  if (first_is_soa_ && records_ > 1) return last_serial_ == first_serial_;
  // Without an opening SOA, the closing one must follow at least one other record.
  return records_ > 1;
}

}  // namespace dv::importer::dns
