// How a record of the bulk file becomes the values of its row: the name's fall-back, the
// advertising block, the registration date, NULL for empty texts, and the hash beside them.
#include "importer/scb/rows.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "importer/hash.h"
#include "importer/scb/table.h"
#include "support/scb_records.h"

namespace dv::importer::scb {
namespace {

// The values as text ("<NULL>" for NULL).
std::vector<std::string> Texts(const database::Params& p) {
  std::vector<std::string> out;
  for (const auto& v : p) out.push_back(v.IsNull() ? "<NULL>" : std::string(v.Text()));
  return out;
}

ForetagRecord Sample() { return testsupport::AcmeRecord(); }

TEST(ForetagRows, ValuesFollowTheColumnsOfTheTable) {
  ForetagRows rows("scb.txt");
  const ForetagRecord r = Sample();
  rows.Add(r);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows.Key(0), "165560000001");
  EXPECT_EQ(rows.Hash(0), r.ContentHash());
  EXPECT_EQ(Texts(rows.Values(0)),
            (std::vector<std::string>{"165560000001", "ACME AB", "Acme Konsult", "49", "1", "1",
                                      "62010", "70220", "<NULL>", "<NULL>", "<NULL>",
                                      "Storgatan 1", "c/o Berg", "41301", "Göteborg", "true",
                                      database::Param(*ParseSCBDate("20010203").value()).Text(),
                                      r.ContentHash(), "scb.txt"}));
  // The table takes exactly these values, in this order.
  const auto& table = ForetagTable(10);
  std::vector<std::string> columns;
  for (const auto& c : table.Columns()) columns.push_back(c.name);
  EXPECT_EQ(columns, (std::vector<std::string>{
                         "pe_org_nr", "namn", "foretagsnamn", "juridisk_form", "ftgstat", "jestat",
                         "sni_kod_1", "sni_kod_2", "sni_kod_3", "sni_kod_4", "sni_kod_5",
                         "gatuadress", "co_adress", "postnr", "postort", "reklamsparr",
                         "reg_datum"}));
  EXPECT_EQ(rows.Values(0).size(), table.Values());
}

TEST(ForetagRows, NameFallBackFlagAndDate) {
  struct Case {
    std::string namn, foretagsnamn, reklamsparr, reg_datum;
    std::string want_namn, want_flag, want_date;  // "<NULL>", or "date" for 2001-02-03
  };
  const std::vector<Case> cases = {
      {"", "Berg", "", "20010203", "Berg", "false", "date"},
      {"", "", "0", "", "<NULL>", "false", "<NULL>"},
      {"N", "F", "00", "20230230", "N", "true", "<NULL>"},   // 30 February is no date
      {"N", "", "2", "2001-02-03", "N", "true", "<NULL>"},  // nor is a date with hyphens
      {"N", "", "J", "200102", "N", "true", "<NULL>"},
  };
  const std::string date = database::Param(*ParseSCBDate("20010203").value()).Text();
  for (const auto& c : cases) {
    ForetagRecord r = Sample();
    r.namn = c.namn;
    r.foretagsnamn = c.foretagsnamn;
    r.reklamsparr = c.reklamsparr;
    r.reg_datum = c.reg_datum;
    ForetagRows rows("s");
    rows.Add(r);
    const auto v = Texts(rows.Values(0));
    EXPECT_EQ(v[1], c.want_namn) << c.namn << "/" << c.foretagsnamn;
    EXPECT_EQ(v[2], c.foretagsnamn.empty() ? "<NULL>" : c.foretagsnamn);
    EXPECT_EQ(v[15], c.want_flag) << c.reklamsparr;
    EXPECT_EQ(v[16], c.want_date == "date" ? date : c.want_date) << c.reg_datum;
    // The hash sees the texts as read, whatever the values make of them.
    EXPECT_EQ(rows.Hash(0), r.ContentHash());
  }
}

}  // namespace
}  // namespace dv::importer::scb
