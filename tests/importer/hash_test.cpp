/*
 * Pins the importer's hash, bool and date helpers to fixed answers. HashFields puts a zero byte
 * between fields, HashTerminatedFields puts one after each, and HashConcat joins its pieces with
 * nothing between. FieldHasher, fed by Add and closed by Finish, must agree with HashFields, and
 * HashConcatDigest followed by HexDigest must agree with HashConcat.
 */
#include "importer/hash.h"

#include <gtest/gtest.h>

namespace dv::importer {
namespace {

// Known answers: these hashes are stored in the database and must never change.
TEST(HashFields, KnownAnswers) {
  // sha256("") and sha256("\0"), sha256("a\0b"), sha256("ab"), sha256("b\0a")
  const std::string empty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  const std::string zero = "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d";
  EXPECT_EQ(HashFields(std::vector<std::string>{}), empty);
  // No fields and one empty field both hash zero bytes of input; two empty fields leave just the
  // separator, a single zero byte.
  EXPECT_EQ(HashFields({""}), empty);
  EXPECT_EQ(HashFields({"", ""}), zero);
  EXPECT_EQ(HashFields({"a", "b"}), "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138");
  EXPECT_EQ(HashFields({"ab"}), "fb8e20fc2e4c3f248c60c39bd652f3c1347298bb977b8b4d5903b85055620603");
  EXPECT_NE(HashFields({"a", "b"}), HashFields({"b", "a"}));
  EXPECT_NE(HashFields({"a", "b"}), HashFields({"ab"}));
  // A trailing empty field still counts: "a\0" is hashed against "a".
  EXPECT_NE(HashFields({"a", ""}), HashFields({"a"}));
}

// Fields given one at a time hash as the same list does, also with a list hashed between two
// hashers of the thread.
TEST(HashFields, FieldHasherHashesAsTheList) {
  // The literal is split after \xB6 because a hex escape takes every hex digit that follows, and
  // "de" would be read into it.
  const std::vector<std::vector<std::string>> cases = {
      {}, {""}, {"", ""}, {"a", "b"}, {"ab"}, {"S\xC3\xB6" "der", std::string(1000, 'z'), ""}};
  for (const auto& fields : cases) {
    FieldHasher h;
    for (const auto& f : fields) h.Add(f);
    EXPECT_EQ(h.Finish(), HashFields(fields)) << fields.size();
    EXPECT_EQ(HashFields({"a", "b"}),
              "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138");
  }
}

TEST(HashFields, AlwaysSixtyFourLowerHexDigits) {
  for (const auto& fields : std::vector<std::vector<std::string>>{
           {}, {"x"}, {"S\xC3\xB6" "der", "\t", std::string(1000, 'z')}}) {
    const std::string h = HashFields(fields);
    ASSERT_EQ(h.size(), 64u);
    for (char c : h) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << h;
  }
}

// The statistics office's API records put the zero byte after every field.
TEST(HashTerminatedFields, KnownAnswers) {
  const std::string empty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  const std::string zero = "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d";
  EXPECT_EQ(HashTerminatedFields({}), empty);
  // One empty field already gives a zero byte here, where HashFields needs two.
  EXPECT_EQ(HashTerminatedFields({""}), zero);
  EXPECT_EQ(HashTerminatedFields({"a", "b"}),
            "8fb20ef63ced4145fc2e983ffe597d1dcff39154c3bf21f0fa9dde6a0c50fdc9");
  EXPECT_NE(HashTerminatedFields({"a", "b"}), HashFields({"a", "b"}));
}

TEST(HashConcat, DigestAndItsTextAreTheHash) {
  for (const auto& pieces : std::vector<std::vector<std::string>>{
           {""}, {"abc"}, {"a", "|", "b"}, {std::string(200, 'x'), "", "y"}}) {
    std::string joined;
    for (const auto& p : pieces) joined += p;
    unsigned char digest[32];
    std::vector<std::string_view> views(pieces.begin(), pieces.end());
    // A braced list has its length fixed in the source, so each piece count needs its own call. A
    // new case must have one or three pieces, or digest is read unset.
    if (views.size() == 1) {
      HashConcatDigest({views[0]}, digest);
    } else if (views.size() == 3) {
      HashConcatDigest({views[0], views[1], views[2]}, digest);
    }
    char text[64];
    HexDigest(digest, text);
    // The text has no terminating zero, hence the explicit length. Hashing the joined string as
    // one piece shows that piece boundaries leave no trace.
    EXPECT_EQ(std::string(text, 64), HashConcat({joined})) << joined;
  }
  // SHA-256 of "abc".
  unsigned char digest[32];
  HashConcatDigest({"a", "bc"}, digest);
  EXPECT_EQ(digest[0], 0xba);
  EXPECT_EQ(digest[31], 0xad);
}

TEST(BoolToString, JAndN) {
  EXPECT_EQ(BoolToString(true), "J");
  EXPECT_EQ(BoolToString(false), "N");
}

TEST(ParseSCBDate, EightDigitDatesOnly) {
  using namespace std::chrono;
  auto leap = ParseSCBDate("20240229");
  ASSERT_TRUE(leap.ok());
  ASSERT_TRUE(leap->has_value());
  EXPECT_EQ(**leap, common::TimePoint(sys_days{year{2024} / 2 / 29}));
  EXPECT_EQ(common::FormatRfc3339Utc(**leap), "2024-02-29T00:00:00Z");

  // Eight characters that give no accepted date are an error quoting the input: 2023 has no 29
  // February, April no 31st. 11111111 and 99991231 are refused too, although the calendar has
  // those days.
  for (const char* bad :
       {"20230229", "20241301", "20240000", "2024o101", "20240431", "11111111", "99991231"}) {
    auto r = ParseSCBDate(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_NE(r.error().Message().find(bad), std::string::npos) << r.error().Message();
  }
  // Any other length, here 0, 10, 7 and 9, is no error but an empty optional.
  for (const char* none : {"", "2024-02-29", "2024022", "202402291"}) {
    auto r = ParseSCBDate(none);
    ASSERT_TRUE(r.ok()) << none;
    EXPECT_FALSE(r->has_value()) << none;
  }
}

}  // namespace
}  // namespace dv::importer
