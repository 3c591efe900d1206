/*
 * Reads a file and an in-memory string piece by piece and checks that the bytes come back whole
 * and in order. Drain does the reading, so the piece size varies while the expected data stays the
 * same. The error test separates a failure at Open from one that shows only at the first Read.
 */
#include "common/byte_source.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace dv::common {
namespace {

// Everything a source hands out, asking for `piece` bytes at a time.
Result<std::string> Drain(ByteSource& source, std::size_t piece) {
  std::string out;
  std::string buf(piece, '\0');
  for (;;) {
    DV_ASSIGN(const std::size_t n, source.Read(buf.data(), buf.size()));
    // A count of 0 means the end, so piece has to be above 0.
    if (n == 0) return out;
    out.append(buf.data(), n);
  }
}

TEST(ByteSource, FileAndStringHandOutTheirBytesInOrder) {
  std::string data;
  // 100000 divides by neither 4096 nor 3, so both drains end on a short piece: 1696 bytes and 1
  // byte.
  for (int i = 0; i < 100000; ++i) data.push_back(static_cast<char>(i * 7));
  testsupport::TempDir dir;
  const auto path = dir.Write("data.bin", data);

  auto file = FileSource::Open(path.string());
  ASSERT_TRUE(file.ok()) << file.error().Message();
  EXPECT_EQ(Drain(*file, 4096).value(), data);
  EXPECT_EQ(file->Read(data.data(), 1).value(), 0u);  // stays at the end

  FileSource moved = std::move(*file);
  EXPECT_EQ(moved.Read(data.data(), 1).value(), 0u);

  StringSource text(data);
  EXPECT_EQ(Drain(text, 3).value(), data);
}

TEST(ByteSource, FileErrorsNameThePath) {
  testsupport::TempDir dir;
  const std::string missing = (dir / "missing.txt").string();
  auto none = FileSource::Open(missing);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Message(), "open " + missing + ": no such file or directory");
  EXPECT_TRUE(none.error().Is(ErrorKind::kNotFound));

  // Opening a directory for reading succeeds; the failure comes with the first read.
  auto folder = FileSource::Open(dir.Str());
  ASSERT_TRUE(folder.ok());
  char buf[16];
  auto r = folder->Read(buf, sizeof buf);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "read " + dir.Str() + ": is a directory");
}

}  // namespace
}  // namespace dv::common
