/*
 * Checks how STAC answers are decoded from JSON into items and collections, and what the items'
 * accessors derive from the decoded fields. The decoder is lenient about members that are absent,
 * null or unknown, but strict about types: one wrong member fails the whole body with the path to
 * it. The accessors are mostly tested through decoded pages, except for the name taken from a
 * title.
 */
#include "lantmateriet/stac/types.h"

#include <gtest/gtest.h>

namespace dv::lantmateriet::stac {
namespace {

// The name is what follows the first separator word, less one trailing " kommun". "A f\xC3\xB6r B
// f\xC3\xB6r C" therefore gives everything after the first separator, and a doubled " kommun"
// loses only one. A title without the exact separator comes back unchanged, its " kommun"
// included.
TEST(StacItem, KommunNamnFromTitle) {
  struct Case {
    std::string title;
    std::string want;
  };
  const Case cases[] = {
      {"Byggnader f\xC3\xB6r Ale kommun", "Ale"},
      {"Byggnader f\xC3\xB6r Ale", "Ale"},
      {"Ale kommun", "Ale kommun"},
      {"Byggnader f\xC3\xB6r  kommun", ""},
      {"Adresser f\xC3\xB6r Upplands V\xC3\xA4sby kommun", "Upplands V\xC3\xA4sby"},
      {"Ortnamn f\xC3\xB6r Malung-S\xC3\xA4len kommun kommun", "Malung-S\xC3\xA4len kommun"},
      {"A f\xC3\xB6r B f\xC3\xB6r C", "B f\xC3\xB6r C"},
      {"", ""},
      {"Byggnader for Ale kommun", "Byggnader for Ale kommun"},
  };
  for (const auto& c : cases) {
    Item it;
    it.properties.title = c.title;
    EXPECT_EQ(it.KommunNamn(), c.want) << c.title;
  }
}

TEST(StacDecode, ItemPageWithEveryMember) {
  // Members the types have no use for, such as "unknown", are mixed in to show that they don't
  // disturb the rest.
  const std::string body = R"({
    "type": "FeatureCollection",
    "features": [{
      "type": "Feature", "id": "1440",
      "geometry": {"type": "Polygon", "coordinates": [[[1, 2], [3, 4]]]},
      "bbox": [11.9, 57.8, 12.2, 58.1],
      "properties": {"title": "Byggnader f\u00f6r Ale kommun", "lanskod": "14",
                     "updated": "2024-03-01T10:20:30+01:00", "proj:epsg": 3006,
                     "proj:bbox": [1, 2, 3, 4], "datetime": "2024-03-01T00:00:00Z",
                     "unknown": {"deep": [1, 2]}},
      "assets": {"data": {"href": "https://dl.example/ale.zip", "type": "application/zip",
                          "title": "Ale", "file:size": 123456789012, "roles": ["data"]}},
      "links": [{"rel": "self", "href": "https://x/1440"}]
    }],
    "links": [{"rel": "prev", "href": "https://x/p"}, {"rel": "next", "href": "https://x/n1"},
              {"rel": "next", "href": "https://x/n2"}],
    "context": {"returned": 1, "limit": 100, "matched": 290}
  })";
  auto page = DecodeItemCollection(body);
  ASSERT_TRUE(page.ok()) << page.error().Message();
  ASSERT_TRUE(page->features.has_value());
  ASSERT_EQ(page->features->size(), 1u);
  const Item& it = page->features->front();
  EXPECT_EQ(it.KommunKod(), "1440");
  EXPECT_EQ(it.KommunNamn(), "Ale");
  EXPECT_EQ(it.DownloadURL(), "https://dl.example/ale.zip");
  // The size is larger than 32 bits can hold, so a narrower field would show here.
  EXPECT_EQ(it.FileSize(), 123456789012);
  // The time keeps the offset it was written with and isn't turned into UTC.
  EXPECT_EQ(common::FormatRfc3339(it.UpdatedAt()), "2024-03-01T10:20:30+01:00");
  EXPECT_EQ(it.geometry.type, "Polygon");
  // Coordinates are kept as JSON text rather than parsed into points, written again without the
  // spaces of the source.
  EXPECT_EQ(it.geometry.coordinates, "[[[1,2],[3,4]]]");
  EXPECT_EQ(it.properties.proj_epsg, 3006);
  EXPECT_EQ(it.assets.data.roles, std::vector<std::string>{"data"});
  // Two links carry rel "next" and the first one counts; the "prev" link ahead of them is passed
  // over.
  EXPECT_EQ(page->NextHref(), "https://x/n1");
  EXPECT_EQ(page->context.matched, 290);
}

// Null is read like an absent member, and even an empty object is a valid item. A missing size
// becomes 0 and a missing time the zero time, which prints as a date in year 1.
TEST(StacDecode, AbsentAndNullMembersLeaveFieldsEmpty) {
  auto page = DecodeItemCollection(
      R"({"features": [{"id": "0114", "properties": {"title": null, "updated": null},
                         "assets": {"data": {"href": "h"}}}, {}], "links": null})");
  ASSERT_TRUE(page.ok()) << page.error().Message();
  ASSERT_EQ(page->features->size(), 2u);
  const Item& it = (*page->features)[0];
  EXPECT_EQ(it.FileSize(), 0);
  EXPECT_TRUE(it.UpdatedAt().IsZero());
  EXPECT_EQ(common::FormatRfc3339(it.UpdatedAt()).substr(0, 10), "0001-01-01");
  EXPECT_EQ(page->NextHref(), "");

  // Absent and null features both leave the optional without a value, while an empty array gives
  // it an empty list. The paginator depends on the difference: the first ends a walk, the second
  // doesn't.
  auto none = DecodeItemCollection(R"({"links": [{"rel": "next", "href": "x"}]})");
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->features.has_value());
  auto null = DecodeItemCollection(R"({"features": null})");
  ASSERT_TRUE(null.ok());
  EXPECT_FALSE(null->features.has_value());
  auto empty = DecodeItemCollection(R"({"features": []})");
  ASSERT_TRUE(empty.ok());
  ASSERT_TRUE(empty->features.has_value());
  EXPECT_TRUE(empty->features->empty());
}

TEST(StacDecode, MembersOfTheWrongTypeFailTheWholeBody) {
  struct Case {
    std::string body;
    std::string want;
  };
  // An integer must be written as one: 1e3 and -1.0 are whole in value but are still refused as
  // floating-point numbers. 18446744073709551615 is the largest unsigned 64-bit value and doesn't
  // fit a signed field. The time 2024-02-30 has the right form but names no real day, so the
  // calendar is checked too.
  const Case cases[] = {
      {R"({"features": [{"assets": {"data": {"file:size": 1.5}}}]})",
       "features[0].assets.data.file:size: expected an integer, got number 1.5"},
      {R"({"features": [{"assets": {"data": {"file:size": 1e3}}}]})",
       "features[0].assets.data.file:size: expected an integer, got number 1000.0"},
      {R"({"features": [{"assets": {"data": {"file:size": 18446744073709551615}}}]})",
       "features[0].assets.data.file:size: expected an integer, got number 18446744073709551615"},
      {R"({"features": [{"assets": {"data": {"file:size": "12"}}}]})",
       "features[0].assets.data.file:size: expected an integer, got string"},
      {R"({"features": [{"id": 1440}]})", "features[0].id: expected a string, got number 1440"},
      {R"({"features": {"id": "x"}})", "features: expected an array, got object"},
      {R"({"features": [{"properties": {"updated": "yesterday"}}]})",
       "features[0].properties.updated: \"yesterday\" is not an RFC 3339 date-time"},
      {R"({"features": [{"properties": {"updated": "2024-02-30T00:00:00Z"}}]})",
       "features[0].properties.updated: \"2024-02-30T00:00:00Z\" is not an RFC 3339 date-time"},
      {R"({"features": [{"bbox": [1, "2"]}]})",
       "features[0].bbox[1]: expected a number, got string"},
      {R"({"links": [{"rel": true}]})", "links[0].rel: expected a string, got boolean true"},
      {R"({"context": {"matched": -1.0}})",
       "context.matched: expected an integer, got number -1.0"},
      {R"([])", "response: expected an object, got array"},
  };
  for (const auto& c : cases) {
    auto page = DecodeItemCollection(c.body);
    ASSERT_FALSE(page.ok()) << c.body;
    EXPECT_EQ(page.error().Message(), c.want) << c.body;
  }
  // Text that isn't complete JSON fails in the parser, before any member is looked at, so only the
  // start of the message is compared.
  auto broken = DecodeItemCollection("{\"features\": [");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().Message().rfind("parse error", 0), 0u) << broken.error().Message();
}

TEST(StacDecode, Collections) {
  auto list = DecodeCollections(R"({"collections": [
      {"id": "byggnader", "title": "Byggnader", "description": "d", "license": "CC0",
       "extent": {"spatial": {"bbox": [[10.0, 55.0, 24.0, 69.0]]},
                  "temporal": {"interval": [["2020-01-01T00:00:00Z", null]]}}},
      {"id": "ortnamn", "title": "Ortnamn"}]})");
  ASSERT_TRUE(list.ok()) << list.error().Message();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].id, "byggnader");
  // Fourth number of the first box, which shows that the nesting of the list of boxes is kept.
  EXPECT_EQ((*list)[0].extent.spatial_bbox.at(0).at(3), 69.0);
  // A null end marks an open interval and is stored as empty text, so the pair keeps both places.
  EXPECT_EQ((*list)[0].extent.temporal_interval.at(0).at(1), "");
  EXPECT_EQ((*list)[1].title, "Ortnamn");

  // The bbox must be a list of boxes. In a flat list the first number stands where a box is
  // expected, and the path names index 0.
  auto bad = DecodeCollections(R"({"collections": [{"extent": {"spatial": {"bbox": [1]}}}]})");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(),
            "collections[0].extent.spatial.bbox[0]: expected an array, got number 1");
  // A body without collections gives an empty list and no error; unlike for features, the caller
  // can't tell absent from empty.
  auto empty = DecodeCollections("{}");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

}  // namespace
}  // namespace dv::lantmateriet::stac
