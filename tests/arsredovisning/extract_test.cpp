// Extraction of weekly bulk archives (one inner archive per report) into the storage tree,
// with fixtures built by libzip in the test.
#include <gtest/gtest.h>

#include <filesystem>

#include "arsredovisning/downloader.h"
#include "support/ar_bucket.h"
#include "support/temp_dir.h"

namespace dv::arsredovisning {
namespace {

namespace fs = std::filesystem;
using testsupport::BulkArchive;
using testsupport::ReportArchive;
using testsupport::TempDir;
using testsupport::ZipEntry;

// Each test writes a bulk archive into a temporary tree, extracts it with a downloader made over
// that tree, and compares the returned list, the files on disk and the collected output. No bucket
// is involved, since extraction starts from a path on disk.
class ExtractTest : public ::testing::Test {
 protected:
  // Verbose adds only the lines on start and total; the warnings are written without it, which is
  // why most tests leave it off and still check out_. The callback appends to the fixture's out_,
  // so output of several runs adds up until cleared.
  Downloader Make(ExtractLimits limits = {}, bool verbose = false) {
    return NewDownloader({WithStorageDir(dir_.Str()), WithVerbose(verbose),
                          WithExtractLimits(limits),
                          WithOutput([this](std::string_view t) { out_ += t; })});
  }
  // Writes the bulk archive as YEAR/FILE and returns its path.
  std::string Put(const std::vector<ZipEntry>& entries, const std::string& name = "2024/01_1.zip") {
    // The directory part of the name matters: reports are extracted into a reports directory
    // beside the archive, so the default name puts them where Report() looks.
    return dir_.Write(name, BulkArchive(entries)).string();
  }
  // Expected path below the reports directory of 2024; it fits only archives that Put wrote into
  // that year.
  std::string Report(const std::string& rel) const { return dir_.Str() + "/2024/reports/" + rel; }

  TempDir dir_;
  std::string out_;
};

TEST_F(ExtractTest, ReportsGoToPrefixAndOrganisationDirectories) {
  // The directories are made from the inner archive's name: 5561234567_2023-12-31 goes under
  // 556123, its first six digits, and the twelve-digit 202100123456 under 202100. The folder/
  // entry is a mere directory and is passed over without a warning.
  const std::string zip = Put({
      ReportArchive("5561234567_2023-12-31.zip",
                    {{"report.xhtml", "<html>a</html>"}, {"report.pdf", "%PDF-1"}}),
      {"folder/", ""},
      ReportArchive("nested/202100123456_2024-06-30.zip", {{"x/Arsredovisning.XML", "<x/>"}}),
  });
  const auto files = Make({}, true).ExtractZip(zip);
  ASSERT_TRUE(files.ok()) << files.error().Message();
  ASSERT_EQ(files->size(), 3u);
  const ExtractedFile& a = (*files)[0];
  EXPECT_EQ(a.org_nr, "5561234567");
  EXPECT_EQ(a.fiscal_year_end, "2023-12-31");
  EXPECT_EQ(a.filename, "report.xhtml");
  EXPECT_EQ(a.path, Report("556123/5561234567_2023-12-31/report.xhtml"));
  // Six bytes of opening tag, one letter and seven of closing tag.
  EXPECT_EQ(a.size, 14);
  EXPECT_EQ(a.content_type, "xhtml");
  EXPECT_EQ((*files)[1].content_type, "pdf");
  EXPECT_EQ((*files)[1].path, Report("556123/5561234567_2023-12-31/report.pdf"));
  // Directories inside either archive, nested/ and x/ here, are dropped from the path, while the
  // file name keeps its case.
  EXPECT_EQ((*files)[2].path, Report("202100/202100123456_2024-06-30/Arsredovisning.XML"));
  // The extension is matched without regard to case, and .xml counts as the same content type as
  // .xhtml.
  EXPECT_EQ((*files)[2].content_type, "xhtml");
  EXPECT_EQ(testsupport::ReadFile((*files)[0].path), "<html>a</html>");
  EXPECT_EQ(out_, "Extracting " + zip + "...\nExtracted 3 report files\n");

  // A second extraction finds everything in place and writes nothing.
  fs::last_write_time(a.path, fs::file_time_type::clock::now() - std::chrono::hours(5));
  // Read back instead of keeping the computed time, because a file system may store times more
  // coarsely. With the file set five hours back, any rewrite would show as a changed time.
  const auto stamp = fs::last_write_time(a.path);
  const auto again = Make().ExtractZip(zip);
  ASSERT_TRUE(again.ok());
  ASSERT_EQ(again->size(), 3u);
  // Files already in place are still listed with path and size, so a caller gets the full list
  // from a repeated extraction.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ((*again)[i].path, (*files)[i].path);
    EXPECT_EQ((*again)[i].size, (*files)[i].size);
  }
  EXPECT_EQ(fs::last_write_time(a.path), stamp);
}

TEST_F(ExtractTest, EverythingElseIsCounted) {
  // Nine files end up in the tally. The .txt count of 3 takes in data.TXT, more/other.txt and
  // only.txt, so it spans outer and inner archives and ignores case. README and LICENSE have no
  // extension, and .hidden.xhtml is refused for its name although its extension would fit.
  const std::string zip = Put({
      ReportArchive("5561234567_2023-12-31.ZIP", {{"report.xhtml", "a"}}),
      ReportArchive("notes.zip", {{"report.xhtml", "a"}}),
      {"README", "r"},
      {"data.TXT", "t"},
      {"more/other.txt", "t"},
      ReportArchive("5569999999_2023-12-31.zip", {{"a/report.xhtml", "first"},
                                                  {"b/report.xhtml", "second!"},
                                                  {".hidden.xhtml", "h"},
                                                  {"image.png", "p"},
                                                  {"LICENSE", "l"}}),
      ReportArchive("5560000000_2023-12-31.zip", {{"only.txt", "t"}}),
  });
  const auto files = Make().ExtractZip(zip);
  ASSERT_TRUE(files.ok()) << files.error().Message();
  // The second report.xhtml finds the first in place and is listed again with its size.
  ASSERT_EQ(files->size(), 2u);
  // Both entries lose their directory and so share one path. The first one written wins.
  EXPECT_EQ((*files)[0].path, (*files)[1].path);
  // The 5 bytes of "first" on disk, not the 7 of "second!" in the archive.
  EXPECT_EQ((*files)[1].size, 5);
  EXPECT_EQ(testsupport::ReadFile((*files)[0].path), "first");
  // An inner archive without reports still leaves its directory.
  EXPECT_TRUE(fs::is_directory(Report("556000/5560000000_2023-12-31")));
  EXPECT_FALSE(fs::exists(Report("556999/5569999999_2023-12-31/.hidden.xhtml")));
  // The inner name pattern is case-sensitive: .ZIP is recognised as a zip extension but not as a
  // report archive. Its warning comes during extraction, the tally once at the end, sorted by
  // label.
  EXPECT_EQ(out_,
            "  Warning: unrecognized zip format in outer archive: 5561234567_2023-12-31.ZIP "
            "(expected {orgnr}_{YYYY-MM-DD}.zip)\n"
            "  Warning: unrecognized zip format in outer archive: notes.zip (expected "
            "{orgnr}_{YYYY-MM-DD}.zip)\n"
            "  Warning: 5 unhandled file type(s) encountered:\n"
            "    - (invalid filename): 1 file(s)\n"
            "    - (no extension): 2 file(s)\n"
            "    - .png: 1 file(s)\n"
            "    - .txt: 3 file(s)\n"
            "    - .zip (unrecognized format): 2 file(s)\n");
}

TEST_F(ExtractTest, ADamagedInnerArchiveCostsOnlyItself) {
  const std::string zip = Put({
      {"5561111111_2023-12-31.zip", "this is no zip archive"},
      ReportArchive("5562222222_2023-12-31.zip", {{"r.xhtml", "ok"}}),
  });
  const auto files = Make().ExtractZip(zip);
  // One inner archive that cannot be read gives a warning, not an error, and the archives after it
  // are still extracted.
  ASSERT_TRUE(files.ok()) << files.error().Message();
  ASSERT_EQ(files->size(), 1u);
  EXPECT_EQ((*files)[0].org_nr, "5562222222");
  EXPECT_EQ(
      out_.rfind("  Warning: failed to extract 5561111111_2023-12-31.zip: parsing inner zip: ", 0),
      0u)
      << out_;
  // A failed inner archive has had its own warning and is not counted again as an unhandled file.
  EXPECT_EQ(out_.find("unhandled"), std::string::npos) << out_;
}

TEST_F(ExtractTest, OnlyUnhandledFilesGiveAnEmptyList) {
  // Finding no report is a success with an empty list, so callers must not take an empty list for
  // a failure.
  const auto files = Make().ExtractZip(Put({{"a.txt", "x"}}));
  ASSERT_TRUE(files.ok());
  EXPECT_TRUE(files->empty());
}

TEST_F(ExtractTest, SizeAndEntryLimitsAreCountedWhileReading) {
  ExtractLimits limits;
  // Three separate limits, small enough that one inner archive below breaks each: the size of an
  // inner archive, the size of one report, and the number of entries in an inner archive.
  limits.inner_archive_bytes = 4096;
  limits.report_file_bytes = 10;
  limits.inner_entries = 3;
  // The limits are inclusive: 11 bytes break the report limit of 10, exactly 10 pass. pad.bin has
  // to go in uncompressed, as 8000 equal bytes would deflate to far below 4096. The third archive
  // has four entries against three allowed.
  const std::string zip = Put({
      ReportArchive("5561111111_2023-12-31.zip",
                    {{"big.xhtml", std::string(11, 'x')}, {"fits.xhtml", std::string(10, 'y')}}),
      ReportArchive("5562222222_2023-12-31.zip",
                    {{"pad.bin", std::string(8000, 'q'), true}, {"r.xhtml", "r"}}),
      ReportArchive("5563333333_2023-12-31.zip",
                    {{"a.xhtml", "a"}, {"b.xhtml", "b"}, {"c.xhtml", "c"}, {"d.xhtml", "d"}}),
      ReportArchive("5564444444_2023-12-31.zip", {{"r.xhtml", "r"}}),
  });
  const auto files = Make(limits).ExtractZip(zip);
  ASSERT_TRUE(files.ok()) << files.error().Message();
  // Too large a report costs only itself, so fits.xhtml beside it survives. Too large or too full
  // an inner archive is skipped whole: neither r.xhtml nor the first three of the four entries
  // come out.
  ASSERT_EQ(files->size(), 2u);
  EXPECT_EQ((*files)[0].filename, "fits.xhtml");
  EXPECT_EQ((*files)[1].org_nr, "5564444444");
  // Nothing of the file that broke the limit stays, not even its temporary.
  EXPECT_EQ(
      testsupport::ListTree(Report("556111")),
      (std::vector<std::string>{"5561111111_2023-12-31", "5561111111_2023-12-31/fits.xhtml"}));
  // The size tally of 2 mixes levels: big.xhtml as a report and 5562222222 as an archive. An
  // archive over its entry limit counts as one file, not as its four entries.
  EXPECT_EQ(out_,
            "  Warning: big.xhtml in 5561111111_2023-12-31.zip exceeds the size limit of 10 "
            "bytes, skipped\n"
            "  Warning: 5562222222_2023-12-31.zip exceeds the size limit of 4096 bytes, "
            "skipped\n"
            "  Warning: 5563333333_2023-12-31.zip holds more than 3 entries, skipped\n"
            "  Warning: 2 unhandled file type(s) encountered:\n"
            "    - (over entry limit): 1 file(s)\n"
            "    - (over size limit): 2 file(s)\n");

  out_.clear();
  // The outer limit does not reject the archive: of its four entries the first is extracted and
  // the other three are counted as over the limit. The warning comes before those of the extracted
  // entry, hence the check at position 0.
  limits.outer_entries = 1;
  const auto first_only = Make(limits).ExtractZip(zip);
  ASSERT_TRUE(first_only.ok());
  EXPECT_EQ(
      out_.rfind("  Warning: 01_1.zip holds more than 1 entries, the rest is not extracted\n", 0),
      0u)
      << out_;
  EXPECT_NE(out_.find("    - (over entry limit): 3 file(s)\n"), std::string::npos) << out_;
}

TEST_F(ExtractTest, PartialFilesOfADeadProcessAreNeverTakenAsReports) {
  const std::string zip = Put({ReportArchive("5561234567_2023-12-31.zip", {{"r.xhtml", "whole"}})});
  // What a killed extraction leaves is a temporary file, never one under the report's name.
  const fs::path tmp = dir_.Write("2024/reports/556123/5561234567_2023-12-31/r.xhtml.tmp", "wh");
  // An hour back marks the file as abandoned, so that the extraction replaces it instead of
  // leaving it to a process still writing.
  fs::last_write_time(tmp, fs::file_time_type::clock::now() - std::chrono::hours(1));
  const auto files = Make().ExtractZip(zip);
  ASSERT_TRUE(files.ok());
  ASSERT_EQ(files->size(), 1u);
  // The full five bytes, not the two left in the temporary file, and the temporary itself is gone
  // afterwards.
  EXPECT_EQ(testsupport::ReadFile((*files)[0].path), "whole");
  EXPECT_FALSE(fs::exists(tmp));
}

TEST_F(ExtractTest, LinksInTheTreeAreNotFollowed) {
  TempDir elsewhere;
  const std::string zip = Put({ReportArchive("5561234567_2023-12-31.zip", {{"r.xhtml", "x"}}),
                               ReportArchive("5569876543_2023-12-31.zip", {{"r.xhtml", "y"}})});
  fs::create_directories(dir_ / "2024/reports/556987");
  // One link stands at the prefix level, the next at the level of the organisation's directory,
  // where its target does not even exist. Every level has to be checked, as a link at either would
  // lead the report out of the tree.
  fs::create_directory_symlink(elsewhere.Path(), dir_ / "2024/reports/556123");
  fs::create_symlink(elsewhere / "r.xhtml", dir_ / "2024/reports/556987/5569876543_2023-12-31");
  const auto files = Make().ExtractZip(zip);
  // Links below the reports directory fail only the inner archives that run into them, so the call
  // succeeds with nothing extracted.
  ASSERT_TRUE(files.ok());
  EXPECT_TRUE(files->empty());
  EXPECT_NE(
      out_.find("  Warning: failed to extract 5561234567_2023-12-31.zip: creating report dir: "
                "directory is a symbolic link"),
      std::string::npos)
      << out_;
  EXPECT_TRUE(fs::is_empty(elsewhere.Path()));

  // A reports directory that is a link fails the whole archive.
  fs::remove_all(dir_ / "2024/reports");
  // The remove_all before this deletes links without following them, so elsewhere stays intact.
  // Here no inner archive could be placed, so the call returns an error instead of warnings.
  fs::create_directory_symlink(elsewhere.Path(), dir_ / "2024/reports");
  const auto refused = Make().ExtractZip(zip);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message().rfind("creating extract dir: ", 0), 0u);
}

TEST_F(ExtractTest, AnArchiveThatDoesNotOpen) {
  const auto files = Make().ExtractZip(dir_.Write("2024/01_1.zip", "nope").string());
  ASSERT_FALSE(files.ok());
  EXPECT_EQ(files.error().Message().rfind("opening zip: ", 0), 0u) << files.error().Message();
  // The archive is opened before the reports directory is made, so a file that is no archive
  // leaves the tree as it was.
  EXPECT_FALSE(fs::exists(dir_ / "2024/reports"));
}

}  // namespace
}  // namespace dv::arsredovisning
