// `arsredovisning parse`: turns the report files of the storage tree into rows of
// arsredovisning_parsed (annual reports) and arsredovisning_revisions (auditor's reports), or
// prints one file (--file) without touching the database.
#include <algorithm>
#include <iostream>

#include <fmt/format.h>

#include "arsredovisning/json_output.h"
#include "arsredovisning/parser.h"
#include "cli/arsredovisning.h"
#include "cli/arsredovisning_parse.h"
#include "cli/connect.h"
#include "cli/root.h"
#include "common/fsutil/path.h"
#include "common/fsutil/tree.h"
#include "common/text.h"
#include "database/client.h"
#include "entity/bvarsredovisningfile_ops.h"

namespace dv::cli {

namespace ar = arsredovisning;

namespace {

// Finds report files, from database rows or else from the storage tree, and passes them to a
// per-file or a batch parsing run. With --file it takes a shorter path: one file is parsed and
// printed, and neither the database nor the tree is used. Otherwise RunArParse opens the database,
// calls FindFilesToParse, opens the error log and fills a ParseState that the chosen run receives
// together with the parser and the files. The log and the state live in RunArParse and are lent to
// the run for the length of the call.
constexpr auto kParseTimeout = std::chrono::hours(4);

constexpr const char* kParseLong =
    "Parse annual reports in iXBRL format to extract financial data.\n"
    "\n"
    "If no file is specified, parses all pending files in the storage directory.\n"
    "Results are stored in the database and can be queried for financial analysis.\n"
    "\n"
    "Examples:\n"
    "  dorvelanth arsredovisning parse                          # Parse all pending files\n"
    "  dorvelanth arsredovisning parse --file report.xhtml      # Parse single file\n"
    "  dorvelanth arsredovisning parse --org-nr 5566778899      # Parse for specific org\n"
    "  dorvelanth arsredovisning parse --year 2024              # Parse for specific year\n"
    "  dorvelanth arsredovisning parse --reparse                # Re-parse already parsed files";

// The defaults here match those registered in AddArParseCommand; a change to the worker count or
// the log name belongs in both places.
struct ParseFlags {
  std::string file;
  std::string org_nr;
  std::string year;
  int workers = 1;
  bool reparse = false;
  int limit = 0;
  bool json = false;
  std::string error_log = "parse-errors.log";
};

// The test ignores case and looks only at the end of the name: "Report.XHTML" passes,
// "report.html" does not.
bool IsReportName(std::string_view name) {
  const std::string lower = common::ToLowerAscii(name);
  return lower.ends_with(".xhtml") || lower.ends_with(".xml");
}

// Keeps a missing figure apart from a reported zero: no value prints "-", while 0 prints "0 SEK".
std::string Figure(const std::optional<std::int64_t>& v) {
  return v ? fmt::format("{} SEK", *v) : "-";
}

// A file that cannot be parsed at all fails the command. Problems collected in parse_errors do
// not: the remaining figures are printed and the problems are listed below them.
Status ParseSingleFile(const ar::XBRLParser& parser, const std::string& path, bool json) {
  DV_ASSIGN_WRAP(const ar::ParseResult r, parser.ParseFile(path), "parsing file");
  if (json) {
    std::cout << ar::ToJson(r) << std::flush;
    // The stream is checked after the flush, when a failed write has become visible; a closed pipe
    // or a full disk then gives an error instead of success with incomplete JSON.
    if (!std::cout) return MakeError("writing JSON: standard output failed");
    return {};
  }
  std::string out;
  out += fmt::format("Organization: {} ({})\n", r.company_name, r.org_nr);
  out += fmt::format("Fiscal Year:  {} - {}\n", r.fiscal_year_start, r.fiscal_year_end);
  out += fmt::format("Currency:     {}\n", r.currency);
  out += "\nCore Metrics:\n";
  out += fmt::format("  Revenue:           {}\n", Figure(r.revenue));
  out += fmt::format("  Profit Before Tax: {}\n", Figure(r.profit_before_tax));
  out += fmt::format("  Profit After Tax:  {}\n", Figure(r.profit_after_tax));
  out += fmt::format("  Total Assets:      {}\n", Figure(r.total_assets));
  out += fmt::format("  Equity:            {}\n", Figure(r.equity));
  // Employees are a head count, so they are formatted here without the currency that Figure adds.
  out += fmt::format("  Employees:         {}\n",
                     r.employees ? fmt::format("{}", *r.employees) : std::string("-"));
  out += "\nStatistics:\n";
  out += fmt::format("  Total Tags:   {}\n", r.total_tags);
  out += fmt::format("  Numeric Tags: {}\n", r.numeric_tags);
  out += fmt::format("  Text Tags:    {}\n", r.text_tags);
  if (!r.parse_errors.empty()) {
    out += "\nParse Errors:\n";
    for (const std::string& e : r.parse_errors) out += fmt::format("  - {}\n", e);
  }
  std::cout << out << std::flush;
  return {};
}

Status RunArParse(Command& cmd, const ParseFlags& flags) {
  const Context ctx = Context().WithTimeout(kParseTimeout);
  const ar::XBRLParser parser = ar::NewXBRLParser({ar::WithParserVerbose(GetGlobals().verbose)});
  // Handled before the database is opened, so a single file can be parsed without a connection.
  // The selection flags, the worker count and the error log have no effect on this path.
  if (!flags.file.empty()) return ParseSingleFile(parser, flags.file, flags.json);

  DV_ASSIGN(auto client, OpenDatabase());
  database::CloseOnExit closer(*client);
  const FindFilesOptions find{.storage_dir = ArStorageRoot(cmd),
                              .org_nr = flags.org_nr,
                              .year = flags.year,
                              .reparse = flags.reparse,
                              .limit = flags.limit};
  DV_ASSIGN_WRAP(const auto files, FindFilesToParse(ctx, *client, find),
                 "finding files to parse");
  if (files.empty()) {
    std::cout << "No files to parse\n" << std::flush;
    return {};
  }
  // Zero and negative worker counts become 1, and anything above kMaxParseWorkers is cut down to
  // it. The message below prints the count after this correction.
  const int workers = std::clamp(flags.workers, 1, kMaxParseWorkers);
  const bool fast = GetGlobals().fast;
  std::cout << fmt::format("Found {} files to parse (using {} workers{})\n", files.size(),
                           workers, fast ? ", fast mode with batch COPY" : "")
            << std::flush;
  // An empty --error-log leaves this unset and turns the log off. Opening it before the parsing
  // starts makes an unusable path fail the command before any file has been worked on.
  std::optional<ParseErrorLog> log;
  if (!flags.error_log.empty()) {
    DV_ASSIGN_WRAP(auto opened, ParseErrorLog::Open(flags.error_log), "opening error log");
    log.emplace(std::move(opened));
    std::cout << fmt::format("Logging errors to: {}\n", flags.error_log) << std::flush;
  }
  std::cout << "\n" << std::flush;
  ParseState state;
  state.total = static_cast<int>(files.size());
  // The state holds only a pointer to the log. `log` is declared before `state` and must stay in
  // place until the run below has returned.
  state.error_log = log ? &*log : nullptr;
  state.start_time = std::chrono::steady_clock::now();
  // The choice follows the global fast setting; files, worker count and state are the same for
  // both runs. Neither call feeds the returned status, so once parsing has begun the command
  // reports success and failures of single files do not change that.
  if (fast) {
    RunFastParse(ctx, *client, parser, files, workers, state);
  } else {
    RunPerFileParse(ctx, *client, parser, files, workers, state);
  }
  return {};
}

}  // namespace

Result<std::vector<std::string>> FindFilesToParse(const Context& ctx, database::Client& client,
                                                  const FindFilesOptions& opts) {
  namespace where = entity::bvarsredovisningfile;
  auto query = client.bv_arsredovisning_file.Query();
  if (!opts.reparse) {
    // Without --reparse only files in the pending or extracted state qualify. With it the status
    // is not looked at, and files that were already parsed come back too.
    query.Where(where::ParseStatusIn({where::ParseStatus(where::kParseStatusPending),
                                      where::ParseStatus(where::kParseStatusExtracted)}));
  }
  // The conditions are added one by one to the same query and hold together. Empty texts and a
  // limit of zero or less add none.
  if (!opts.org_nr.empty()) query.Where(where::OrgNr(opts.org_nr));
  if (!opts.year.empty()) query.Where(where::FiscalYearContains(opts.year));
  if (opts.limit > 0) query.Limit(opts.limit);
  DV_ASSIGN_WRAP(const auto rows, query.All(ctx), "querying database");
  std::vector<std::string> files;
  // Any row at all settles the matter in favour of the database: the storage tree is not walked,
  // even when the name test then drops each of the rows. The paths are returned as they are
  // stored.
  if (!rows.empty()) {
    for (const auto& row : rows) {
      if (IsReportName(row.storage_path)) files.push_back(row.storage_path);
    }
    return files;
  }
  // The walk stops as soon as the list is full.
  bool full = false;
  // Used when the query gave no rows. Without records to consult, the organization number and the
  // year are searched for as plain text in the joined path, so a file qualifies if they occur in a
  // directory name or in its own name.
  Status walked = common::fsutil::Walk(
      opts.storage_dir, [&](const common::fsutil::TreeEntry& e) -> Status {
        // Returning success here only skips the entry; the walk goes on with the next one.
        if (e.IsDir() || !IsReportName(common::fsutil::Base(e.rel))) return {};
        const std::string path = common::fsutil::Join(opts.storage_dir, e.rel);
        if (!opts.org_nr.empty() && path.find(opts.org_nr) == std::string::npos) return {};
        if (!opts.year.empty() && path.find(opts.year) == std::string::npos) return {};
        files.push_back(path);
        // An error is used as the signal to stop walking, and `full` marks it as intended. With a
        // limit of 2 the second match is stored first and then ends the walk, so the list holds
        // exactly two files.
        if (opts.limit > 0 && files.size() >= static_cast<std::size_t>(opts.limit)) {
          full = true;
          return MakeError("limit reached");
        }
        return {};
      });
  // Only an error that did not come from the full list is passed on. In that case the files found
  // so far are dropped, and the caller does not work on a partial list.
  if (!walked.ok() && !full) return walked.error().Wrap("walking storage directory");
  return files;
}

void AddArParseCommand(Command& group) {
  auto& cmd = group.AddCommand("parse [file]",
                               "Parse iXBRL annual reports to extract financial data");
  cmd.long_desc = kParseLong;
  cmd.args = common::cmdline::ArbitraryArgs();
  // Shared with cmd.run below, because the registered flags point into it and are filled in only
  // when the command line is read, after this function has returned.
  auto f = std::make_shared<ParseFlags>();
  auto& fl = cmd.Flags();
  fl.AddString("file", 0, "", "Parse a single file", &f->file);
  fl.AddString("org-nr", 0, "", "Parse only for specific organization number", &f->org_nr);
  fl.AddString("year", 0, "", "Parse only files from a specific year", &f->year);
  fl.AddInt("workers", 0, 1, "Number of parallel workers (default 1)", &f->workers);
  fl.AddBool("reparse", 0, false, "Re-parse already parsed files", &f->reparse);
  fl.AddInt("limit", 0, 0, "Limit number of files to parse (0 = no limit)", &f->limit);
  fl.AddBool("json", 0, false, "Output results as JSON", &f->json);
  fl.AddString("error-log", 0, "parse-errors.log", "Log file for parse errors", &f->error_log);
  cmd.run = [f](Command& self, const std::vector<std::string>&) -> Status {
    return RunArParse(self, *f);
  };
}

}  // namespace dv::cli
