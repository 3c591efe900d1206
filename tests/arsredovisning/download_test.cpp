// The download of one bulk archive into the storage tree from a loopback bucket.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "arsredovisning/downloader.h"
#include "support/ar_bucket.h"
#include "support/temp_dir.h"

namespace dv::arsredovisning {
namespace {

namespace fs = std::filesystem;
using testsupport::ArBucket;
using testsupport::BucketObject;
using testsupport::ObjectMode;
using testsupport::TempDir;

// Holds the single entry readme.txt. Two things depend on its length: 04_1.zip below serves its
// first 100 bytes, so the whole must be longer than that, and size() is what the tests list or
// expect as the full length.
const std::string kArchive = testsupport::BulkArchive({{"readme.txt", "hello"}});
// A well-formed archive without entries: its end-of-directory record alone.
const std::string kEmptyArchive = std::string("PK\x05\x06", 4) + std::string(18, '\0');

// Builds the listing entry as a caller would hand it over. File goes unaltered into both name and
// URL, so a test can pass names with directories in them, and size is the listed size, which need
// not match what the bucket serves; 0 stands for a length that isn't known.
ZipInfo Zip(const ArBucket& bucket, const std::string& year, const std::string& file,
            std::int64_t size) {
  ZipInfo z;
  z.year = year;
  z.filename = file;
  z.url = bucket.ObjectURL("arsredovisningar/" + year + "/" + file);
  z.size = size;
  return z;
}

class DownloadTest : public ::testing::Test {
 protected:
  // Each object drives one outcome. 02 and 04 come without a Content-Length, which leaves the
  // listed size as the only measure; 05 opens as an archive but holds nothing, while 06 does not
  // open. The one under extra/ exists so that a refusal of that name cannot be mistaken for a 404.
  DownloadTest()
      : bucket_({{"arsredovisningar/2024/01_1.zip", kArchive},
                 {"arsredovisningar/2024/02_1.zip", kArchive, ObjectMode::kNoLength},
                 {"arsredovisningar/2024/03_1.zip", kArchive, ObjectMode::kCutShort},
                 {"arsredovisningar/2024/04_1.zip", kArchive.substr(0, 100), ObjectMode::kNoLength},
                 {"arsredovisningar/2024/05_1.zip", kEmptyArchive},
                 {"arsredovisningar/2024/extra/01_1.zip", kArchive},
                 {"arsredovisningar/2024/06_1.zip", "not a zip"}}) {}

  // Every call gives a new downloader over the same directory, so a second call in a test finds
  // what the first left on disk. The output callback holds this and appends to out_, so the
  // downloader must not outlive the fixture, and a test checking a later run's text clears out_
  // first.
  Downloader Make(bool verbose = false) {
    return NewDownloader({WithStorageDir(dir_.Str()), WithVerbose(verbose),
                          WithOutput([this](std::string_view t) { out_ += t; })});
  }
  std::int64_t size() const { return static_cast<std::int64_t>(kArchive.size()); }

  ArBucket bucket_;
  TempDir dir_;
  std::string out_;
};

TEST_F(DownloadTest, StoresTheArchiveUnderYearAndName) {
  const auto path = Make(true).DownloadZip(Context(), Zip(bucket_, "2024", "01_1.zip", size()));
  ASSERT_TRUE(path.ok()) << path.error().Message();
  EXPECT_EQ(*path, dir_.Str() + "/2024/01_1.zip");
  EXPECT_EQ(testsupport::ReadFile(*path), kArchive);
  // Lists the whole tree, not just the archive, so a temporary file left beside it would fail the
  // test as well.
  EXPECT_EQ(testsupport::ListTree(dir_.Path()),
            (std::vector<std::string>{"2024", "2024/01_1.zip"}));
  EXPECT_EQ(out_, "Downloading 2024/01_1.zip...\nDownloaded " + std::to_string(size()) +
                      " bytes to " + *path + "\n");
  // Exactly one request: the length must come from the answer to the download itself, not from a
  // query sent ahead of it.
  const auto reqs = bucket_.Server().Requests();
  ASSERT_EQ(reqs.size(), 1u);
  // rfind with position 0 returns 0 only when the text starts with the prefix. What follows the
  // dash is left open.
  EXPECT_EQ(reqs[0].Header("User-Agent").rfind("Morlindax Valkendor - ", 0), 0u);
}

TEST_F(DownloadTest, AnArchiveOnDiskIsNeitherFetchedNorExamined) {
  dir_.Write("2024/01_1.zip", "whatever is there");
  std::vector<std::pair<std::int64_t, std::int64_t>> calls;
  const auto path = Make().DownloadZipWithProgress(
      Context(), Zip(bucket_, "2024", "01_1.zip", 777),
      [&](std::int64_t a, std::int64_t b) { calls.emplace_back(a, b); });
  ASSERT_TRUE(path.ok()) << path.error().Message();
  // One call with the listed size on both sides. The file on disk has 17 bytes, so 777 shows that
  // the figure comes from the listing and not from the file.
  EXPECT_EQ(calls, (std::vector<std::pair<std::int64_t, std::int64_t>>{{777, 777}}));
  EXPECT_EQ(bucket_.Server().RequestCount(), 0u);
  EXPECT_EQ(testsupport::ReadFile(*path), "whatever is there");

  out_.clear();
  // A listed size of 0 changes nothing for an archive already in place; the verbose form reports
  // it and returns success.
  ASSERT_TRUE(Make(true).DownloadZip(Context(), Zip(bucket_, "2024", "01_1.zip", 0)).ok());
  EXPECT_EQ(out_, "Already downloaded: 2024/01_1.zip\n");
}

TEST_F(DownloadTest, ProgressIsReportedPerReadAgainstTheExpectedLength) {
  std::vector<std::pair<std::int64_t, std::int64_t>> calls;
  const auto cb = [&](std::int64_t a, std::int64_t b) { calls.emplace_back(a, b); };
  // Without a Content-Length the listed size is the expectation.
  ASSERT_TRUE(Make(true)
                  .DownloadZipWithProgress(Context(), Zip(bucket_, "2024", "02_1.zip", size()), cb)
                  .ok());
  // Needed before calls.back(), which is undefined on an empty vector.
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), std::make_pair(size(), size()));
  // Strictly rising: a report repeated with the same count, such as one for a read that brought no
  // bytes, would fail here.
  for (std::size_t i = 1; i < calls.size(); ++i) EXPECT_GT(calls[i].first, calls[i - 1].first);
  EXPECT_EQ(out_, "");  // the progress form prints nothing

  // No length known at all: no check and no progress.
  calls.clear();
  // Without this the next call would find the archive in place and return before any request, and
  // the case of an unknown length would go untested.
  fs::remove(dir_ / "2024/02_1.zip");
  ASSERT_TRUE(
      Make().DownloadZipWithProgress(Context(), Zip(bucket_, "2024", "02_1.zip", 0), cb).ok());
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(fs::exists(dir_ / "2024/02_1.zip"));
}

TEST_F(DownloadTest, FailuresLeaveNothingUnderTheFinalName) {
  struct Case {
    std::string file;
    std::int64_t listed;
    std::string want;  // the whole message, or its beginning when it ends in ": "
  };
  // 09_1.zip is not in the bucket, hence the 404. For 04_1.zip the listed 120 is set against the
  // 100 bytes served. The others list 0, so their failures come from the transfer or from the
  // check of the finished file, not from a comparison with the listing.
  const std::vector<Case> cases = {
      {"09_1.zip", 5, "download failed: HTTP 404"},
      {"04_1.zip", 120, "incomplete download: got 100 bytes, expected 120"},
      {"03_1.zip", 0, "writing file: "},
      {"05_1.zip", 0, "zip validation failed: zip contains no files"},
      {"06_1.zip", 0, "zip validation failed: cannot open zip: "},
  };
  for (const auto& c : cases) {
    const auto path = Make().DownloadZip(Context(), Zip(bucket_, "2024", c.file, c.listed));
    ASSERT_FALSE(path.ok()) << c.file;
    // A message ending in ": " goes on with text from the system or a library, so only its
    // beginning is compared. A complete message must therefore not end that way, or it would be
    // checked less strictly than meant.
    if (c.want.ends_with(": ")) {
      EXPECT_EQ(path.error().Message().rfind(c.want, 0), 0u) << path.error().Message();
    } else {
      EXPECT_EQ(path.error().Message(), c.want);
    }
  }
  // Checked once after all cases, which share the directory: neither a final name nor a .tmp file
  // may remain from any of them, while the year directory stays.
  EXPECT_EQ(testsupport::ListTree(dir_.Path()), (std::vector<std::string>{"2024"}));
}

TEST_F(DownloadTest, NamesThatLeaveTheYearDirectory) {
  // From the year directory the two steps up lead out of the storage directory altogether. The
  // name is refused before anything is sent, as the request count of 0 shows.
  auto path = Make().DownloadZip(Context(), Zip(bucket_, "2024", "../../x.zip", 5));
  ASSERT_FALSE(path.ok());
  EXPECT_EQ(path.error().Message(),
            "path traversal detected: \"../../x.zip\" would escape \"" + dir_.Str() + "/2024\"");
  EXPECT_EQ(bucket_.Server().RequestCount(), 0u);

  // Only the year directory is made.
  path = Make().DownloadZip(Context(), Zip(bucket_, "2024", "extra/01_1.zip", 5));
  // The name stays inside 2024, so it passes the check on paths; it fails later because 2024/extra
  // does not exist and is not created for it.
  ASSERT_FALSE(path.ok());
  EXPECT_EQ(path.error().Message().rfind("creating file: ", 0), 0u) << path.error().Message();
  EXPECT_EQ(testsupport::ListTree(dir_.Path()), (std::vector<std::string>{"2024"}));
}

TEST_F(DownloadTest, TemporaryFileOfAnotherRun) {
  // The temporary name is the final name plus ".tmp", so two runs fetching the same archive meet
  // on one file.
  const fs::path tmp = dir_.Write("2024/01_1.zip.tmp", "partial");
  // A fresh one belongs to a download that may still run: it is left alone.
  auto path = Make().DownloadZip(Context(), Zip(bucket_, "2024", "01_1.zip", size()));
  ASSERT_FALSE(path.ok());
  // The file is created only if absent, so the second run stops with an error rather than writing
  // into the first one's data.
  EXPECT_EQ(path.error().Message(), "creating file: open " + tmp.string() + ": file exists");
  EXPECT_EQ(testsupport::ReadFile(tmp), "partial");

  // One older than any download can run was left by a process that died: it is replaced.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  // Setting the time back is what turns the same file from a running download's into an abandoned
  // one; its content plays no part.
  fs::last_write_time(tmp, old);
  path = Make().DownloadZip(Context(), Zip(bucket_, "2024", "01_1.zip", size()));
  ASSERT_TRUE(path.ok()) << path.error().Message();
  EXPECT_EQ(testsupport::ReadFile(*path), kArchive);
  EXPECT_FALSE(fs::exists(tmp));
}

TEST_F(DownloadTest, LinksAreNeverFollowed) {
  TempDir elsewhere;
  // A link in place of the archive.
  fs::create_directories(dir_ / "2024");
  // The target does not exist, so a test for existence that follows links would report the archive
  // as absent. The link itself has to be looked at, and it is refused instead of being taken for a
  // finished download or replaced.
  fs::create_symlink(elsewhere / "target.zip", dir_ / "2024/01_1.zip");
  auto path = Make().DownloadZip(Context(), Zip(bucket_, "2024", "01_1.zip", size()));
  ASSERT_FALSE(path.ok());
  EXPECT_EQ(path.error().Message(),
            "refusing symbolic link at \"" + dir_.Str() + "/2024/01_1.zip\"");
  // A link in place of the temporary file.
  fs::create_symlink(elsewhere / "tmp", dir_ / "2024/02_1.zip.tmp");
  path = Make().DownloadZip(Context(), Zip(bucket_, "2024", "02_1.zip", size()));
  ASSERT_FALSE(path.ok());
  EXPECT_EQ(path.error().Message().rfind("creating file: ", 0), 0u);
  // A link in place of the year directory.
  fs::create_directory_symlink(elsewhere.Path(), dir_ / "2023");
  // The bucket has nothing for 2023, yet the error is about the directory and not a 404, so the
  // directory is checked before the request goes out.
  path = Make().DownloadZip(Context(), Zip(bucket_, "2023", "01_1.zip", size()));
  ASSERT_FALSE(path.ok());
  EXPECT_EQ(path.error().Message().rfind("creating storage dir: directory is a symbolic link", 0),
            0u)
      << path.error().Message();
  // Covers all three links at once: nothing was written through any of them.
  EXPECT_TRUE(fs::is_empty(elsewhere.Path()));
}

TEST_F(DownloadTest, AnExpiredContextFailsTheRequest) {
  auto [ctx, cancel] = Context().WithCancel();
  // Cancelled before the call, with an object that would otherwise download, so the cancelled
  // context is the only cause of the failure.
  cancel();
  const auto path = Make().DownloadZip(ctx, Zip(bucket_, "2024", "01_1.zip", size()));
  ASSERT_FALSE(path.ok());
  EXPECT_EQ(path.error().Message().rfind("downloading: ", 0), 0u) << path.error().Message();
  // The cause must stand at the end of the message; the text between it and the prefix is left
  // open.
  EXPECT_TRUE(path.error().Message().ends_with(": context canceled")) << path.error().Message();
  EXPECT_FALSE(fs::exists(dir_ / "2024/01_1.zip"));
}

}  // namespace
}  // namespace dv::arsredovisning
