// Extraction of a weekly bulk archive: one inner ZIP archive per filed report, named
// ORGNR_YYYY-MM-DD.zip, whose report documents (.xhtml, .xml, .pdf) go to
// YEAR/reports/PREFIX/ORGNR_DATE/ under their base names. Everything else is only counted.
#include <sys/stat.h>

#include <map>

#include <fmt/format.h>
#include <re2/re2.h>

#include "arsredovisning/downloader.h"
#include "common/fsutil/atomic_file.h"
#include "common/fsutil/path.h"
#include "common/text.h"
#include "common/ziputil/archive.h"
#include "common/ziputil/ziputil.h"

namespace dv::arsredovisning {

namespace fsutil = common::fsutil;
namespace ziputil = common::ziputil;

using UnhandledCounts = std::map<std::string, int>;

// Kept apart from the totals of ExtractZip until the inner archive is done, so an archive that
// ends in an error adds neither files nor counts.
struct Downloader::InnerResult {
  std::vector<ExtractedFile> files;
  UnhandledCounts counts;
};

namespace {

// These labels are keys in the same map as the extensions from Category, so both kinds come out in
// one summary.
constexpr const char* kUnrecognizedZip = ".zip (unrecognized format)";
constexpr const char* kInvalidName = "(invalid filename)";
constexpr const char* kOverSize = "(over size limit)";
constexpr const char* kOverEntries = "(over entry limit)";

// A temporary report file this old was left by a process that died (an extraction writes one
// small file at a time).
constexpr auto kStaleTemp = std::chrono::minutes(30);

// Compiled once, on the first call. The two captures can hold only digits and hyphens, so they
// bring no path separator into the directory names built from them.
const RE2& InnerPattern() {
  static const RE2 kRe(R"((\d{10,12})_(\d{4}-\d{2}-\d{2})\.zip)");
  return kRe;
}

// Only "/" separates: a/b.xml gives b.xml, a name without a slash comes back whole, and one that
// ends in a slash gives an empty text.
std::string BaseName(const std::string& entry_name) {
  const auto slash = entry_name.rfind('/');
  return slash == std::string::npos ? entry_name : entry_name.substr(slash + 1);
}

// ".txt" for data.TXT (from the last dot of the lower-case name), "(no extension)" for README.
std::string Category(const std::string& lower_name) {
  const auto dot = lower_name.rfind('.');
  return dot == std::string::npos ? "(no extension)" : lower_name.substr(dot);
}

// Expects a lower-case name, since the comparison is exact. An empty result means the entry is no
// report document, and ExtractInnerZip then only counts it.
std::string ContentType(const std::string& lower_name) {
  if (lower_name.ends_with(".xhtml") || lower_name.ends_with(".xml")) return "xhtml";
  if (lower_name.ends_with(".pdf")) return "pdf";
  return "";
}

}  // namespace

Result<std::vector<ExtractedFile>> Downloader::ExtractZip(const std::string& zip_path) const {
  if (verbose_) Print(fmt::format("Extracting {}...\n", zip_path));
  // Opened before the reports directory is made, so an archive that cannot be opened leaves no new
  // directory behind.
  DV_ASSIGN_WRAP(const ziputil::Archive archive, ziputil::Archive::Open(zip_path), "opening zip");
  const std::string parent = fsutil::Dir(zip_path);
  const std::string reports_dir = fsutil::Join(parent, "reports");
  DV_TRY_WRAP(fsutil::MkdirAllBelow(parent, "reports"), "creating extract dir");

  std::vector<ExtractedFile> files;
  UnhandledCounts counts;
  const auto& entries = archive.Entries();
  if (entries.size() > limits_.outer_entries) {
    Print(fmt::format("  Warning: {} holds more than {} entries, the rest is not extracted\n",
                      fsutil::Base(zip_path), limits_.outer_entries));
    // With a limit of 1000000 and 1000003 entries, the first 1000000 are handled and 3 are counted
    // here. An inner archive over its own limit is skipped whole instead.
    counts[kOverEntries] += static_cast<int>(entries.size() - limits_.outer_entries);
  }
  const std::size_t n = std::min(entries.size(), limits_.outer_entries);
  for (std::size_t i = 0; i < n; ++i) {
    const ziputil::Entry& e = entries[i];
    if (e.is_dir) continue;
    const std::string base = BaseName(e.name);
    const std::string lower = common::ToLowerAscii(base);
    if (!lower.ends_with(".zip")) {
      ++counts[Category(lower)];
      continue;
    }
    std::string org_nr;
    std::string date;
    // The test is on base, which keeps its case: a name ending in .ZIP passes the lower-case check
    // above but does not match here, and is counted as unrecognized.
    if (!RE2::PartialMatch(base, InnerPattern(), &org_nr, &date)) {
      Print(
          fmt::format("  Warning: unrecognized zip format in outer archive: {} (expected "
                      "{{orgnr}}_{{YYYY-MM-DD}}.zip)\n",
                      common::EscapeControls(base)));
      ++counts[kUnrecognizedZip];
      continue;
    }
    // An error stops only this inner archive. Report files it had already put in place stay on
    // disk though they are missing from the returned list; a later run finds and lists them.
    auto inner = ExtractInnerZip(e, reports_dir, org_nr, date);
    if (!inner.ok()) {
      Print(fmt::format("  Warning: failed to extract {}: {}\n", common::EscapeControls(base),
                        inner.error()));
      continue;
    }
    for (auto& f : inner->files) files.push_back(std::move(f));
    for (const auto& [category, count] : inner->counts) counts[category] += count;
  }

  if (!counts.empty()) {
    // The first number is that of distinct categories, not files: three .txt entries and one .csv
    // give 2, with the file counts on the lines below.
    std::string out =
        fmt::format("  Warning: {} unhandled file type(s) encountered:\n", counts.size());
    for (const auto& [category, count] : counts) {
      out += fmt::format("    - {}: {} file(s)\n", common::EscapeControls(category), count);
    }
    Print(out);
  }
  // The number includes reports that were already on disk, since ExtractInnerZip lists those too.
  if (verbose_) Print(fmt::format("Extracted {} report files\n", files.size()));
  return files;
}

Result<Downloader::InnerResult> Downloader::ExtractInnerZip(const ziputil::Entry& entry,
                                                            const std::string& reports_dir,
                                                            const std::string& org_nr,
                                                            const std::string& date) const {
  InnerResult result;
  const std::string base = BaseName(entry.name);
  // The whole inner archive is held in memory (its entries need random access), so its size is
  // counted while it is read.
  DV_ASSIGN_WRAP(ziputil::EntryReader reader, entry.Open(), "opening inner zip");
  auto bytes = ziputil::ReadEntry(reader, entry, limits_.inner_archive_bytes);
  if (!bytes.ok()) {
    // A validation error from ReadEntry is taken to mean the size limit was passed. Other errors
    // go back to ExtractZip, which prints the warning for them.
    if (!bytes.error().Is(ErrorKind::kValidation)) {
      return std::move(bytes).error().Wrap("reading inner zip");
    }
    Print(fmt::format("  Warning: {} exceeds the size limit of {} bytes, skipped\n",
                      common::EscapeControls(base), limits_.inner_archive_bytes));
    ++result.counts[kOverSize];
    // Returned as a success without files, so that ExtractZip adds the count to its totals and
    // prints no second warning.
    return result;
  }
  DV_ASSIGN_WRAP(const ziputil::Archive inner, ziputil::Archive::OpenBuffer(std::move(*bytes)),
                 "parsing inner zip");
  // Checked before the report directory is made, so a skipped archive leaves no empty directory.
  if (inner.Entries().size() > limits_.inner_entries) {
    Print(fmt::format("  Warning: {} holds more than {} entries, skipped\n",
                      common::EscapeControls(base), limits_.inner_entries));
    ++result.counts[kOverEntries];
    return result;
  }

  // The pattern guarantees at least ten digits, so six are there to take: 1234567890 with
  // 2023-12-31 goes to 123456/1234567890_2023-12-31.
  const std::string prefix = org_nr.substr(0, 6);
  const std::string report_rel = prefix + "/" + org_nr + "_" + date;
  const std::string report_dir = fsutil::Join(reports_dir, report_rel);
  DV_TRY_WRAP(fsutil::MkdirAllBelow(reports_dir, report_rel), "creating report dir");

  for (const ziputil::Entry& e : inner.Entries()) {
    if (e.is_dir) continue;
    const std::string name = BaseName(e.name);
    const std::string lower = common::ToLowerAscii(name);
    const std::string type = ContentType(lower);
    if (type.empty()) {
      ++result.counts[Category(lower)];
      continue;
    }
    // Folders inside the inner archive are dropped, so a/r.xml and b/r.xml share one path: the
    // first is written, and the second finds it there and is listed with the same path.
    auto joined = ziputil::SafeJoin(report_dir, name);
    if (!joined.ok()) {
      ++result.counts[kInvalidName];
      continue;
    }
    const std::string& path = *joined;
    ExtractedFile f{org_nr, date, name, path, 0, type};

    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
      // What is there stays; only a plain file counts as the report (links are not followed).
      if (!S_ISREG(st.st_mode)) {
        ++result.counts[kInvalidName];
        continue;
      }
      // The size comes from the file on disk; the entry in the archive is not opened or compared
      // with it.
      f.size = static_cast<std::int64_t>(st.st_size);
      result.files.push_back(std::move(f));
      continue;
    }

    DV_ASSIGN_WRAP(ziputil::EntryReader in, e.Open(),
                   fmt::format("opening {}", common::EscapeControls(name)));
    DV_ASSIGN_WRAP(fsutil::AtomicFile out,
                   fsutil::AtomicFile::CreateNamed(fsutil::Dir(path), fsutil::Base(path),
                                                   fsutil::Base(path) + ".tmp", kStaleTemp),
                   fmt::format("creating {}", path));
    // This st is a Status and hides the struct stat of the same name inside the if statement.
    if (Status st = ziputil::CopyEntry(in, out, e, limits_.report_file_bytes); !st.ok()) {
      if (st.error().Is(ErrorKind::kValidation)) {
        // `out` goes away unfinished: nothing appears under the report's name.
        Print(fmt::format("  Warning: {} in {} exceeds the size limit of {} bytes, skipped\n",
                          common::EscapeControls(name), common::EscapeControls(base),
                          limits_.report_file_bytes));
        ++result.counts[kOverSize];
        continue;
      }
      return std::move(st).error().Wrap(fmt::format("extracting {}", common::EscapeControls(name)));
    }
    f.size = out.Written();
    // The file joins the result only after the commit has succeeded, so the list does not name a
    // report that failed to reach its final name.
    DV_TRY_WRAP(out.Commit(), fmt::format("extracting {}", common::EscapeControls(name)));
    result.files.push_back(std::move(f));
  }
  return result;
}

}  // namespace dv::arsredovisning
