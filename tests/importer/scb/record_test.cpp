#include "importer/scb/record.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "support/scb_records.h"

namespace dv::importer::scb {
namespace {

using entity::scbforetag::FieldIndex;
using entity::scbforetag::kSourceColumns;

ForetagRecord Acme() { return testsupport::AcmeRecord(); }

// Stored in content_hash: these answers must never change. Worked out apart from the program,
// as sha256 of the texts in the stored order with a zero byte between two texts, by
//   (printf '%s\0' 165560000001 'Acme Konsult' 'ACME AB' 49 1 1 62010 70220 '' '' ''
//    'Storgatan 1' 'c/o Berg' 41301 'Göteborg' 20010203; printf 1) | sha256sum
// and, for a record of 17 empty texts, as sha256 of 16 zero bytes.
TEST(ForetagRecord, ContentHashKnownAnswers) {
  EXPECT_EQ(Acme().ContentHash(),
            "3c0f969e24bff6d465176a23cd1910990286d3ab6b3469dcf0a7f614e6d65b2a");
  EXPECT_EQ(ForetagRecord{}.ContentHash(),
            "374708fff7719dd5979ec875d56cd2286f6d3cf7ec317a3b25632aab28ec37bb");
}

TEST(ForetagRecord, EveryTextEntersTheHashInItsOwnPlace) {
  std::set<std::string> seen = {ForetagRecord{}.ContentHash()};
  for (const auto& column : kSourceColumns) {
    ForetagRecord r;
    r.*column.text = "x";
    EXPECT_TRUE(seen.insert(r.ContentHash()).second) << column.name;
  }
  // The company name is hashed before the name, unlike the file's and the table's order.
  ForetagRecord named;
  named.namn = "A";
  named.foretagsnamn = "B";
  ForetagRecord swapped;
  swapped.namn = "B";
  swapped.foretagsnamn = "A";
  EXPECT_NE(named.ContentHash(), swapped.ContentHash());
}

// The file's column names are its format: a renamed declaration would read empty columns.
TEST(ForetagRecord, FileColumnsFillTheirFields) {
  const std::pair<std::string_view, FieldIndex> want[] = {
      {"PeOrgNr", FieldIndex::kPeOrgNr},
      {"Namn", FieldIndex::kNamn},
      {"Foretagsnamn", FieldIndex::kForetagsnamn},
      {"JurForm", FieldIndex::kJuridiskForm},
      {"FtgStat", FieldIndex::kFtgstat},
      {"JEStat", FieldIndex::kJestat},
      {"Ng1", FieldIndex::kSniKod1},
      {"Ng2", FieldIndex::kSniKod2},
      {"Ng3", FieldIndex::kSniKod3},
      {"Ng4", FieldIndex::kSniKod4},
      {"Ng5", FieldIndex::kSniKod5},
      {"Gatuadress", FieldIndex::kGatuadress},
      {"COAdress", FieldIndex::kCoAdress},
      {"PostNr", FieldIndex::kPostnr},
      {"PostOrt", FieldIndex::kPostort},
      {"Reklamsparrtyp", FieldIndex::kReklamsparr},
      {"RegDatKtid", FieldIndex::kRegDatum},
  };
  ASSERT_EQ(kSourceColumns.size(), std::size(want));
  for (std::size_t i = 0; i < kSourceColumns.size(); ++i) {
    EXPECT_EQ(kSourceColumns[i].name, want[i].first);
    EXPECT_EQ(kSourceColumns[i].field, want[i].second) << want[i].first;
  }
}

}  // namespace
}  // namespace dv::importer::scb
