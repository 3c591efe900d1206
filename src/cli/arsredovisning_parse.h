// `arsredovisning parse`: the run state its threads share, the error log, the report id, the
// values a report is stored with, the progress line and the summary; the per-file store and
// the fast path's batch writers. Shared by the command's files and driven by the tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "arsredovisning/parse_result.h"
#include "common/context.h"
#include "common/error.h"

namespace dv::arsredovisning {
class XBRLParser;
}
namespace dv::database {
class Client;
class PinnedSession;
}  // namespace dv::database

namespace dv::cli {

namespace progress {
class Ticker;
}

inline constexpr int kMaxParseWorkers = 16;
// Records per transaction of the fast path, and the room of each of its record queues.
inline constexpr std::size_t kParseBatchSize = 1000;

// The error log: a text file opened for appending; every line is written with one write, so
// lines of different threads never mix.
class ParseErrorLog {
 public:
  // Opens (creating with mode 0644) the file for appending.
  static Result<ParseErrorLog> Open(const std::string& path);
  ParseErrorLog(ParseErrorLog&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  ParseErrorLog& operator=(ParseErrorLog&&) = delete;
  ParseErrorLog(const ParseErrorLog&) = delete;
  ~ParseErrorLog();

  // "[<local time, RFC 3339 to the second>] " and the text (which ends with its line end).
  void Write(std::string_view text) const;

 private:
  explicit ParseErrorLog(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The run state of one parse run. Every counter is read and written under mu; total,
// start_time and error_log are set before any thread starts.
struct ParseState {
  std::mutex mu;
  int total = 0;
  int completed = 0;  // files handled, whatever the outcome
  int parsed = 0;     // annual reports stored
  int revisions = 0;  // auditor's reports stored
  int failed = 0;     // files not stored (parse error, no organisation number, database)
  std::chrono::steady_clock::time_point start_time = std::chrono::steady_clock::now();
  const ParseErrorLog* error_log = nullptr;

  // Writes a log line when a log is open; the caller holds mu (or writes a line no other
  // counter depends on).
  void Log(std::string_view text) const {
    if (error_log != nullptr) error_log->Write(text);
  }
};

// A text from outside (a file name, an error carrying one) made safe for one log line.
std::string LogField(std::string_view text);

// The file's base name without its extension (from the last "."), unchanged otherwise.
std::string ExtractUUIDFromFilename(std::string_view path);
// The report id a report is stored under: the name above, or for a file named only by its
// extension "path-" and the first 31 hexadecimal digits of the SHA-256 of the path.
std::string ReportID(std::string_view path);
// The first four bytes of the fiscal year's end, or empty when it is shorter.
std::string FiscalYearOf(const arsredovisning::ParseResult& r);
// An audit date written exactly YYYY-MM-DD (a real calendar day), as that day at midnight
// UTC; anything else gives none.
std::optional<std::chrono::system_clock::time_point> StrictAuditDate(std::string_view text);

// One annual report as both paths store it.
struct ParsedRow {
  std::string org_nr;
  std::string fiscal_year;
  std::string report_uuid;
  std::string source_file;
  std::optional<std::int64_t> revenue, profit_before_tax, profit_after_tax, total_assets, equity;
  std::optional<std::int64_t> employee_count;
  std::string financials;  // a JSON object
};
ParsedRow MakeParsedRow(const std::string& path, const arsredovisning::ParseResult& r);

// One auditor's report as both paths store it. The title and the auditor's name are cut to
// their columns' 200 bytes ("..." after whole characters); the metadata object holds
// "software", "software_version", "auditor_title" and "location", each only when not empty.
struct RevisionRow {
  std::string org_nr;
  std::string fiscal_year;
  std::string report_uuid;
  std::string source_file;
  std::string title;
  std::string auditor_name;
  std::optional<std::chrono::system_clock::time_point> audit_date;
  std::string opinion_text;
  std::string metadata;  // a JSON object
};
RevisionRow MakeRevisionRow(const std::string& path, const arsredovisning::ParseResult& r);

// The progress line (without the erase prefix) and the closing summary; the caller holds mu.
std::string ProgressLine(const ParseState& s, std::chrono::steady_clock::time_point now);
std::string ParseSummary(const ParseState& s, std::chrono::steady_clock::time_point now);

struct FindFilesOptions {
  std::string storage_dir;
  std::string org_nr;
  std::string year;
  bool reparse = false;
  int limit = 0;
};
// The report files to parse: the matching rows of arsredovisning_files (".xhtml" and ".xml"
// paths only), or, when no row matches at all, a walk of the storage tree.
Result<std::vector<std::string>> FindFilesToParse(const Context& ctx, database::Client& client,
                                                  const FindFilesOptions& opts);

// The per-file stores: one upsert by report id, then the file rows marked "parsed" (that
// outcome unchecked). A report stored before keeps its organisation number, fiscal year,
// source file and created_at, and the figures the new parse lacks.
Status StoreParseResult(const Context& ctx, database::Client& client, const std::string& path,
                        const arsredovisning::ParseResult& r);
Status StoreRevision(const Context& ctx, database::Client& client, const std::string& path,
                     const arsredovisning::ParseResult& r);

// The per-file run: workers parse and store each file; the progress line every 500 ms; the
// summary at the end.
void RunPerFileParse(const Context& ctx, database::Client& client,
                     const arsredovisning::XBRLParser& parser,
                     const std::vector<std::string>& files, int workers, ParseState& state);

// What one batch write did: records stored, and records that failed (each logged).
struct BatchOutcome {
  int stored = 0;
  int failed = 0;
};
// Stores a batch in one transaction (COPY into a temporary table, one upsert). A record that
// breaks a column's limit or has no organisation number is logged and left out; records with
// one report id are collapsed (the last wins); when the batch's transaction fails, each record
// is tried alone so that only the bad ones fail. Counts go back to the caller.
// `session` is the writer's own pinned connection.
BatchOutcome WriteParseBatch(const Context& ctx, database::PinnedSession& session,
                             std::vector<ParsedRow> rows, ParseState& state);
BatchOutcome WriteRevisionBatch(const Context& ctx, database::PinnedSession& session,
                                std::vector<RevisionRow> rows, ParseState& state);

// The fast run: workers parse, two writer threads store in batches.
void RunFastParse(const Context& ctx, database::Client& client,
                  const arsredovisning::XBRLParser& parser, const std::vector<std::string>& files,
                  int workers, ParseState& state);

// Starts the thread that redraws the progress line every 500 ms (stopped by the caller
// before the summary).
std::unique_ptr<progress::Ticker> StartParseProgress(ParseState& state);

// Prints the summary (after the progress thread has stopped).
void PrintParseSummary(ParseState& state);

}  // namespace dv::cli
