/*
 * Checks reading ZIP archives and unpacking them into a folder that already exists. The tests
 * build small archives in a temporary directory, open them, extract whole archives, single entries
 * or the first match of a suffix, and compare the returned paths with what is on disk. Some patch
 * the bytes of a finished archive so that its records and its data disagree. Failure tests often
 * look at the folder as well as the error, because a failed extraction must leave no file of its
 * own. Many messages are compared word for word, so new wording in the extraction code needs a
 * change here too.
 */
#include "common/ziputil/ziputil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace dv::common::ziputil {
namespace {

namespace fs = std::filesystem;
using testsupport::ListTree;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteZip;
using testsupport::ZipEntry;

// An archive in its own folder with an empty destination folder beside it.
struct Fixture {
  // Has to stay the first member: zip and dest are initialised from it, in the order of
  // declaration.
  TempDir root;
  fs::path zip = root / "in.zip";
  fs::path dest = root / "out";

  explicit Fixture(const std::vector<ZipEntry>& entries) {
    WriteZip(zip, entries);
    fs::create_directory(dest);
  }
  // Throws because an ASSERT macro needs a function that returns void; the exception fails the
  // test with the reason. Patches to the zip belong before this call, since the tests expect the
  // entry list to show them.
  Archive Open() const {
    auto a = Archive::Open(zip.string());
    if (!a.ok()) throw std::runtime_error(a.error().Message());
    return std::move(a).value();
  }
};

// The last part of the path decides, and a trailing slash does not hide it, so .hidden/ is
// refused. The names . and .. start with a dot as well but are reported as invalid, so that check
// has to come before the one for hidden files. Dots inside a name, as in a..b, are fine.
TEST(ValidateFilename, Table) {
  struct Case {
    const char* name;
    const char* want;  // "" = passes
  };
  const Case cases[] = {
      {"data.txt", ""},
      {"dir/data.txt", ""},
      {"a..b", ""},
      {"", "invalid file name: \"\""},
      {".", "invalid file name: \".\""},
      {"..", "invalid file name: \"..\""},
      {"dir/..", "invalid file name: \"dir/..\""},
      {"/", "invalid file name: \"/\""},
      {".env", "hidden file not allowed: \".env\""},
      {"dir/.hidden", "hidden file not allowed: \"dir/.hidden\""},
      {".hidden/", "hidden file not allowed: \".hidden/\""},
  };
  for (const auto& c : cases) {
    auto st = ValidateFilename(c.name);
    if (std::string(c.want).empty()) {
      EXPECT_TRUE(st.ok()) << c.name;
    } else {
      ASSERT_FALSE(st.ok()) << c.name;
      EXPECT_EQ(st.error().Message(), c.want);
    }
  }
}

// Folders in the name are dropped, not resolved, so the climbing path ends as annual.zip directly
// in the directory. The check sees the shortened name, which is why the message below says
// .profile and not x/.profile.
TEST(SafeJoin, BaseNameOnlyInsideTheDirectory) {
  TempDir d;
  auto p = SafeJoin(d.Str(), "../../reports/2024/annual.zip");
  ASSERT_TRUE(p.ok()) << p.error().Message();
  EXPECT_EQ(*p, (d / "annual.zip").string());

  auto hidden = SafeJoin(d.Str(), "x/.profile");
  ASSERT_FALSE(hidden.ok());
  EXPECT_EQ(hidden.error().Message(), "hidden file not allowed: \".profile\"");

  auto root = SafeJoin(d.Str(), "/");
  ASSERT_FALSE(root.ok());
  EXPECT_EQ(root.error().Message(), "invalid file name: \"/\"");

  auto rel = SafeJoin("some/dir/", "f.txt");
  ASSERT_TRUE(rel.ok());
  // A relative directory is made absolute from the working directory, and its trailing slash is
  // not doubled.
  EXPECT_EQ(*rel, (fs::current_path() / "some/dir/f.txt").string());
}

TEST(ExtractAll, NamesLandDirectlyInTheDestination) {
  Fixture f({{"data/../../etc/passwd", "not really"},
             {"/abs/x.txt", "absolute"},
             {"folder/", ""},
             {"deep/er/name.csv", "a;b\n"},
             {"empty.txt", ""}});
  Archive a = f.Open();
  auto paths = ExtractAll(a, f.dest.string());
  ASSERT_TRUE(paths.ok()) << paths.error().Message();
  // Five entries give four paths, because the folder entry is skipped. The paths follow the order
  // of the archive, while the tree listings below are in name order.
  EXPECT_EQ(*paths, (std::vector<std::string>{
                        (f.dest / "passwd").string(), (f.dest / "x.txt").string(),
                        (f.dest / "name.csv").string(), (f.dest / "empty.txt").string()}));
  EXPECT_EQ(ReadFile(f.dest / "passwd"), "not really");
  EXPECT_EQ(ReadFile(f.dest / "x.txt"), "absolute");
  EXPECT_EQ(ReadFile(f.dest / "name.csv"), "a;b\n");
  EXPECT_EQ(ListTree(f.dest),
            (std::vector<std::string>{"empty.txt", "name.csv", "passwd", "x.txt"}));
  // Nothing beside the archive or above it.
  EXPECT_EQ(ListTree(f.root.Path()),
            (std::vector<std::string>{"in.zip", "out", "out/empty.txt", "out/name.csv",
                                      "out/passwd", "out/x.txt"}));
}

TEST(ExtractAll, RefusedNamesUndoTheCall) {
  struct Case {
    const char* bad;
    const char* want;
  };
  const Case cases[] = {
      {".env", "extracting \".env\": hidden file in archive: \".env\""},
      {"dir/.hidden", "extracting \"dir/.hidden\": hidden file in archive: \"dir/.hidden\""},
      {"..", "extracting \"..\": invalid file name in archive: \"..\""},
      {"x/..", "extracting \"x/..\": invalid file name in archive: \"x/..\""},
  };
  for (const auto& c : cases) {
    Fixture f({{"first.txt", "1"}, {"second.txt", "2"}, {c.bad, "evil"}, {"after.txt", "3"}});
    Archive a = f.Open();
    auto r = ExtractAll(a, f.dest.string());
    ASSERT_FALSE(r.ok()) << c.bad;
    // ExtractAll puts its own prefix before the reason, and both parts quote the full name from
    // the archive, not the base name.
    EXPECT_EQ(r.error().Message(), c.want);
    // The added prefix must not change the kind of the error, which callers can test for.
    EXPECT_TRUE(r.error().Is(ErrorKind::kValidation));
    EXPECT_TRUE(fs::is_empty(f.dest)) << c.bad;
  }
}

TEST(ExtractAll, SameBaseNameTwiceLaterWins) {
  Fixture f({{"2023/data.txt", "old"}, {"2024/data.txt", "new"}});
  Archive a = f.Open();
  auto paths = ExtractAll(a, f.dest.string());
  ASSERT_TRUE(paths.ok());
  const std::string p = (f.dest / "data.txt").string();
  // There is one path for each extracted file entry, so the same path can appear twice and the
  // length of the list is not the number of files on disk.
  EXPECT_EQ(*paths, (std::vector<std::string>{p, p}));
  EXPECT_EQ(ReadFile(p), "new");
}

TEST(ExtractAll, ExactDuplicateNames) {
  Fixture f({{"dup-1.txt", "first"}, {"dup-2.txt", "second"}});
  // Both names have the same length, so the patch moves nothing and the positions recorded in the
  // archive stay right.
  testsupport::PatchFile(f.zip, "dup-2.txt", "dup-1.txt");
  Archive a = f.Open();
  ASSERT_EQ(a.Entries().size(), 2u);
  EXPECT_EQ(a.Entries()[0].name, a.Entries()[1].name);
  auto paths = ExtractAll(a, f.dest.string());
  ASSERT_TRUE(paths.ok()) << paths.error().Message();
  EXPECT_EQ(paths->size(), 2u);
  EXPECT_EQ(ReadFile(f.dest / "dup-1.txt"), "second");
  EXPECT_EQ(ListTree(f.dest), std::vector<std::string>{"dup-1.txt"});
}

TEST(ExtractFile, SizeCapCountsWrittenBytes) {
  const std::string at_cap(16, 'a');
  const std::string over_cap(17, 'b');
  Fixture f({{"fits.bin", at_cap}, {"dir/big.bin", over_cap}});
  Archive a = f.Open();
  ExtractOptions small;
  // The cap is inclusive: 16 bytes pass and 17 are refused.
  small.max_file_size = 16;

  auto ok = ExtractFile(a.Entries()[0], f.dest.string(), small);
  ASSERT_TRUE(ok.ok()) << ok.error().Message();
  EXPECT_EQ(ReadFile(f.dest / "fits.bin"), at_cap);

  auto big = ExtractFile(a.Entries()[1], f.dest.string(), small);
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().Message(), "file exceeds maximum size (16 bytes): \"dir/big.bin\"");
  EXPECT_EQ(ListTree(f.dest), std::vector<std::string>{"fits.bin"});  // no partial, no temporary

  auto all = ExtractAll(a, f.dest.string(), small);
  ASSERT_FALSE(all.ok());
  EXPECT_EQ(all.error().Message(),
            "extracting \"dir/big.bin\": file exceeds maximum size (16 bytes): \"dir/big.bin\"");
  // fits.bin was in the folder before this call. ExtractAll wrote over it and then undid its work,
  // so the earlier copy is gone too and does not come back.
  EXPECT_TRUE(fs::is_empty(f.dest));

  // 10 GiB, that is 10 * 1024 * 1024 * 1024 bytes.
  EXPECT_EQ(kMaxFileSize, 10737418240ULL);
  EXPECT_EQ(ExtractOptions{}.max_file_size, kMaxFileSize);
}

TEST(ExtractFile, DeclaredSizeAndRatioAreCheckedBeforeAnythingIsWritten) {
  std::string csv;
  // The remainder scatters the digits, so this text does not shrink like the zeros below. Its 256
  // KiB lie above the 64 KiB set below, so it passes the ratio check on its merits and does not
  // merely escape it.
  for (int i = 0; csv.size() < (256u << 10); ++i) csv += std::to_string(i * 7919 % 100003) + ";";
  const std::string zeros(1u << 20, '\0');  // packs a thousand to one
  Fixture f({{"bomb.bin", zeros}, {"plain.csv", csv}});
  Archive a = f.Open();
  ExtractOptions strict;
  // Entries from 64 KiB up are checked, which takes in the 1 MiB of zeros. With the default
  // options further down, the same entry is extracted.
  strict.ratio_checked_from = 64u << 10;

  auto bomb = ExtractFile(a.Entries()[0], f.dest.string(), strict);
  ASSERT_FALSE(bomb.ok());
  EXPECT_EQ(bomb.error().Kind(), ErrorKind::kValidation);
  // The packed size depends on the compressor, so it is taken from the entry instead of being
  // fixed in the expected text.
  const std::string stored = std::to_string(a.Entries()[0].compressed_size);
  EXPECT_EQ(bomb.error().Message(), "entry would expand more than 100 times (" + stored +
                                        " bytes stored, 1048576 declared): \"bomb.bin\"");
  EXPECT_TRUE(fs::is_empty(f.dest));
  // Text packs a few times over and passes; so does the bomb below the size the ratio starts at.
  auto plain = ExtractFile(a.Entries()[1], f.dest.string(), strict);
  ASSERT_TRUE(plain.ok()) << plain.error().Message();
  EXPECT_EQ(ReadFile(*plain), csv);
  EXPECT_TRUE(ExtractFile(a.Entries()[0], f.dest.string()).ok());

  // An entry declaring more than the cap is refused without being read.
  ExtractOptions capped;
  capped.max_file_size = 1000;
  // The folder none does not exist, yet the error is about the size, so the size check comes
  // before the destination is opened.
  auto big = ExtractAll(a, (f.root / "none").string(), capped);
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().Message(),
            "extracting \"bomb.bin\": file exceeds maximum size (1000 bytes): \"bomb.bin\"");
}

TEST(ExtractFile, AnEntryThatHoldsMoreThanItDeclaresIsCutOff) {
  // ZIP stores sizes with the low byte first: 100000 is 0x000186A0, written A0 86 01 00, and 1000
  // is 0x000003E8, written E8 03 00 00.
  Fixture f({{"lie.bin", std::string(100000, 'A')}});
  // 100000 declared in both headers becomes 1000; the packed data still unpacks to 100000.
  testsupport::PatchFile(f.zip, std::string("\xA0\x86\x01\x00", 4),
                         std::string("\xE8\x03\x00\x00", 4));
  Archive a = f.Open();
  ASSERT_EQ(a.Entries()[0].size, 1000u);
  // The declared 1000 bytes are far below the default cap, so only counting the bytes while they
  // unpack can notice the rest.
  auto r = ExtractFile(a.Entries()[0], f.dest.string());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "entry holds more than its declared 1000 bytes: \"lie.bin\"");
  EXPECT_TRUE(fs::is_empty(f.dest));
}

TEST(ExtractFile, LargeEntryAcrossManyReads) {
  std::string big;
  big.reserve(3 << 20);
  // The counter gets close to 300000, and 300000 * 7919 is about 2.4 billion, more than a 32-bit
  // int can hold, hence long long.
  for (long long i = 0; big.size() < (3u << 20); ++i) big += std::to_string(i * 7919) + ",";
  Fixture f(std::vector<ZipEntry>{{"big.csv", big}});
  Archive a = f.Open();
  auto p = ExtractFile(a.Entries()[0], f.dest.string());
  ASSERT_TRUE(p.ok()) << p.error().Message();
  EXPECT_EQ(ReadFile(*p), big);
}

TEST(ExtractFile, DamagedEntryLeavesNothing) {
  // The patch below searches for the payload as plain text, so this entry must lie uncompressed in
  // the archive.
  Fixture f({{"good.txt", "fine"}, {"bad.txt", "PAYLOAD-INTACT-PAYLOAD", true}});
  // The stored bytes change, the recorded checksum does not.
  testsupport::PatchFile(f.zip, "PAYLOAD-INTACT", "PAYLOAD-BROKEN");
  Archive a = f.Open();
  auto r = ExtractFile(a.Entries()[1], f.dest.string());
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Message().starts_with("extracting file: ")) << r.error().Message();
  // A checksum can be compared only after the last byte, so this failure comes late, when the
  // content has already been unpacked.
  EXPECT_TRUE(fs::is_empty(f.dest));

  auto all = ExtractAll(a, f.dest.string());
  ASSERT_FALSE(all.ok());
  EXPECT_TRUE(all.error().Message().starts_with("extracting \"bad.txt\": extracting file: "));
  EXPECT_TRUE(fs::is_empty(f.dest));
}

TEST(Archive, DamagedOrMissingArchiveFailsToOpen) {
  TempDir d;
  const std::string whole = testsupport::ZipBytes({{"a.txt", std::string(1000, 'a')}});
  // A ZIP file keeps its directory of entries at the end, so the first half alone cannot be
  // listed.
  const auto cut = d.Write("cut.zip", whole.substr(0, whole.size() / 2));
  const auto junk = d.Write("junk.zip", "this is not an archive");
  for (const auto& p : {cut, junk}) {
    auto a = Archive::Open(p.string());
    ASSERT_FALSE(a.ok()) << p;
    EXPECT_TRUE(a.error().Message().starts_with(p.string() + ": ")) << a.error().Message();
  }
  // A missing file has a message of another shape: it starts with open and ends with the system's
  // reason, while a damaged archive's message starts with the path.
  auto missing = Archive::Open((d / "missing.zip").string());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message(),
            "open " + (d / "missing.zip").string() + ": no such file or directory");
}

TEST(ExtractFile, DestinationSafety) {
  Fixture f(std::vector<ZipEntry>{{"data.txt", "payload"}});
  Archive a = f.Open();
  // This is a reference into the archive's list, so a must stay alive and in place while e is
  // used.
  const Entry& e = a.Entries()[0];

  // A destination that is a link to another folder is refused.
  TempDir other;
  fs::create_directory_symlink(other.Path(), f.root / "linked");
  auto linked = ExtractFile(e, (f.root / "linked").string());
  ASSERT_FALSE(linked.ok());
  EXPECT_EQ(linked.error().Message(),
            "creating destination file: directory is a symbolic link: \"" +
                (f.root / "linked").string() + "\"");
  EXPECT_TRUE(fs::is_empty(other.Path()));

  // A link planted under the target name is replaced, not written through.
  const auto victim = other.Write("victim", "untouched");
  fs::create_symlink(victim, f.dest / "data.txt");
  auto p = ExtractFile(e, f.dest.string());
  ASSERT_TRUE(p.ok()) << p.error().Message();
  EXPECT_EQ(ReadFile(victim), "untouched");
  // Opening data.txt for writing would have followed the link and changed victim. Instead the link
  // itself is gone and a regular file stands in its place.
  EXPECT_FALSE(fs::is_symlink(f.dest / "data.txt"));
  EXPECT_EQ(ReadFile(f.dest / "data.txt"), "payload");

  // No folder is created: the destination must exist.
  auto missing = ExtractFile(e, (f.root / "nope").string());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message(), "creating destination file: open " +
                                           (f.root / "nope").string() +
                                           ": no such file or directory");
  EXPECT_FALSE(fs::exists(f.root / "nope"));
}

TEST(ExtractFileSuffix, FirstMatchIgnoringCase) {
  struct Case {
    std::vector<ZipEntry> entries;
    const char* suffix;
    const char* want;  // base name extracted; "" = no match
  };
  // In the first row the folder x.gpkg/ is passed over, although its name ends in the suffix, and
  // of the two matching files the earlier one is taken. The second row turns their order round and
  // gets B.GpKg.
  const Case cases[] = {
      {{{"x.gpkg/", ""}, {"readme.txt", "r"}, {"a/b.gpkg", "1"}, {"B.GpKg", "2"}},
       ".GPKG",
       "b.gpkg"},
      {{{"B.GpKg", "2"}, {"a/b.gpkg", "1"}}, ".gpkg", "B.GpKg"},
      {{{"x.gpkg/", ""}, {"readme.txt", "r"}}, ".GPKG", ""},
      {{{"dir.GPKG/inner.txt", "t"}}, ".txt", "inner.txt"},
  };
  for (const auto& c : cases) {
    Fixture f(c.entries);
    Archive a = f.Open();
    auto r = ExtractFileSuffix(a, c.suffix, f.dest.string());
    if (std::string(c.want).empty()) {
      ASSERT_FALSE(r.ok());
      // The row asks for .GPKG and the message says .gpkg, so the suffix is shown in lower case.
      EXPECT_EQ(r.error().Message(), "no file with suffix \".gpkg\" found in archive");
      EXPECT_TRUE(fs::is_empty(f.dest));
    } else {
      ASSERT_TRUE(r.ok()) << r.error().Message();
      EXPECT_EQ(*r, (f.dest / c.want).string());
      EXPECT_EQ(ListTree(f.dest), std::vector<std::string>{c.want});
    }
  }
}

// The first match decides: when it is refused, the search does not go on to good.gpkg. The message
// has no extracting prefix, since that comes from ExtractAll.
TEST(ExtractFileSuffix, FailureOfTheMatchIsReturned) {
  Fixture f({{"dir/.sneaky.gpkg", "x"}, {"good.gpkg", "y"}});
  Archive a = f.Open();
  auto r = ExtractFileSuffix(a, ".gpkg", f.dest.string());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "hidden file in archive: \"dir/.sneaky.gpkg\"");
}

TEST(ExtractFileSuffixAs, TheCallerNamesTheFile) {
  Fixture f({{"readme.txt", "r"}, {"../../escape/.Hidden.GPKG", "data"}, {"b.gpkg", "other"}});
  Archive a = f.Open();
  // The entry's own name, hidden and climbing as it is, chooses nothing.
  auto r = ExtractFileSuffixAs(a, ".gpkg", f.dest.string(), "byggnader_kn0180.gpkg");
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(*r, fs::absolute(f.dest / "byggnader_kn0180.gpkg").string());
  EXPECT_EQ(ListTree(f.root.Path()),
            (std::vector<std::string>{"in.zip", "out", "out/byggnader_kn0180.gpkg"}));
  EXPECT_EQ(ReadFile(f.dest / "byggnader_kn0180.gpkg"), "data");

  // The file is replaced whole on a second extraction.
  auto again = ExtractFileSuffixAs(a, ".txt", f.dest.string(), "byggnader_kn0180.gpkg");
  ASSERT_TRUE(again.ok());
  // This time the content comes from readme.txt under the old name: the target name need not fit
  // the suffix.
  EXPECT_EQ(ReadFile(f.dest / "byggnader_kn0180.gpkg"), "r");

  // The caller's name must be a plain visible file name. A folder in it is refused, so a/b.gpkg is
  // not shortened to b.gpkg as SafeJoin would do.
  for (const char* bad : {"", ".", "..", "a/b.gpkg", ".hidden.gpkg"}) {
    auto b = ExtractFileSuffixAs(a, ".gpkg", f.dest.string(), bad);
    EXPECT_FALSE(b.ok()) << bad;
  }
  auto none = ExtractFileSuffixAs(a, ".shp", f.dest.string(), "x.shp");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Message(), "no file with suffix \".shp\" found in archive");

  // A size cap stops the copy and leaves nothing.
  ExtractOptions small;
  small.max_file_size = 2;
  // A whole file name can serve as the suffix: only the third entry ends in b.gpkg, and its 5
  // bytes exceed the cap of 2.
  auto capped = ExtractFileSuffixAs(a, "b.gpkg", f.dest.string(), "capped.gpkg", small);
  ASSERT_FALSE(capped.ok());
  // The file of the earlier calls is still there, so a failed extraction removes only what it made
  // itself.
  EXPECT_EQ(ListTree(f.dest), std::vector<std::string>{"byggnader_kn0180.gpkg"});
}

TEST(Archive, FolderEntriesAndMoves) {
  Fixture f({{"dir/", ""}, {"dir/file.txt", "content"}});
  auto opened = Archive::Open(f.zip.string());
  ASSERT_TRUE(opened.ok());
  Archive a = std::move(opened).value();
  // The entries are used only after the archive has moved on, so whatever an entry needs for Open
  // must still be valid in the new object.
  Archive moved = std::move(a);
  ASSERT_EQ(moved.Entries().size(), 2u);
  EXPECT_TRUE(moved.Entries()[0].is_dir);
  EXPECT_FALSE(moved.Entries()[1].is_dir);
  EXPECT_EQ(moved.Entries()[1].size, 7u);
  auto r = moved.Entries()[1].Open();
  ASSERT_TRUE(r.ok()) << r.error().Message();
  char buf[16];
  // One Read is expected to bring the 7 bytes at once, as they fit in the buffer of 16.
  auto n = r->Read(buf, sizeof buf);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(std::string(buf, *n), "content");
}

TEST(Archive, AnArchiveInsideAnArchiveIsReadFromMemory) {
  const std::string inner = testsupport::ZipBytes({{"r.xhtml", "report"}, {"x/", ""}});
  Fixture f({{"outer/inner.zip", inner}});
  const Archive outer = f.Open();
  auto reader = outer.Entries()[0].Open();
  ASSERT_TRUE(reader.ok());
  // The cap is exactly the size of the inner archive, the largest content it lets through.
  auto bytes = ReadEntry(*reader, outer.Entries()[0], inner.size());
  ASSERT_TRUE(bytes.ok()) << bytes.error().Message();
  EXPECT_EQ(*bytes, inner);

  // The string is handed over to the archive, so bytes must not be read after this line.
  auto opened = Archive::OpenBuffer(std::move(*bytes));
  ASSERT_TRUE(opened.ok()) << opened.error().Message();
  Archive a = std::move(opened).value();  // the bytes move along
  ASSERT_EQ(a.Entries().size(), 2u);
  EXPECT_TRUE(a.Entries()[1].is_dir);
  auto r = a.Entries()[0].Open();
  ASSERT_TRUE(r.ok());
  auto content = ReadEntry(*r, a.Entries()[0], 100);
  ASSERT_TRUE(content.ok());
  EXPECT_EQ(*content, "report");

  EXPECT_FALSE(Archive::OpenBuffer("no archive").ok());
}

TEST(ReadEntry, CountsTheBytesReadAgainstTheCap) {
  Fixture f({{"big.txt", std::string(5000, 'b')}});
  const Archive a = f.Open();
  auto r = a.Entries()[0].Open();
  ASSERT_TRUE(r.ok());
  auto bytes = ReadEntry(*r, a.Entries()[0], 4999);
  ASSERT_FALSE(bytes.ok());
  EXPECT_TRUE(bytes.error().Is(ErrorKind::kValidation));
  EXPECT_EQ(bytes.error().Message(), "file exceeds maximum size (4999 bytes): \"big.txt\"");
  // Opened afresh, so the second attempt starts at the first byte whatever the refused one has
  // consumed.
  r = a.Entries()[0].Open();
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(ReadEntry(*r, a.Entries()[0], 5000).ok());  // exactly the cap passes
}

TEST(ValidateArchive, OpensAndHoldsEntries) {
  TempDir d;
  const auto good = d.Write("good.zip", testsupport::ZipBytes({{"a", "1"}}));
  EXPECT_TRUE(ValidateArchive(good.string()).ok());
  // The smallest ZIP file is just an end record of 22 bytes: a signature of 4 and 18 more, here
  // zero, which state that there are no entries. It opens without error and is refused only for
  // being empty.
  const auto empty = d.Write("empty.zip", std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  Status st = ValidateArchive(empty.string());
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message(), "zip contains no files");
  st = ValidateArchive((d / "missing.zip").string());
  ASSERT_FALSE(st.ok());
  // The reason given by Archive::Open is kept whole behind the added prefix.
  EXPECT_EQ(st.error().Message(), "cannot open zip: open " + (d / "missing.zip").string() +
                                      ": no such file or directory");
}

}  // namespace
}  // namespace dv::common::ziputil
