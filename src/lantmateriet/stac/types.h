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
  std::vector<std::vector<double>> spatial_bbox;            // "spatial"."bbox"
  std::vector<std::vector<std::string>> temporal_interval;  // "temporal"."interval"
};

struct Collection {
  std::string id;
  std::string title;
  std::string description;
  std::string license;
  CollectionExtent extent;
};

struct Link {
  std::string rel;
  std::string href;
  std::string type;
  std::string title;
};

struct ItemGeometry {
  std::string type;
  std::string coordinates;  // the raw JSON text, never interpreted
};

struct ItemProperties {
  std::string title;    // "Byggnader för Ale kommun": the source of the municipality name
  std::string lanskod;  // county code
  Timestamp updated;    // the zero time when absent
  std::int64_t proj_epsg = 0;
  std::vector<double> proj_bbox;
  std::string datetime;
};

// The "data" asset: the downloadable archive.
struct Asset {
  std::string href;
  std::string type;
  std::string title;
  std::int64_t file_size = 0;  // "file:size", bytes; 0 when absent
  std::vector<std::string> roles;
};

struct ItemAssets {
  Asset data;
};

// One municipality's dataset in a collection.
struct Item {
  std::string type;
  std::string id;  // the four-digit municipality code
  ItemGeometry geometry;
  std::vector<double> bbox;
  ItemProperties properties;
  ItemAssets assets;
  std::vector<Link> links;

  std::string KommunKod() const { return id; }
  // The name after " för " in the title, without a trailing " kommun"; the whole title when
  // it has no such separator.
  std::string KommunNamn() const;
  std::string DownloadURL() const { return assets.data.href; }
  std::int64_t FileSize() const { return assets.data.file_size; }
  Timestamp UpdatedAt() const { return properties.updated; }
};

struct PageContext {
  std::int64_t returned = 0;
  std::int64_t limit = 0;
  std::int64_t matched = 0;
};

// One page of a collection's items.
struct ItemCollection {
  std::string type;
  // nullopt when the page has no "features" member (or it is null): the walk ends there. An
  // empty list is an empty page and the walk goes on.
  std::optional<std::vector<Item>> features;
  std::vector<Link> links;
  PageContext context;

  // The "href" of the first link whose "rel" is exactly "next"; empty when there is none.
  std::string NextHref() const;
};

// Decoding of the catalogue's JSON. A member of the wrong JSON type fails the whole body; an
// absent or null member leaves its field empty. Integers are signed 64-bit without fraction
// or exponent; "updated" must be an RFC 3339 date-time.
Result<std::vector<Collection>> DecodeCollections(std::string_view body);
Result<ItemCollection> DecodeItemCollection(std::string_view body);

}  // namespace dv::lantmateriet::stac
