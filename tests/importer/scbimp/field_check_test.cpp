/*
 * Checks the field length validation that compares register records with the column limits of the
 * database before they are written. The limits come as tables of column name and maximum length;
 * the validators walk a record along its table and return one violation for each value that is too
 * long, and the batch forms join these record after record. The formatters then group the
 * violations by column into a report, cut and escape the values shown, and return an empty text
 * when there is nothing to report. Lengths are counted in bytes throughout, which several inputs
 * here are built to show.
 */
#include "importer/scbimp/field_check.h"

#include <gtest/gtest.h>

#include <map>

#include "support/capture.h"

namespace dv::importer::scbimp {
namespace {

using scbapi::ArbetstalleResponse;
using scbapi::ForetagResponse;

// Turns a limit table into a map from column name to limit for lookups by name. A column listed
// twice would overwrite its first entry, so the size checks below count distinct names.
template <typename R>
std::map<std::string, std::size_t> Limits(std::span<const CheckedColumn<R>> table) {
  std::map<std::string, std::size_t> out;
  for (const auto& c : table) out[std::string(c.column)] = c.max_len;
  return out;
}

TEST(FieldCheck, TablesFollowTheEntityDeclarations) {
  const auto f = Limits(ForetagMaxLengths());
  EXPECT_EQ(f.size(), 49u);
  // The map loses the table's order, so the first and last entries are read from the table itself.
  EXPECT_EQ(ForetagMaxLengths().front().column, "pe_org_nr");
  EXPECT_EQ(ForetagMaxLengths().back().column, "utlandskt_agande_text");
  EXPECT_EQ(f.at("pe_org_nr"), 12u);
  EXPECT_EQ(f.at("foretagsnamn"), 256u);
  EXPECT_EQ(f.at("post_ort"), 30u);
  EXPECT_EQ(f.at("foretagsstatus_kod"), 2u);
  EXPECT_EQ(f.at("sektor_kod"), 6u);
  EXPECT_FALSE(f.contains("antal_arbetsstallen"));  // a number column
  EXPECT_FALSE(f.contains("startdatum"));

  const auto a = Limits(ArbetstalleMaxLengths());
  EXPECT_EQ(a.size(), 42u);
  EXPECT_EQ(ArbetstalleMaxLengths().front().column, "cfar_nr");
  EXPECT_EQ(ArbetstalleMaxLengths().back().column, "tatortsnamn");
  EXPECT_EQ(a.at("cfar_nr"), 8u);
  EXPECT_EQ(a.at("tatortskod"), 10u);
  EXPECT_EQ(a.at("rutor_ostkoord_sweref99"), 6u);
  // The stored column takes one character: a longer code would be refused on writing.
  EXPECT_EQ(a.at("ortstyp_kod"), 1u);
  EXPECT_EQ(a.at("arbetsstallestatus_kod"), 1u);
  EXPECT_EQ(a.at("arbetsstalletyp_kod"), 1u);
}

TEST(FieldCheck, ValuesLongerThanTheirColumnAreReportedInCheckOrder) {
  // Two values here are too long and one sits exactly on its limit. post_ort is set before org_nr,
  // yet org_nr is expected first, so the order comes from the table and not from the assignments.
  ForetagResponse r;
  r.pe_org_nr = "165560000001";
  // The last letter takes two bytes: 29 + 2 = 31, which is over the limit of 30 although the text
  // has only 30 letters. Counting characters would let it pass.
  r.post_ort = std::string(29, 'A') + "\xC3\xB6";  // 30 letters, 31 bytes
  r.telefon = std::string(15, '1');                // exactly the limit
  r.org_nr = std::string(11, '5');
  r.bransch1_text = std::string(1000, 'x');  // no column of its own
  const auto v = ValidateForetagRecord(r);
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0].field_name, "org_nr");
  EXPECT_EQ(v[1].field_name, "post_ort");
  EXPECT_EQ(v[1].key, "165560000001");
  EXPECT_EQ(v[1].value, r.post_ort);
  EXPECT_EQ(v[1].max_len, 30u);
  EXPECT_EQ(v[1].actual_len, 31u);
  // Empty values violate nothing, not even an empty key: only the maximum is checked.
  EXPECT_TRUE(ValidateForetagRecord(ForetagResponse{}).empty());

  ArbetstalleResponse ok;
  ok.cfar_nr = "12345678";
  ok.ortstyp_kod = "1";
  EXPECT_TRUE(ValidateArbetstalleRecord(ok).empty());
  // A copy that differs from the accepted record in one field, so the violation can come only from
  // that field.
  ArbetstalleResponse two = ok;
  two.ortstyp_kod = "12";
  const auto w = ValidateArbetstalleRecord(two);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].key, "12345678");
  EXPECT_EQ(w[0].field_name, "ortstyp_kod");
  EXPECT_EQ(w[0].max_len, 1u);
}

TEST(FieldCheck, BatchSummaryGroupsByColumn) {
  std::vector<ForetagResponse> batch(6);
  for (int i = 0; i < 5; ++i) {
    batch[i].pe_org_nr = "16556000000" + std::to_string(i);
    batch[i].telefon = "0701234567890123";  // 16 characters
  }
  batch[5].pe_org_nr = "165560000009";
  // 257 letters and the four bytes of the escape sequence give the reported length of 261. The
  // sequence lies beyond the 50 bytes that are shown, so the report holds no trace of it.
  batch[5].foretagsnamn = std::string(257, 'B') + "\x1b[2J";
  batch[5].telefon = "0701234567890123";
  const auto v = ValidateBatch(batch);
  // Five records with one long telefon each, and a sixth with two long fields: 5 + 2 = 7.
  ASSERT_EQ(v.size(), 7u);
  EXPECT_EQ(v[5].field_name, "foretagsnamn");  // record after record, each in check order
  EXPECT_EQ(v[6].field_name, "telefon");
  // A group shows its first three violations and counts the rest: 6 - 3 gives "3 more". telefon
  // heads the report although foretagsnamn is checked before it within a record; it is both the
  // column met first in the list and the one with more violations.
  EXPECT_EQ(FormatViolationSummary(v),
            "\n=== DDL VALIDATION ERRORS ===\n"
            "Found 7 field length violations in 2 fields:\n\n"
            "  telefon (max=15): 6 violations\n"
            "    - 165560000000: '0701234567890123' (len=16)\n"
            "    - 165560000001: '0701234567890123' (len=16)\n"
            "    - 165560000002: '0701234567890123' (len=16)\n"
            "    ... and 3 more\n"
            "  foretagsnamn (max=256): 1 violations\n"
            "    - 165560000009: '" +
                std::string(50, 'B') +
                "...' (len=261)\n"
                "\n==============================\n\n");

  {
    // Written through the log also when quiet.
    testsupport::StdoutCapture out;
    PrintViolationSummary(v, common::log::Logger(false));
    EXPECT_EQ(out.Str(), FormatViolationSummary(v));
  }
  {
    testsupport::StdoutCapture out;
    // With no violations not even the heading is printed.
    PrintViolationSummary({}, common::log::Logger(false));
    EXPECT_EQ(out.Str(), "");
  }
  EXPECT_EQ(FormatViolationSummary({}), "");
}

TEST(FieldCheck, ShownValuesAreCutWithinCharactersAndEscaped) {
  std::vector<ArbetstalleResponse> batch(1);
  batch[0].cfar_nr = "87654321";
  // The control sequence is 10 bytes long, so 10 + 250 = 260. The cut at 50 bytes is made on the
  // raw value and leaves 40 of the x letters; escaping comes afterwards and may make the shown
  // text longer than 50.
  batch[0].benamning = "\x1b]0;title\x07" + std::string(250, 'x');
  // 49 + 2 + 1 = 52 bytes. A cut at 50 would keep half of the two-byte letter, so it moves back to
  // 49. The literal is split before "b" because b is a hex digit and would otherwise be read as
  // part of the escape.
  batch[0].post_ort = std::string(49, 'a') + "\xC3\xB6" + "b";  // the 50th byte splits ö
  const auto v = ValidateArbetsstalleBatch(batch);
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(FormatArbetstalleViolationSummary(v),
            "\n=== ARBETSSTALLE DDL VALIDATION ERRORS ===\n"
            "Found 2 field length violations in 2 fields:\n\n"
            "  benamning (max=200): 1 violations\n"
            "    - 87654321: '\\x1b]0;title\\a" +
                std::string(40, 'x') +
                "...' (len=260)\n"
                "  post_ort (max=30): 1 violations\n"
                "    - 87654321: '" +
                std::string(49, 'a') +
                "...' (len=52)\n"
                "\n==========================================\n\n");
}

}  // namespace
}  // namespace dv::importer::scbimp
