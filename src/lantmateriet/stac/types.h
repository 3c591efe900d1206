// The land survey's STAC catalogue as the program reads it: collections, item pages and the
// items (one per municipality dataset) with their download asset. Members the program does
// not use are still type-checked when present, so a page that does not fit the format fails
// as a whole rather than half-read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/timestamp.h"

namespace dv::lantmateriet::stac {

using common::Timestamp;

struct CollectionExtent {
  std::vector<std::vector<double>> SpatialBBox;            // "spatial"."bbox"
  std::vector<std::vector<std::string>> TemporalInterval;  // "temporal"."interval"
};

struct Collection {
  std::string ID;
  std::string Title;
  std::string Description;
  std::string License;
  CollectionExtent Extent;
};

struct Link {
  std::string Rel;
  std::string Href;
  std::string Type;
  std::string Title;
};

struct ItemGeometry {
  std::string Type;
  std::string Coordinates;  // the raw JSON text, never interpreted
};

struct ItemProperties {
  std::string Title;    // "Byggnader för Ale kommun": the source of the municipality name
  std::string Lanskod;  // county code
  Timestamp Updated;    // the zero time when absent
  std::int64_t ProjEPSG = 0;
  std::vector<double> ProjBBox;
  std::string Datetime;
};

// The "data" asset: the downloadable archive.
struct Asset {
  std::string Href;
  std::string Type;
  std::string Title;
  std::int64_t FileSize = 0;  // "file:size", bytes; 0 when absent
  std::vector<std::string> Roles;
};

struct ItemAssets {
  Asset Data;
};

// One municipality's dataset in a collection.
struct Item {
  std::string Type;
  std::string ID;  // the four-digit municipality code
  ItemGeometry Geometry;
  std::vector<double> BBox;
  ItemProperties Properties;
  ItemAssets Assets;
  std::vector<Link> Links;

  std::string KommunKod() const { return ID; }
  // The name after " för " in the title, without a trailing " kommun"; the whole title when
  // it has no such separator.
  std::string KommunNamn() const;
  std::string DownloadURL() const { return Assets.Data.Href; }
  std::int64_t FileSize() const { return Assets.Data.FileSize; }
  Timestamp UpdatedAt() const { return Properties.Updated; }
};

struct PageContext {
  std::int64_t Returned = 0;
  std::int64_t Limit = 0;
  std::int64_t Matched = 0;
};

// One page of a collection's items.
struct ItemCollection {
  std::string Type;
  // nullopt when the page has no "features" member (or it is null): the walk ends there. An
  // empty list is an empty page and the walk goes on.
  std::optional<std::vector<Item>> Features;
  std::vector<Link> Links;
  PageContext Context;

  // The "href" of the first link whose "rel" is exactly "next"; empty when there is none.
  std::string NextHref() const;
};

// Decoding of the catalogue's JSON. A member of the wrong JSON type fails the whole body; an
// absent or null member leaves its field empty. Integers are signed 64-bit without fraction
// or exponent; "updated" must be an RFC 3339 date-time.
Result<std::vector<Collection>> DecodeCollections(std::string_view body);
Result<ItemCollection> DecodeItemCollection(std::string_view body);

}  // namespace dv::lantmateriet::stac
