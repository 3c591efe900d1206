// The registry's seed file read without a database: the lenient CSV, the column rules of one
// row, and the faults that refuse a whole file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "importer/brf/importer.h"
#include "importer/brf/record.h"
#include "importer/brf/seed_csv.h"

namespace dv::importer::brf {
namespace {

// A data row of `width` fields with the given fields set.
std::vector<std::string> Row(std::vector<std::pair<std::size_t, std::string>> set,
                             std::size_t width = 46) {
  // Fields not set stay empty. Each index must be below width, since the assignment does no bounds
  // check.
  std::vector<std::string> f(width);
  for (auto& [i, v] : set) f[i] = v;
  return f;
}

// Joins the fields without quoting, so a value holding a comma, a leading quote or a line break
// would not read back as one field.
std::string Line(const std::vector<std::string>& fields) {
  std::string s;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) s += ',';
    s += fields[i];
  }
  return s + "\n";
}

// Every name is just "h", and the reader still accepts the file: columns go by position. The width
// must match the rows that follow, or the file is refused.
std::string Header(std::size_t width = 46) { return Line(std::vector<std::string>(width, "h")); }

std::vector<std::vector<std::string>> ReadAll(std::string text) {
  SeedCsv csv(std::move(text));
  std::vector<std::vector<std::string>> out;
  std::vector<std::string> fields;
  for (;;) {
    auto more = csv.Read(fields);
    EXPECT_TRUE(more.ok()) << more.error().Message();
    // A failed read and the end of the text both end the loop; the failure has already been
    // recorded above, and the records read before it are still returned.
    if (!more.ok() || !*more) break;
    out.push_back(fields);
  }
  return out;
}

TEST(SeedCsv, LenientQuotesBlankLinesAndLineEnds) {
  using Rec = std::vector<std::string>;
  // Blank lines give no record. A quote inside an unquoted field, or a lone one inside a quoted
  // field, is kept as text, and the last record needs no line end.
  const auto got = ReadAll(
      "a,b,c\r\n"
      "\n"
      "\"x, y\",\"say \"\"hi\"\"\",\"two\nlines\"\r\n"
      "\r\n"
      "un\"quoted,\"lone \" quote\",\"end\"\n"
      "1,,\"last\"");
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], (Rec{"a", "b", "c"}));
  EXPECT_EQ(got[1], (Rec{"x, y", "say \"hi\"", "two\nlines"}));
  EXPECT_EQ(got[2], (Rec{"un\"quoted", "lone \" quote", "end"}));
  EXPECT_EQ(got[3], (Rec{"1", "", "last"}));
}

TEST(SeedCsv, ARecordOfAnotherWidthNamesItsLine) {
  SeedCsv csv("a,b\n1,2\n\n\"multi\nline\",3\n4,5,6\n");
  std::vector<std::string> f;
  ASSERT_TRUE(*csv.Read(f));
  ASSERT_TRUE(*csv.Read(f));
  ASSERT_TRUE(*csv.Read(f));
  EXPECT_EQ(f[0], "multi\nline");
  auto bad = csv.Read(f);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(), "record on line 6: wrong number of fields");
}

TEST(ParseRecord, ColumnRules) {
  auto r = ParseRecord(Row({{0, " Ja "},
                            {1, "7696000001"},
                            {2, "2001-02-03"},
                            {4, " Brf Eken "},
                            {5, "1"},
                            {6, "14"},
                            {13, "Fibra"},
                            {16, "x"},
                            {24, "+42"},
                            {36, "55"},
                            {37, "25"},
                            {38, "59.5"},
                            {39, "9.99"},
                            {40, "Not found"},
                            {44, "AXE"}}));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->is_active);
  EXPECT_EQ(r->org_nr10, "7696000001");
  // The twelve-digit form is the ten digits with "16" in front.
  EXPECT_EQ(r->org_nr12, "167696000001");
  EXPECT_EQ(r->name, "Brf Eken");
  EXPECT_EQ(r->county_code, "1");
  // County "1" and municipality "14" are each padded to two digits and joined, "01" + "14", while
  // county_code keeps the text as it was.
  EXPECT_EQ(r->municipality_code, "0114");
  EXPECT_TRUE(r->broadband_collect);
  EXPECT_EQ(r->apartment_count, 42);
  EXPECT_EQ(r->latitude, 55);  // the bounds are included
  EXPECT_EQ(r->longitude, 25);
  EXPECT_EQ(r->board_latitude, 0);  // longitude outside: both dropped
  EXPECT_EQ(r->board_longitude, 0);
  EXPECT_EQ(r->telestation_eng_niv, "");
  EXPECT_EQ(r->telestation_typ, "AXE");

  // Lower-case "ja" does not count as active, though " Ja " with spaces does: the value is trimmed
  // but its case matters. A count with trailing letters gives 0, not 12.
  auto empty = ParseRecord(Row({{0, "ja"}, {1, "7696000002"}, {24, "12a"}}));
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->is_active);
  EXPECT_EQ(empty->county_code, "");
  // Two empty codes are still padded, to "00" + "00", so this field is four characters long even
  // without data.
  EXPECT_EQ(empty->municipality_code, "0000");
  EXPECT_FALSE(empty->broadband_collect);
  EXPECT_EQ(empty->apartment_count, 0);
  EXPECT_FALSE(ParseRecord(Row({{0, "Nej"}, {1, "7696000003"}}))->is_active);

  // Exactly ten digits are required: a dash, eight digits, a letter, nothing and eleven digits
  // each leave no record.
  for (const char* org : {"769600-0001", "76960001", "76960000a1", "", "07696000001"}) {
    EXPECT_FALSE(ParseRecord(Row({{1, org}}))) << org;
  }
}

TEST(ParseSwedishCoords, AcceptsOnlyFiniteNumbersInsideSweden) {
  struct Case {
    const char* lat;
    const char* lon;
    double want_lat;
    double want_lon;
  };
  // Latitude runs from 55 to 70 and longitude from 10 to 25, ends included. One bad value drops
  // both to 0, whether it is out of range, empty, not finite, too large for a double (1e400),
  // written with a decimal comma or followed by other text.
  const Case cases[] = {
      {"59.3293", "18.0686", 59.3293, 18.0686}, {"70", "10", 70, 10},
      {"+60.5", "15", 60.5, 15},                 {"54.99", "15", 0, 0},
      {"60", "25.01", 0, 0},                     {"59,33", "18.07", 0, 0},
      {"nan", "18", 0, 0},                       {"inf", "18", 0, 0},
      {"", "18", 0, 0},                          {"60", "", 0, 0},
      {"1e400", "18", 0, 0},                     {"60x", "18", 0, 0},
  };
  for (const auto& c : cases) {
    const auto [lat, lon] = ParseSwedishCoords(c.lat, c.lon);
    EXPECT_EQ(lat, c.want_lat) << c.lat << " " << c.lon;
    EXPECT_EQ(lon, c.want_lon) << c.lat << " " << c.lon;
  }
}

// Month and day need two digits each, and the day must exist in that year: 29 February passes for
// 2024 but not for 2023.
TEST(IsoDate, OnlyRealCalendarDates) {
  EXPECT_EQ(IsoDate("2001-02-03").value_or(""), "2001-02-03");
  EXPECT_EQ(IsoDate("2024-02-29").value_or(""), "2024-02-29");
  for (const char* bad : {"2001-13-01", "2001-2-03", "2001-02-3", "2023-02-29", "2001-04-31",
                          "2001/02/03", "", "20010203", "2001-00-10"}) {
    EXPECT_FALSE(IsoDate(bad)) << bad;
  }
}

TEST(ParseSeedFile, KeepsSkipsAndRefusesWholeFiles) {
  // A malformed organisation number only skips its row, so records[1] is the third data row.
  auto ok = ParseSeedFile(Header() + Line(Row({{1, "7696000001"}})) +
                          Line(Row({{1, "769600-0002"}})) + Line(Row({{1, "7696000003"}})));
  ASSERT_TRUE(ok.ok()) << ok.error().Message();
  ASSERT_EQ(ok->records.size(), 2u);
  EXPECT_EQ(ok->records[1].org_nr12, "167696000003");
  EXPECT_EQ(ok->skipped, 1);

  auto header_only = ParseSeedFile(Header());
  ASSERT_TRUE(header_only.ok());
  EXPECT_TRUE(header_only->records.empty());

  // The highest column that ParseRecord is given above is index 44, which takes 45 columns; a file
  // of 44 is refused even though its header and row agree.
  auto narrow = ParseSeedFile(Header(44) + Line(Row({{1, "7696000001"}}, 44)));
  ASSERT_FALSE(narrow.ok());
  EXPECT_EQ(narrow.error().Message(), "expected at least 45 columns, got 44");

  auto wide = ParseSeedFile(Header() + Line(Row({{1, "7696000001"}})) +
                            Line(Row({{1, "7696000002"}}, 47)));
  ASSERT_FALSE(wide.ok());
  EXPECT_EQ(wide.error().Message(), "read CSV line 3: record on line 3: wrong number of fields");

  // The number is compared after trimming, so the leading space does not hide the repeat. Unlike a
  // malformed number, a duplicate refuses the file.
  auto twice = ParseSeedFile(Header() + Line(Row({{1, "7696000001"}})) +
                             Line(Row({{1, "7696000002"}})) + Line(Row({{1, " 7696000001"}})));
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error().Message(),
            "read CSV line 4: duplicate organisation number 7696000001 (first on line 2)");

  // Text without even a header is an error, whereas a header with no rows is a valid, empty file.
  auto empty = ParseSeedFile("");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().Message(), "read CSV header: EOF");
}

}  // namespace
}  // namespace dv::importer::brf
