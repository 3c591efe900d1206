#include "importer/scb/reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace dv::importer::scb {
namespace {

using entity::scbforetag::kSourceColumns;

// Hands out `text` at most `chunk` bytes at a time; fails with `error` once `fail_at` bytes
// have been delivered, when given.
ByteSource StringSource(std::string text, std::size_t chunk = 1 << 20,
                        std::optional<std::size_t> fail_at = std::nullopt,
                        std::optional<Error> error = std::nullopt) {
  auto pos = std::make_shared<std::size_t>(0);
  return [text = std::move(text), chunk, fail_at, error, pos](
             char* buf, std::size_t n) -> Result<std::size_t> {
    if (fail_at && *pos >= *fail_at) return *error;
    std::size_t k = std::min({n, chunk, text.size() - *pos});
    if (fail_at) k = std::min(k, *fail_at - *pos);
    std::memcpy(buf, text.data() + *pos, k);
    *pos += k;
    return k;
  };
}

std::vector<std::string> Texts(const ForetagRecord& r) {
  std::vector<std::string> out;
  for (const auto& c : kSourceColumns) out.push_back(r.*c.text);
  return out;
}

struct ReadAll {
  explicit ReadAll(std::string text, std::size_t chunk = 1 << 20, ReaderOptions options = {}) {
    options.on_empty_key = [this](std::int64_t line) { skipped.push_back(line); };
    ForetagReader reader(StringSource(std::move(text), chunk), std::move(options));
    for (;;) {
      ForetagRecord r;
      auto got = reader.Next(r);
      if (!got.ok()) {
        error = got.error();
        break;
      }
      if (!*got) break;
      records.push_back(Texts(r));
      keys.push_back(r.pe_org_nr);
    }
    lines = reader.Lines();
  }
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> keys;
  std::vector<std::int64_t> skipped;
  std::optional<Error> error;
  std::int64_t lines = 0;
};

std::string Join(const std::vector<std::string>& fields, std::string_view end = "\r\n") {
  std::string out;
  for (const auto& f : fields) out += (out.empty() ? "" : "\t") + f;
  return out + std::string(end);
}

// A file as the register might send it: Latin-1, CR LF, columns in an order of their own,
// columns that fill nothing, values padded with white space.
std::string EnterpriseFile() {
  return Join({"Sate", "PostOrt", "PeOrgNr", "Namn", "Foretagsnamn", "JurForm", "FtgStat", "JEStat",
               "Ng1", "Ng2", "Ng3", "Ng4", "Ng5", "Gatuadress", "COAdress", "PostNr", "RegDatKtid",
               "Reklamsparrtyp", "Kommun"}) +
         Join({"S", " G\xF6teborg\xA0", "165560000001 ",
               "\x85"
               "ACME AB",
               "Acme Konsult\x0B", "49", "1", "1", "62010", "70220", "", "", "", "Storgatan 1",
               "c/o Berg", "41301", "20010203", "\f1", "1480"}) +
         "\r\n" +
         Join({"S", "\xC5m\xE5l", "197001011234", "",
               "\xC5sa \xD6"
               "berg \"Konsult\"",
               "10", "9", "2", "", "", "", "", "", "Gr\xE4nd  2", "", "66230", "2001-02-03", " 0 ",
               "1480"});
}

TEST(ForetagReader, ReadsLatin1ColumnsByTheirHeaderNames) {
  ReadAll r(EnterpriseFile());
  ASSERT_FALSE(r.error) << r.error->Message();
  ASSERT_EQ(r.records.size(), 2u);
  // kSourceColumns order: PeOrgNr, Namn, Foretagsnamn, JurForm, FtgStat, JEStat, Ng1..Ng5,
  // Gatuadress, COAdress, PostNr, PostOrt, Reklamsparrtyp, RegDatKtid.
  EXPECT_EQ(r.records[0],
            (std::vector<std::string>{"165560000001", "ACME AB", "Acme Konsult", "49", "1", "1",
                                      "62010", "70220", "", "", "", "Storgatan 1", "c/o Berg",
                                      "41301", "G\xC3\xB6teborg", "1", "20010203"}));
  EXPECT_EQ(r.records[1],
            (std::vector<std::string>{"197001011234", "",
                                      "\xC3\x85sa \xC3\x96"
                                      "berg \"Konsult\"",
                                      "10", "9", "2", "", "", "", "", "", "Gr\xC3\xA4nd  2", "",
                                      "66230", "\xC3\x85m\xC3\xA5l", "0", "2001-02-03"}));
  EXPECT_EQ(r.lines, 4);  // the header, two data lines and the blank line between them
  EXPECT_TRUE(r.skipped.empty());

  // The hash of the first record is the known answer of the record's own test.
  ForetagReader reader(StringSource(EnterpriseFile()));
  ForetagRecord first;
  ASSERT_TRUE(reader.Next(first).value());
  EXPECT_EQ(first.ContentHash(),
            "3c0f969e24bff6d465176a23cd1910990286d3ab6b3469dcf0a7f614e6d65b2a");
}

TEST(ForetagReader, SameRecordsHoweverTheBytesArrive) {
  std::string lf = EnterpriseFile();
  std::erase(lf, '\r');
  const ReadAll want(EnterpriseFile());
  ASSERT_FALSE(want.error);
  for (const std::string& text : {EnterpriseFile(), lf, lf.substr(0, lf.size() - 1)}) {
    for (std::size_t chunk : {1, 2, 3, 5, 64, 4096}) {
      for (std::size_t read_size : {1, 7, 256 * 1024}) {
        ReadAll got(text, chunk, ReaderOptions{.read_size = read_size});
        ASSERT_FALSE(got.error) << got.error->Message();
        EXPECT_EQ(got.records, want.records) << "chunk " << chunk << ", read size " << read_size;
      }
    }
  }
}

TEST(ForetagReader, HeaderRules) {
  struct Case {
    std::string text;
    std::vector<std::string> keys;
    std::string namn;  // of the first record
    std::string sni_kod_5;
  };
  const Case cases[] = {
      // Blank lines before the header; the header's own tab-split names as they stand.
      {"\n \t\r\n\xA0\nPeOrgNr\tNamn\tNg5\n1\tA\t5\n", {"1"}, "A", "5"},
      // A name given twice counts at its later position.
      {"Namn\tPeOrgNr\tNamn\nfirst\t1\tsecond\n", {"1"}, "second", ""},
      // A missing column reads as empty text everywhere.
      {"PeOrgNr\tNamn\n1\tA\t5\n2\n", {"1", "2"}, "A", ""},
      // An empty header name is a column like any other, filling nothing.
      {"\tPeOrgNr\n\t1\n", {"1"}, "", ""},
      // A header alone, or no header at all: no records, no error.
      {"PeOrgNr\tNamn\r\n", {}, "", ""},
      {"", {}, "", ""},
      {"\n\r\n \t \n", {}, "", ""},
  };
  for (const Case& c : cases) {
    ReadAll r(c.text);
    ASSERT_FALSE(r.error) << common::Quote(c.text) << ": " << r.error->Message();
    EXPECT_EQ(r.keys, c.keys) << common::Quote(c.text);
    if (!r.records.empty()) {
      EXPECT_EQ(r.records[0][1], c.namn) << common::Quote(c.text);
      EXPECT_EQ(r.records[0][10], c.sni_kod_5) << common::Quote(c.text);
    }
  }

  // Names are case-sensitive and untrimmed.
  for (std::string header : {"Namn\tpeorgnr", " PeOrgNr\tNamn", "PeOrgNr \tNamn", "Namn",
                             "PeOrgNr\xA0", "\"PeOrgNr\""}) {
    const std::string text = "\n" + header + "\n1\tA\n";
    ForetagReader reader(StringSource(text));
    ForetagRecord record;
    for (int attempt = 0; attempt < 2; ++attempt) {  // a failed reader stays failed
      auto got = reader.Next(record);
      ASSERT_FALSE(got.ok()) << common::Quote(header);
      EXPECT_EQ(got.error().Message(), "missing required column 'PeOrgNr' in header");
      EXPECT_TRUE(got.error().Is(ErrorKind::kValidation));
    }
    EXPECT_EQ(reader.Records(), 0);
  }
}

TEST(ForetagReader, DataLineRules) {
  const std::string text =
      "PeOrgNr\tNamn\tPostNr\n"        // line 1
      "\t\t\n"                         // 2: tabs only: blank, skipped without a word
      "  \tno key\t11122\n"            // 3: an empty key
      "\n"                             // 4
      "\xA0\x85\tno key either\n"      // 5: white space only, after decoding
      "1\t\"Quoted\" AB\n"             // 6: quotes are text; too short for PostNr
      "2\t\v A  B \f\t123 45\tx\ty\n"  // 7: trimmed ends, inner blanks kept, extras ignored
      "1\tAgain\t\n"                   // 8: a key again is a record again
      "\r\n"                           // 9
      "\t\t99999";                     // 10: last line, no line end, no key
  ReadAll r(text);
  ASSERT_FALSE(r.error) << r.error->Message();
  EXPECT_EQ(r.keys, (std::vector<std::string>{"1", "2", "1"}));
  EXPECT_EQ(r.skipped, (std::vector<std::int64_t>{3, 5, 10}));
  EXPECT_EQ(r.lines, 10);
  ASSERT_EQ(r.records.size(), 3u);
  EXPECT_EQ(r.records[0][1], "\"Quoted\" AB");
  EXPECT_EQ(r.records[0][13], "");
  EXPECT_EQ(r.records[1][1], "A  B");
  EXPECT_EQ(r.records[1][13], "123 45");
  EXPECT_EQ(r.records[2][1], "Again");
}

TEST(ForetagReader, LinesUpToOneMebibyteOfDecodedText) {
  constexpr std::size_t kMax = 1048576;
  const std::string header = "PeOrgNr\n";
  const std::string ascii(kMax, 'a');
  const std::string latin1(kMax / 2, '\xE9');  // é: two bytes once decoded
  struct Case {
    std::string data;      // what follows the header
    std::size_t key_size;  // of the record read; 0: the line is too long
    std::int64_t line;     // the line that is too long
  };
  const Case cases[] = {
      {ascii.substr(0, kMax - 1) + "\n", kMax - 1, 0},
      {ascii + "\n", 0, 2},
      {ascii, kMax, 0},  // the last line has no line end to count
      {ascii + "a", 0, 2},
      {ascii.substr(0, kMax - 2) + "\r\n", kMax - 2, 0},
      {ascii.substr(0, kMax - 1) + "\r\n", 0, 2},
      {"1" + latin1.substr(1) + "\n", kMax - 1, 0},
      {"1" + latin1 + "\n", 0, 2},
      {"1\n" + std::string(kMax, ' ') + "\n", 0, 3},  // blank lines are held to it too
  };
  for (const Case& c : cases) {
    for (std::size_t read_size : {std::size_t{4096}, std::size_t{256 * 1024}}) {
      ReadAll r(header + c.data, 1 << 20, ReaderOptions{.read_size = read_size});
      if (c.key_size > 0) {
        ASSERT_FALSE(r.error) << r.error->Message();
        ASSERT_EQ(r.keys.size(), 1u);
        EXPECT_EQ(r.keys[0].size(), c.key_size);
      } else {
        ASSERT_TRUE(r.error) << c.data.size();
        EXPECT_EQ(r.error->Message(),
                  fmt::format("reading TSV: line {} is longer than 1048576 bytes of decoded text",
                              c.line));
        EXPECT_TRUE(r.error->Is(ErrorKind::kValidation));
      }
    }
  }
  // The header is held to the limit as well.
  ReadAll r("PeOrgNr\t" + ascii + "\n1\n");
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->Message(), "reading TSV: line 1 is longer than 1048576 bytes of decoded text");
}

TEST(ForetagReader, ASourceFailureEndsTheReading) {
  const std::string text = "PeOrgNr\n1\n2\n3\n";
  const Error boom = MakeError("read /data/scb.txt: input/output error", ErrorKind::kUnavailable);
  ForetagReader reader(StringSource(text, 1, /*fail_at=*/12, boom));
  ForetagRecord r;
  EXPECT_TRUE(reader.Next(r).value());
  EXPECT_TRUE(reader.Next(r).value());
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto got = reader.Next(r);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().Message(), "reading TSV: read /data/scb.txt: input/output error");
    EXPECT_TRUE(got.error().Is(ErrorKind::kUnavailable));
  }
  EXPECT_EQ(reader.BytesRead(), 12);
}

TEST(ForetagReader, BatchesOfAtMostTheAskedSize) {
  ForetagReader reader(StringSource("PeOrgNr\tNamn\n1\ta\n2\tb\n\n3\tc\n4\td\n5\te\n"));
  std::vector<ForetagRecord> batch;
  std::vector<std::vector<std::string>> keys;
  for (;;) {
    ASSERT_TRUE(reader.ReadBatch(batch, 2).ok());
    if (batch.empty()) break;
    keys.emplace_back();
    for (const auto& r : batch) keys.back().push_back(r.pe_org_nr + r.namn);
  }
  EXPECT_EQ(keys, (std::vector<std::vector<std::string>>{{"1a", "2b"}, {"3c", "4d"}, {"5e"}}));
  EXPECT_EQ(reader.Records(), 5);
  EXPECT_TRUE(reader.ReadBatch(batch, 2).ok());  // done stays done
  EXPECT_TRUE(batch.empty());

  batch.resize(3);
  auto zero = reader.ReadBatch(batch, 0);
  EXPECT_TRUE(batch.empty());
  ASSERT_FALSE(zero.ok());
  EXPECT_EQ(zero.error().Message(), "batch size must be at least 1, got 0");

  // A failure keeps the records read before it.
  ForetagReader failing(StringSource("PeOrgNr\n1\n2\n" + std::string(1048577, 'x')));
  auto status = failing.ReadBatch(batch, 10);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(batch.size(), 2u);
}

TEST(ForetagReader, ReadsAFileOnDisk) {
  testsupport::TempDir dir;
  const auto path = dir.Write("scb_bulkfil.txt", EnterpriseFile());
  auto source = FileSource(path.string());
  ASSERT_TRUE(source.ok()) << source.error().Message();
  ForetagReader reader(*source, ReaderOptions{.read_size = 16});
  std::vector<ForetagRecord> batch;
  ASSERT_TRUE(reader.ReadBatch(batch, 10).ok());
  ASSERT_EQ(batch.size(), 2u);
  EXPECT_EQ(batch[1].postort, "\xC3\x85m\xC3\xA5l");
  EXPECT_EQ(reader.BytesRead(), static_cast<std::int64_t>(EnterpriseFile().size()));

  auto missing = FileSource((dir / "nope.txt").string());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message(),
            "open " + (dir / "nope.txt").string() + ": no such file or directory");
  EXPECT_TRUE(missing.error().Is(ErrorKind::kNotFound));

  auto folder = FileSource(dir.Str());
  ASSERT_TRUE(folder.ok());
  ForetagReader of_folder(*folder);
  ForetagRecord r;
  auto got = of_folder.Next(r);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(), "reading TSV: read " + dir.Str() + ": is a directory");
}

}  // namespace
}  // namespace dv::importer::scb
