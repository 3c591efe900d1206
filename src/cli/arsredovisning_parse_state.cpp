// The parts of `arsredovisning parse` that both store paths share: the error log, the report
// id, the values a report is stored with, the progress line and the summary.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cli/arsredovisning_parse.h"
#include "cli/progress/format.h"
#include "cli/progress/inplace.h"
#include "cli/progress/ticker.h"
#include "common/fsutil/path.h"
#include "common/fsutil/sys_error.h"
#include "common/text.h"
#include "importer/hash.h"

namespace dv::cli {

namespace {

// Turns a path and its parse result into the rows that get stored, and a run's counters into the
// text shown to the user. Both row builders take the fiscal year and report id from the same
// helpers, so a file gets the same key whichever way it is stored. The progress thread and the
// closing summary read the shared ParseState under its mutex, format a string, and print only
// after releasing the lock. The log writer keeps no state but its descriptor, so callers bring
// their own locking.
constexpr std::size_t kTextColumnBytes = 200;
constexpr int kBarWidth = 40;

// The local time as 2025-03-01T14:05:09+01:00.
std::string LocalRfc3339Now() {
  const std::time_t t = std::time(nullptr);
  std::tm tm {};
  ::localtime_r(&t, &tm);
  char buf[64];
  // %z gives the offset without a colon, as in +0100; the insert two places from the end makes it
  // +01:00. The sign check leaves the text alone when no such offset was written.
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S%z", &tm);
  std::string out(buf, n);
  if (out.size() >= 5 && (out[out.size() - 5] == '+' || out[out.size() - 5] == '-')) {
    out.insert(out.size() - 2, ":");
  }
  return out;
}

// Shared by the progress line and the summary, so both show the same counts; zero revisions and
// failures are left out.
std::string CountsText(const ParseState& s) {
  std::string out = fmt::format("parsed: {}", s.parsed);
  if (s.revisions > 0) out += fmt::format(", revisions: {}", s.revisions);
  if (s.failed > 0) out += fmt::format(", failed: {}", s.failed);
  return out;
}

}  // namespace

Result<ParseErrorLog> ParseErrorLog::Open(const std::string& path) {
  // O_APPEND puts each write at the current end of the file, so earlier runs' lines survive, and
  // O_CLOEXEC keeps the descriptor out of programs started by exec.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return common::fsutil::PathError("open", path, errno);
  return ParseErrorLog(fd);
}

ParseErrorLog::~ParseErrorLog() {
  // A moved-from log holds -1, so the descriptor is closed once, by its last owner.
  if (fd_ >= 0) ::close(fd_);
}

void ParseErrorLog::Write(std::string_view text) const {
  // Stamp and text are joined first, so that one write call normally carries the whole line.
  const std::string line = fmt::format("[{}] {}", LocalRfc3339Now(), text);
  std::size_t off = 0;
  while (off < line.size()) {
    const ssize_t n = ::write(fd_, line.data() + off, line.size() - off);
    // A signal that interrupts the call has written nothing, so the same bytes are tried again; a
    // short write moves off forward and the loop sends the rest.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a log that cannot be written loses the line, not the run
    off += static_cast<std::size_t>(n);
  }
}

std::string LogField(std::string_view text) { return common::EscapeControls(text); }

std::string ExtractUUIDFromFilename(std::string_view path) {
  const auto slash = path.rfind('/');
  std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // The dot is looked for in the base name, so dots in directory names do not count.
  // "/a.b/x.y.xhtml" gives "x.y", and "/a.b/.xhtml" gives an empty name, for which ReportID has
  // its fallback.
  if (const auto dot = base.rfind('.'); dot != std::string_view::npos) base = base.substr(0, dot);
  return std::string(base);
}

std::string ReportID(std::string_view path) {
  std::string id = ExtractUUIDFromFilename(path);
  if (!id.empty()) return id;
  // The prefix and 31 digits make 36 characters, within the 40 bytes allowed for report_uuid. The
  // id depends on the path alone, so parsing the file again reaches the same stored row.
  return "path-" + importer::HashFields({path}).substr(0, 31);
}

std::string FiscalYearOf(const arsredovisning::ParseResult& r) {
  return r.fiscal_year_end.size() >= 4 ? r.fiscal_year_end.substr(0, 4) : std::string();
}

std::optional<std::chrono::system_clock::time_point> StrictAuditDate(std::string_view text) {
  // The fixed length and hyphen places make every index below valid.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  int parts[3] = {0, 0, 0};
  const std::size_t starts[3] = {0, 5, 8};
  const std::size_t lens[3] = {4, 2, 2};
  for (int p = 0; p < 3; ++p) {
    for (std::size_t i = starts[p]; i < starts[p] + lens[p]; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      parts[p] = parts[p] * 10 + (text[i] - '0');
    }
  }
  const std::chrono::year_month_day ymd{std::chrono::year(parts[0]),
                                        std::chrono::month(static_cast<unsigned>(parts[1])),
                                        std::chrono::day(static_cast<unsigned>(parts[2]))};
  // Digits alone do not make a date: "2024-02-30" passes the loop as 2024, 2 and 30 and is refused
  // here, while "2024-02-29" is a real day.
  if (!ymd.ok()) return std::nullopt;
  return std::chrono::sys_days(ymd);
}

ParsedRow MakeParsedRow(const std::string& path, const arsredovisning::ParseResult& r) {
  ParsedRow row;
  row.org_nr = r.org_nr;
  row.fiscal_year = FiscalYearOf(r);
  row.report_uuid = ReportID(path);
  row.source_file = path;
  row.revenue = r.revenue;
  row.profit_before_tax = r.profit_before_tax;
  row.profit_after_tax = r.profit_after_tax;
  row.total_assets = r.total_assets;
  row.equity = r.equity;
  // A missing count stays none rather than 0, so an update can tell it from a real zero and keep
  // the stored value.
  if (r.employees) row.employee_count = *r.employees;
  nlohmann::json financials = nlohmann::json::object();
  for (const auto& [key, value] : r.ToFinancialsMap()) financials[key] = value;
  // With the replace handler, invalid UTF-8 from the document becomes replacement characters; the
  // default handler would throw.
  row.financials = financials.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return row;
}

RevisionRow MakeRevisionRow(const std::string& path, const arsredovisning::ParseResult& r) {
  RevisionRow row;
  row.org_nr = r.org_nr;
  row.fiscal_year = FiscalYearOf(r);
  row.report_uuid = ReportID(path);
  row.source_file = path;
  row.title = progress::Truncate(r.document_title, kTextColumnBytes);
  const std::string name = r.auditor_first_name + " " + r.auditor_last_name;
  // The joining space is trimmed off when either name is missing, and with both missing the result
  // is empty.
  row.auditor_name = progress::Truncate(common::TrimSpace(name), kTextColumnBytes);
  row.audit_date = StrictAuditDate(r.audit_date);
  row.opinion_text = r.opinion_text;
  nlohmann::json meta = nlohmann::json::object();
  if (!r.software.empty()) meta["software"] = r.software;
  if (!r.software_version.empty()) meta["software_version"] = r.software_version;
  if (!r.auditor_title.empty()) meta["auditor_title"] = r.auditor_title;
  if (!r.audit_location.empty()) meta["location"] = r.audit_location;
  row.metadata = meta.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return row;
}

std::string ProgressLine(const ParseState& s, std::chrono::steady_clock::time_point now) {
  const int percent = s.total > 0 ? s.completed * 100 / s.total : 0;
  // With 50 of 200 files done, percent is 25 and n is 10: ten "=", one ">" and 29 spaces make the
  // 40 columns. At 100% there is no room for the ">" and none is added.
  const int n = std::min(kBarWidth, std::max(0, percent * kBarWidth / 100));
  std::string bar(static_cast<std::size_t>(n), '=');
  if (n < kBarWidth) bar += ">" + std::string(static_cast<std::size_t>(kBarWidth - 1 - n), ' ');
  std::string eta;
  if (s.completed > 0 && s.completed < s.total) {
    const double secs = std::chrono::duration<double>(now - s.start_time).count();
    // The estimate assumes the average speed so far: 50 of 200 files in 10 seconds is 5 a second,
    // so the 150 left take 30 seconds. It is omitted before the first file is done and after the
    // last.
    const double rate = secs > 0 ? s.completed / secs : 0;
    if (rate > 0) {
      const auto left = std::chrono::seconds(static_cast<std::int64_t>((s.total - s.completed) / rate));
      eta = " ETA " + progress::FormatDuration(left);
    }
  }
  return fmt::format("[{}] {:3d}% ({}/{}) {}{}   ", bar, percent, s.completed, s.total,
                     CountsText(s), eta);
}

std::string ParseSummary(const ParseState& s, std::chrono::steady_clock::time_point now) {
  const auto elapsed = now - s.start_time;
  const double secs = std::chrono::duration<double>(elapsed).count();
  std::string out = fmt::format(
      "{}[{}] 100% ({}/{}) {} ({})\n", progress::kEraseLine, std::string(kBarWidth, '='),
      s.completed, s.total, CountsText(s),
      progress::FormatDuration(std::chrono::duration_cast<common::Duration>(elapsed)));
  out += "\nParse Summary\n=============\n";
  out += fmt::format("  Total:      {}\n", s.total);
  out += fmt::format("  Parsed:     {} (annual reports)\n", s.parsed);
  if (s.revisions > 0) out += fmt::format("  Revisions:  {} (auditor reports)\n", s.revisions);
  if (s.failed > 0) out += fmt::format("  Failed:     {}\n", s.failed);
  out += fmt::format("  Rate:       {:.0f} files/sec\n", secs > 0 ? s.completed / secs : 0.0);
  return out;
}

std::unique_ptr<progress::Ticker> StartParseProgress(ParseState& state) {
  // The callback keeps a reference to state, so state must outlive the ticker.
  return std::make_unique<progress::Ticker>(std::chrono::milliseconds(500), [&state] {
    std::string line;
    {
      std::lock_guard lk(state.mu);
      line = ProgressLine(state, std::chrono::steady_clock::now());
    }
    // Written after the lock is released, so a slow terminal does not hold up the workers'
    // counting.
    progress::WriteInPlace(std::cout, line, false);
  });
}

void PrintParseSummary(ParseState& state) {
  std::string text;
  {
    // Takes mu itself, so the caller must not hold it: a std::mutex cannot be locked twice by one
    // thread.
    std::lock_guard lk(state.mu);
    text = ParseSummary(state, std::chrono::steady_clock::now());
  }
  std::cout << text << std::flush;
}

}  // namespace dv::cli
