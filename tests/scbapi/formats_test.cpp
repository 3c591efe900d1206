/*
 * Pins the formats that pass between the client and the register: the exact bytes of encoded
 * queries, the decoding of JSON answers into records and counts, and what is done with the
 * results, such as trimming, collecting industry codes, hashing and reading dates. Much of it is
 * driven by the field tables, whose entries tie a JSON key to a member pointer, a hash position
 * and an entity column. Checks that walk a table cannot notice an error in the table itself, so
 * sizes, digests and some key-to-member pairs are also written out by hand. The tests share no
 * state and need no order.
 */
#include <gtest/gtest.h>

#include <set>

#include <nlohmann/json.hpp>

#include "entity/schema/entities.h"
#include "scbapi/decode.h"
#include "scbapi/fields.h"
#include "scbapi/query.h"
#include "scbapi/records.h"

namespace dv::scbapi {
namespace {

TEST(Query, RequestBodiesAreByteExact) {
  // Whole strings are compared, so key order and left-out keys count as much as the values. The
  // delimiter j is needed where a body holds "(12 siffror)" as a value: its closing bracket and
  // quote would end a plain raw string early.
  const std::pair<std::string, std::string> cases[] = {
      {EncodeJSON(NewPrefixQuery("16")),
       R"j({"Företagsstatus":"1","Registreringsstatus":"1","variabler":[{"Variabel":"OrgNr (12 siffror)","Varde1":"16","Operator":"BorjarPa"}],"AntalRad":2000})j"},
      {EncodeJSON(NewArbetsstallePrefixQuery("2")),
       R"j({"Arbetsställestatus":"1","variabler":[{"Variabel":"OrgNr (10 siffror)","Varde1":"2","Operator":"BorjarPa"}],"AntalRad":2000})j"},
      {EncodeJSON(NewAllActiveCompaniesQuery()),
       R"({"Företagsstatus":"1","Registreringsstatus":"1"})"},
      {EncodeJSON(NewAllActiveWorkplacesQuery()), R"({"Arbetsställestatus":"1"})"},
      {EncodeJSON(NewPeOrgNrQuery("165560000001")),
       R"({"Företagsstatus":"Samtliga","Registreringsstatus":"Samtliga","variabler":[{"Variabel":"PeOrgNr","Varde1":"165560000001","Operator":"ArLikaMed"}],"AntalRad":1})"},
      // Every key, in order; Varde2 and Branschniva only when set; the filter's three
      // members always.
      {EncodeJSON(ForetagQuery{"1",
                               "",
                               {{"Bransch", {"62", "63"}, 2}, {"Län", {}, 0}},
                               {{"", "", "", ""}, {"Postnr", "10000", "19999", "Mellan"}}}
                      .WithPagination(10, 50)),
       R"({"Företagsstatus":"1","Kategorier":[{"Kategori":"Bransch","Kod":["62","63"],"Branschniva":2},{"Kategori":"Län","Kod":[]}],"variabler":[{"Variabel":"","Varde1":"","Operator":""},{"Variabel":"Postnr","Varde1":"10000","Varde2":"19999","Operator":"Mellan"}],"StartRad":10,"AntalRad":50})"},
      // Bytes that are no UTF-8 (a mistyped prefix) still make valid JSON.
      {EncodeJSON(NewPrefixQuery("1\xff")),
       R"j({"Företagsstatus":"1","Registreringsstatus":"1","variabler":[{"Variabel":"OrgNr (12 siffror)","Varde1":"1�","Operator":"BorjarPa"}],"AntalRad":2000})j"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

// An object with every key of the record, each value naming its key.
template <typename R>
std::string FullObject() {
  // The ordered type keeps the keys in table order, and a key that stands twice in the table ends
  // up in the object once. The array around the object is needed because the decoder accepts only
  // arrays of objects.
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  for (const auto& f : FieldsOf<R>()) o[std::string(f.key)] = "v:" + std::string(f.key);
  return nlohmann::ordered_json::array({o}).dump();
}

// Decodes the object from FullObject and reads each value back through the table's member pointer.
// As a value names its own key, two entries that point at one member cannot both match. An ASSERT
// here leaves only this helper, so the calling test goes on after it.
template <typename R>
void ExpectEveryFieldFilled() {
  std::vector<R> records;
  ASSERT_TRUE(DecodeJSON(FullObject<R>(), records).ok());
  ASSERT_EQ(records.size(), 1u);
  std::set<std::string> seen;
  for (const auto& f : FieldsOf<R>()) {
    EXPECT_EQ(records[0].*f.member, "v:" + std::string(f.key));
    // FullObject merges repeated keys, so a double entry has to be caught in the table itself.
    EXPECT_TRUE(seen.insert(std::string(f.key)).second) << "key twice: " << f.key;
  }
}

TEST(Decode, EveryKeyFillsItsField) {
  // The round trip below walks the table and would pass without an entry that was dropped from it;
  // the fixed sizes notice that.
  EXPECT_EQ(ForetagFields().size(), 95u);
  EXPECT_EQ(ArbetstalleFields().size(), 69u);
  ExpectEveryFieldFilled<ForetagResponse>();
  ExpectEveryFieldFilled<ArbetstalleResponse>();

  // Keys that differ only by ", kod", and the keys whose field names are not their own.
  std::vector<ForetagResponse> f;
  // Literal keys and named members are used here because the table-driven check has the same table
  // on both sides: it would still pass if the members of "Stkl, kod" and "Storleksklass" were
  // swapped.
  ASSERT_TRUE(DecodeJSON(R"([{"Stkl, kod":"5","Storleksklass":"50-99","Norden":"J",
      "Juridisk form, kod":"49","Juridisk form":"Aktiebolag"}])",
                         f)
                  .ok());
  EXPECT_EQ(f[0].storleksklass_kod, "5");
  EXPECT_EQ(f[0].storleksklass_text, "50-99");
  EXPECT_EQ(f[0].export_norden, "J");
  EXPECT_EQ(f[0].juridisk_form_kod, "49");
  EXPECT_EQ(f[0].juridisk_form_text, "Aktiebolag");
  std::vector<ArbetstalleResponse> a;
  ASSERT_TRUE(DecodeJSON(R"([{"Ort, kod":"0180TC101","Ort":"Stockholm","Stkl, kod":"3",
      "Kommun, kod":"0180","Kommun":"Stockholm"}])",
                         a)
                  .ok());
  EXPECT_EQ(a[0].tatortskod, "0180TC101");
  EXPECT_EQ(a[0].tatortsnamn, "Stockholm");
  EXPECT_EQ(a[0].storleksklass_kod, "3");
  EXPECT_EQ(a[0].kommun_kod, "0180");
  EXPECT_EQ(a[0].kommun_text, "Stockholm");
}

TEST(Decode, NullsAbsentExtraAndRepeatedKeys) {
  std::vector<ForetagResponse> r;
  // Each array element gives one record, also null and {}, so positions in the answer are kept. A
  // null value leaves its field empty, an unknown key is skipped, and of a repeated key the last
  // value wins: "A" then "B" gives "B".
  ASSERT_TRUE(DecodeJSON(R"([{"PeOrgNr":"165560000001","OrgNr":null,"Okänd":"x",
      "PostOrt":"A","PostOrt":"B"}, null, {}])",
                         r)
                  .ok());
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].pe_org_nr, "165560000001");
  EXPECT_EQ(r[0].org_nr, "");
  EXPECT_EQ(r[0].post_ort, "B");
  EXPECT_EQ(r[0].foretagsnamn, "");
  EXPECT_EQ(r[1], ForetagResponse{});
  EXPECT_EQ(r[2], ForetagResponse{});
  // Values are kept as received: nothing trimmed.
  ASSERT_TRUE(DecodeJSON(R"([{"PostOrt":"  Ö  "}])", r).ok());
  EXPECT_EQ(r[0].post_ort, "  Ö  ");

  // The target still holds the record decoded just before, so an empty vector afterwards shows
  // that a null answer clears it.
  ASSERT_TRUE(DecodeJSON("null", r).ok());
  EXPECT_TRUE(r.empty());
  ASSERT_TRUE(DecodeJSON("[]", r).ok());
  EXPECT_TRUE(r.empty());
}

TEST(Decode, AValueOfAnotherTypeFailsTheWholeAnswer) {
  // The type check covers unknown keys too, so "Okänd" with a boolean fails although no field
  // would take it. Elements are counted from zero: the 5 after one object is element 1.
  const std::pair<std::string, std::string> cases[] = {
      {R"([{"PeOrgNr":"1"},{"PeOrgNr":"2","PostNr":11120}])",
       R"(value of "PostNr" is a number, not a string)"},
      {R"([{"Okänd":true}])", R"(value of "Okänd" is a boolean, not a string)"},
      {R"([{"PeOrgNr":["1"]}])", R"(value of "PeOrgNr" is an array, not a string)"},
      {R"([{"PeOrgNr":{"a":"b"}}])", R"(value of "PeOrgNr" is an object, not a string)"},
      {R"([{"PeOrgNr":"1"}, 5])", "element 1 is a number, not an object"},
      {R"({"PeOrgNr":"1"})", "response is an object, not an array of objects"},
      {R"("text")", "response is a string, not an array of objects"},
  };
  for (const auto& [body, want] : cases) {
    // One record is put in beforehand. In the first case element 0 is valid and element 1 is not,
    // so the size shows that good records ahead of the bad value are not added to the target.
    std::vector<ForetagResponse> r{ForetagResponse{}};
    auto st = DecodeJSON(body, r);
    ASSERT_FALSE(st.ok()) << body;
    EXPECT_EQ(st.error().Message(), want);
    EXPECT_EQ(r.size(), 1u) << "the target is left as it was";
  }
  std::vector<ForetagResponse> r;
  auto bad = DecodeJSON(R"([{"PeOrgNr":"1"})", r);
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().Message().starts_with("parse error")) << bad.error().Message();
}

TEST(Decode, Counts) {
  const std::pair<std::string, std::int64_t> ok[] = {
      {"0", 0}, {"null", 0}, {"1834567", 1834567}, {" 7 ", 7}, {"9223372036854775807", INT64_MAX}};
  for (const auto& [body, want] : ok) {
    // Starting from -1 shows that "0" and "null" really write a zero instead of leaving the
    // variable alone.
    std::int64_t n = -1;
    ASSERT_TRUE(DecodeJSON(body, n).ok()) << body;
    EXPECT_EQ(n, want) << body;
  }
  // Only plain integers in range count: 1e3 is refused although its value is whole, and
  // 9223372036854775808 is one more than INT64_MAX. An empty body and text after the number fail
  // too.
  for (std::string body :
       {"\"12\"", "1.5", "1e3", "9223372036854775808", "[1]", "{}", "true", "", "12 13"}) {
    std::int64_t n = -1;
    EXPECT_FALSE(DecodeJSON(body, n).ok()) << body;
  }
}

TEST(Records, TrimStringsTakesUnicodeWhiteSpaceFromBothEnds) {
  ForetagResponse r;
  // The two blanks inside the name must survive, as only the ends are trimmed. When editing these
  // literals, note that a hex escape swallows every hex digit after it, so the character that
  // follows must not be one.
  r.foretagsnamn = "\t\xC2\xA0 Bolag  AB \xE3\x80\x80\r\n";  // NBSP, ideographic space
  r.post_ort = "\xC2\x85M\xC3\x96LNDAL\xE2\x80\x83";         // NEL, em space
  r.export_afrika = " \xE2\x80\x8B ";                        // zero-width space is no space
  r.telefon = " \xff ";                                      // an invalid byte stays
  r.firma = " \f\v ";
  r.TrimStrings();
  EXPECT_EQ(r.foretagsnamn, "Bolag  AB");
  EXPECT_EQ(r.post_ort, "M\xC3\x96LNDAL");
  EXPECT_EQ(r.export_afrika, "\xE2\x80\x8B");
  EXPECT_EQ(r.telefon, "\xff");
  EXPECT_EQ(r.firma, "");

  ArbetstalleResponse a;
  a.tatortsnamn = "  Ort ";
  a.cfar_nr = "12345678\n";
  a.TrimStrings();
  EXPECT_EQ(a.tatortsnamn, "Ort");
  // The natural key equals cfar_nr, here without the line end that TrimStrings took off.
  EXPECT_EQ(a.NaturalKey(), "12345678");
}

TEST(Records, IndustryCodesComeFromSlotsWithACode) {
  ForetagResponse r;
  // Slot 1 is empty and slot 3 has a text but no code. Neither ends the scan nor leaves a gap, so
  // slots 2 and 4 become codes[0] and codes[1].
  r.bransch2_kod = "62010";
  r.bransch2_p_kod = "62.010";
  r.bransch2_text = "Dataprogrammering";
  r.avdelning2_kod = "J";
  r.avdelning2_text = "Informations- och kommunikationsverksamhet";
  r.bransch3_text = "text utan kod";
  r.bransch4_kod = "70220";
  const auto codes = r.SNIKoder();
  ASSERT_EQ(codes.size(), 2u);
  EXPECT_EQ(codes[0], (SNIKod{"62010", "62.010", "Dataprogrammering", "J",
                              "Informations- och kommunikationsverksamhet"}));
  // A code alone is enough for an entry; its other parts stay empty.
  EXPECT_EQ(codes[1], (SNIKod{"70220", "", "", "", ""}));
  EXPECT_TRUE(ForetagResponse{}.SNIKoder().empty());

  ArbetstalleResponse a;
  a.bransch5_kod = "47111";
  ASSERT_EQ(a.SNIKoder().size(), 1u);
  EXPECT_EQ(a.SNIKoder()[0].kod, "47111");
}

// Collects the positions in table order without sorting, so comparing with 1, 2, 3 ... fails on a
// gap, a repeat or a moved entry alike. Fields with position 0 are left out of the hash.
template <typename R>
std::vector<int> HashPositions() {
  std::vector<int> out;
  for (const auto& f : FieldsOf<R>()) {
    if (f.hash_position > 0) out.push_back(f.hash_position);
  }
  return out;
}

TEST(Records, ContentHash) {
  // The hashed fields are listed in hash order: 1 .. 43 and 1 .. 34.
  std::vector<int> want(43);
  std::iota(want.begin(), want.end(), 1);
  EXPECT_EQ(HashPositions<ForetagResponse>(), want);
  // Shrinking keeps the front, which turns 1 .. 43 into 1 .. 34.
  want.resize(34);
  EXPECT_EQ(HashPositions<ArbetstalleResponse>(), want);

  // A zero byte after every field: 43 or 34 zero bytes for empty records.
  EXPECT_EQ(ForetagResponse{}.ContentHash(),
            "859732b97382a08583d6a67f5842486505e50bee754bd9b57ac3abf81b9714f2");
  // The literal digests catch a change of field order or separator even when the position lists
  // still agree. The zero byte keeps neighbours apart: without it "ab", "c" and "a", "bc" would
  // hash alike.
  EXPECT_EQ(ArbetstalleResponse{}.ContentHash(),
            "eb142b0cae0baa72a767ebc0823d1be94e14c5bfc52d8e417fc4302fceb6240c");
  ForetagResponse r;
  r.pe_org_nr = "165560000001";
  EXPECT_EQ(r.ContentHash(), "cb3f060a0060aed864bc95122cdc337f303e276220f02fc436d90f09067fcf81");

  // Texts beside the codes do not count; codes and outer blanks do.
  const std::string base = r.ContentHash();
  ForetagResponse text = r;
  text.foretagsstatus_text = "Verksam";
  text.export_eu = "J";
  text.bransch1_text = "Dataprogrammering";
  EXPECT_EQ(text.ContentHash(), base);
  ForetagResponse code = r;
  code.foretagsstatus_kod = "1";
  EXPECT_NE(code.ContentHash(), base);
  // ContentHash takes the values as they stand, so the same record hashes differently before and
  // after TrimStrings. Hashes are comparable only when both sides were trimmed or neither was.
  ForetagResponse blanks = r;
  blanks.post_ort = " Ort";
  ForetagResponse trimmed = blanks;
  trimmed.TrimStrings();
  EXPECT_NE(blanks.ContentHash(), trimmed.ContentHash());

  ArbetstalleResponse a;
  const std::string wbase = a.ContentHash();
  a.rutor_nordkoord_rt90 = "6580000";  // not hashed
  EXPECT_EQ(a.ContentHash(), wbase);
  a.adress_nordkoord_sweref99 = "6580000";  // hashed
  EXPECT_NE(a.ContentHash(), wbase);
}

TEST(Records, FieldsNameColumnsOfTheirEntities) {
  // Gathers the column names of an entity for lookup. The check runs one way: a field must name an
  // existing column, while a column that no field names goes unnoticed.
  auto columns = [](std::span<const entity::schema::Field> fields) {
    std::set<std::string> out;
    for (const auto& f : fields) out.insert(std::string(f.name));
    return out;
  };
  const auto company = columns(entity::schema::ScbForetagAPI::Fields());
  for (const auto& f : ForetagFields()) {
    // An empty column marks a field that names no column of the entity.
    if (!f.column.empty()) {
      EXPECT_TRUE(company.contains(std::string(f.column))) << f.column;
    }
  }
  const auto workplace = columns(entity::schema::ScbArbetsstalle::Fields());
  for (const auto& f : ArbetstalleFields()) {
    if (!f.column.empty()) {
      EXPECT_TRUE(workplace.contains(std::string(f.column))) << f.column;
    }
  }
}

TEST(ParseDate, DigitsWithOrWithoutHyphens) {
  using namespace std::chrono;
  const auto want = sys_days{year{2024} / March / 5};
  // Hyphens are dropped wherever they stand, so "2024-0305-" also comes down to the eight digits
  // 20240305.
  for (std::string_view s : {"20240305", "2024-03-05", "2024-0305-"}) {
    auto d = ParseDate(s);
    ASSERT_TRUE(d.ok()) << s;
    ASSERT_TRUE(d->has_value()) << s;
    EXPECT_EQ(**d, want) << s;
  }
  // Empty input is no error but a missing date: the result is ok and the optional inside it is
  // empty.
  auto empty = ParseDate("");
  ASSERT_TRUE(empty.ok());
  EXPECT_FALSE(empty->has_value());

  // The length is judged after the hyphens are gone, and the message shows what was left: "-"
  // leaves nothing, yet unlike "" it is an error. A blank is not removed, so " 20240305" has nine
  // characters and fails.
  const std::pair<std::string, std::string> bad[] = {
      {"2024035", "invalid date format: 2024035"},
      {" 20240305", "invalid date format:  20240305"},
      {"-", "invalid date format: "},
  };
  for (const auto& [s, msg] : bad) {
    auto d = ParseDate(s);
    ASSERT_FALSE(d.ok()) << s;
    EXPECT_EQ(d.error().Message(), msg);
  }
  // These have eight characters once the hyphens are out, so they pass the length check and fail
  // as dates: month 13, 29 February in a year that is no leap year, and a letter in the day.
  for (std::string_view s : {"20241305", "2023-02-29", "2024013x"}) {
    auto d = ParseDate(s);
    ASSERT_FALSE(d.ok()) << s;
    EXPECT_TRUE(d.error().Message().starts_with("parsing date ")) << d.error().Message();
  }
}

}  // namespace
}  // namespace dv::scbapi
