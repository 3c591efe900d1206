/*
 * Feeds semicolon-separated text to CsvReader and compares the records that come out with the
 * expected ones. Tables of small inputs go through ReadText, which reads each text twice with
 * different cuts and drains the reader through ReadAll. Later tests put an escaped quote on the
 * border between two chunks of the sanitizing reader, cut one long text into pieces of several
 * sizes, and let the source fail after some good lines.
 */
#include "importer/bolagsverket/csv_reader.h"

#include <gtest/gtest.h>

#include "common/text.h"
#include "importer/bolagsverket/sanitizing_reader.h"
#include "support/chunked_source.h"

namespace dv::importer::bolagsverket {
namespace {

using Records = std::vector<std::vector<std::string>>;
using testsupport::ChunkedSource;

// The input is a std::string because one case holds a NUL byte, at which a C string would end. The
// name only labels a failed comparison.
struct Case {
  const char* name;
  std::string in;
  Records want;
};

// Calls Read until it yields false, which means the end of the input and not an empty record. An
// error is passed on in the Result, and the records gathered before it are dropped.
Result<Records> ReadAll(common::ByteSource& source) {
  CsvReader reader(source);
  Records out;
  std::vector<std::string_view> fields;
  for (;;) {
    DV_ASSIGN(const bool got, reader.Read(fields));
    if (!got) return out;
    // The same vector of views is handed to each Read, so the texts are copied into owned strings
    // before the next call.
    out.emplace_back(fields.begin(), fields.end());
  }
}

// The records of a text read whole, and read one byte at a time; both must agree.
Records ReadText(const std::string& text) {
  ChunkedSource whole(text);
  auto a = ReadAll(whole);
  EXPECT_TRUE(a.ok()) << a.error().Message();
  ChunkedSource bytes(text, 1);
  auto b = ReadAll(bytes);
  EXPECT_TRUE(b.ok()) << b.error().Message();
  EXPECT_EQ(*a, *b) << "read byte by byte: " << common::Quote(text);
  return *a;
}

// A quote closes a quoted field only when a separator, a line end or the end of the input follows.
// So "a"b";c gives a"b and c, while a blank after the closing quote lets the field swallow
// everything that follows, line feed included. Only lines without any byte are skipped; a line of
// blanks is a record with one empty field.
TEST(CsvReader, RecordsAndFields) {
  const Case cases[] = {
      {"plain", "a;b;c\n", {{"a", "b", "c"}}},
      {"no final line feed", "a;b", {{"a", "b"}}},
      {"CRLF", "a;b\r\nc;d\r\n", {{"a", "b"}, {"c", "d"}}},
      {"CR ending the input", "a;b\r", {{"a", "b"}}},
      {"CR inside a line stays", "a\rb;c\n", {{"a\rb", "c"}}},
      {"empty lines skipped", "a\n\n\r\n\nb\n", {{"a"}, {"b"}}},
      {"blank line is one empty field", "a\n   \nb\n", {{"a"}, {""}, {"b"}}},
      {"fields vary in number", "a;b;c\nd\n;\n", {{"a", "b", "c"}, {"d"}, {"", ""}}},
      {"empty last field", "a;\n", {{"a", ""}}},
      {"blanks after the last separator", "a;  \r\n", {{"a", ""}}},
      {"leading white space dropped, trailing kept", "  a;\tb ;c  \n", {{"a", "b ", "c  "}}},
      {"Unicode white space dropped",
       "\u00A0a;\u3000b;\u200Bc\n",
       {{"a", "b", "\u200Bc"}}},  // a zero-width space is no white space
      {"invalid byte is no white space", "\xFF a\n", {{"\xFF a"}}},
      {"byte-order mark is no white space", "\uFEFFa;b\n", {{"\uFEFFa", "b"}}},
      {"quoted", "\"a;b\";c\n", {{"a;b", "c"}}},
      {"quoted after blanks", "  \"a\";b\n", {{"a", "b"}}},
      {"quoted empty", "\"\";\"\"\n", {{"", ""}}},
      {"doubled quote", "\"a\"\"b\";\"\"\"\"\n", {{"a\"b", "\""}}},
      {"lone quote inside a quoted field", "\"a\"b\";c\n", {{"a\"b", "c"}}},
      {"quote inside an unquoted field", "a\"b;c\"\n", {{"a\"b", "c\""}}},
      {"quoted field over two lines", "\"multi\r\nline\";x\ny\n", {{"multi\nline", "x"}, {"y"}}},
      {"quoted field ends with the line", "\"a\"\r\n\"b\"", {{"a"}, {"b"}}},
      {"quoted field ends with the input", "x;\"open\nrest", {{"x", "open\nrest"}}},
      // A blank after the closing quote keeps the field open to the end of the input.
      {"blank after closing quote", "\"a\" ;b\n", {{"a\" ;b\n"}}},
      {"CR after closing quote", "\"a\"\rb;c\n", {{"a\"\rb;c\n"}}},
      {"quoted field then CR ending the input", "x;\"y\"\r", {{"x", "y"}}},
      {"NUL bytes pass", std::string("a\0b;c\n", 6), {{std::string("a\0b", 3), "c"}}},
      {"only empty lines", "\n\r\n\n", {}},
      {"nothing", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadText(c.in), c.want) << c.name;
}

// The pair backslash and quote reaches the parser as two quotes. Inside a quoted field these read
// as one quote; in an unquoted field both stay. In the third case the first backslash is kept and
// the second pairs with the quote meant to close the field, so the field runs on to the end of the
// input.
TEST(CsvReader, BackslashQuoteIsOneQuote) {
  const Case cases[] = {
      {"quoted field", "\"say \\\"hi\\\"\";x\n", {{"say \"hi\"", "x"}}},
      {"unquoted field keeps two quotes", "a\\\"b;c\n", {{"a\"\"b", "c"}}},
      {"backslash before a backslash", "\"a\\\\\";b\n", {{"a\\\";b\n"}}},
      {"backslash elsewhere stays", "a\\b;\\\n", {{"a\\b", "\\"}}},
      {"backslash ends the input", "a;b\\", {{"a", "b\\"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadText(c.in), c.want) << c.name;
}

TEST(CsvReader, BackslashQuoteAcrossTheChunkBorder) {
  // Taken from the reader itself, so the inputs below still meet the border if the chunk size
  // changes.
  constexpr std::size_t kChunk = CsvSanitizingReader::kChunkSize;
  // The backslash is the last byte of the first chunk, its quote the first of the next.
  const std::string quoted = "\"" + std::string(kChunk - 2, 'a') + "\\\"b\";c\n";
  // One opening quote and kChunk - 2 letters fill kChunk - 1 bytes, which puts the backslash at
  // the last index of the chunk. Were it elsewhere, the check below could pass without touching
  // the border.
  ASSERT_EQ(quoted[kChunk - 1], '\\');
  EXPECT_EQ(ReadText(quoted), (Records{{std::string(kChunk - 2, 'a') + "\"b", "c"}}));

  // Without an opening quote one more letter is needed to keep the backslash on the last byte.
  const std::string unquoted = std::string(kChunk - 1, 'a') + "\\\"b;c\n";
  EXPECT_EQ(ReadText(unquoted), (Records{{std::string(kChunk - 1, 'a') + "\"\"b", "c"}}));

  // A backslash at the border followed by anything else stays a backslash.
  const std::string other = std::string(kChunk - 1, 'a') + "\\x;c\n";
  EXPECT_EQ(ReadText(other), (Records{{std::string(kChunk - 1, 'a') + "\\x", "c"}}));

  // Lines longer than the reader's buffer, many chunk borders inside one field.
  const std::string long_field = std::string(5 * kChunk + 7, 'z');
  // After the run of z come a backslash and two quotes: the backslash and the first quote give one
  // literal quote, and the second closes the field.
  const std::string text = "\"" + long_field + "\\\"\";x\r\n" + long_field + "\n";
  EXPECT_EQ(ReadText(text), (Records{{long_field + "\"", "x"}, {long_field}}));
}

TEST(CsvReader, TheSameRecordsHoweverTheSourceIsCut) {
  std::string text = "\uFEFFh1;h2\r\n";
  for (int i = 0; i < 500; ++i) {
    // Each round adds an escaped quote, white space before a field, a line break inside quotes and
    // an empty line, so the cuts can fall inside every one of them.
    text += fmt::format("\"{}\\\"x\";\t y{};\"a\r\nb\"\r\n\n", i, i);
  }
  ChunkedSource whole(text);
  const auto want = ReadAll(whole);
  ASSERT_TRUE(want.ok());
  // The header and 500 rounds make 501 records, as the empty lines add none. This must hold before
  // index 7 is used; with the header at index 0, that is the round with i = 6.
  ASSERT_EQ(want->size(), 501u);
  EXPECT_EQ((*want)[7], (std::vector<std::string>{"6\"x", "y6", "a\nb"}));
  for (const std::size_t piece : {1u, 2u, 3u, 7u, 4095u, 4096u, 32767u}) {
    ChunkedSource cut(text, piece);
    const auto got = ReadAll(cut);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, *want) << "pieces of " << piece;
  }
}

TEST(CsvReader, FailingSourceEndsReadingForGood) {
  // The last line has no line feed. At a normal end of input it would be a record, but here the
  // error takes its place, as the rest of the line is unknown.
  ChunkedSource source("a;b\nc;d\npartial", 0, MakeError("read /x: input/output error"));
  CsvReader reader(source);
  std::vector<std::string_view> fields;
  // Complete lines before the failure are read.
  auto r = reader.Read(fields);
  ASSERT_TRUE(r.ok() && *r);
  EXPECT_EQ(fields, (std::vector<std::string_view>{"a", "b"}));
  r = reader.Read(fields);
  ASSERT_TRUE(r.ok() && *r);
  // Every further call must give the same error, never an end of input that a caller could take
  // for a complete file.
  for (int i = 0; i < 3; ++i) {
    r = reader.Read(fields);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Message(), "read /x: input/output error");
  }
  // The source is not asked again once it has failed.
  EXPECT_EQ(source.ReadsAfterFailure(), 0);
}

// The result is a count of bytes, not characters: the two-byte and the three-byte character below
// add up to 5. A text of nothing but white space gives its full length.
TEST(CsvReader, LeadingSpaceCountsBytesOfWhiteSpace) {
  EXPECT_EQ(LeadingSpace(""), 0u);
  EXPECT_EQ(LeadingSpace(" \t\n\v\f\rx"), 6u);
  EXPECT_EQ(LeadingSpace("\xC2\x85\xE2\x80\xA9x"), 5u);  // next line, paragraph separator
  EXPECT_EQ(LeadingSpace("\xC2"), 0u);                   // cut-off sequence
  EXPECT_EQ(LeadingSpace("   "), 3u);
}

}  // namespace
}  // namespace dv::importer::bolagsverket
