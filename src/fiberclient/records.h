// The records the fibre-data middleware serves: CESAR2 nodes, areas and connectivity points,
// and the network operator's fibre-market (FMO) areas. Free-form JSON members (a record's
// "properties", an FMO area's "geometry") are kept as their JSON text, so that this header
// pulls in no JSON library.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dv::fiberclient {

// The service's own words for area kinds and connection states.
using AreaType = std::string;
using ConnectivityStatus = std::string;

struct Address {
  std::string street;
  std::string number;
  std::string entrance;
  std::string postal_code;
  std::string city;
  std::string county;
  std::string country;
  double latitude = 0;  // WGS 84
  double longitude = 0;
};

struct NodeServices {
  bool dark_fiber = false;
  bool ethernet = false;
  bool wdm = false;
  bool site_access = false;
  bool power = false;
  bool redundancy = false;
  bool pipe_and_duct = false;
  bool pole = false;
};

struct NodeRef {
  std::int32_t dp_otype = 0;
  std::int64_t dp_oid = 0;
  std::string name;
};

struct Node {
  std::string id;
  std::string backend;
  std::string provider;
  std::string type;
  std::string name;
  std::optional<Address> address;
  double northing = 0;
  double easting = 0;
  ConnectivityStatus connection_state;
  std::optional<NodeServices> services;
  std::string property_designation;
  std::string property_type;
  std::string closest_parent_node;
  std::vector<NodeRef> nearest_a_nodes;
  // The JSON text of the "properties" object; empty when the answer had none (absent or null).
  std::string properties;
};

struct Area {
  std::string id;
  std::string backend;
  std::string provider;
  AreaType type;
  std::string name;
  std::string pricing_zone;
  std::string monthly_zone;
  std::vector<NodeRef> linked_meetme_nodes;
  std::vector<NodeRef> linked_area_nodes;
  std::string properties;  // as Node::properties
};

struct ConnectionPoint {
  ConnectivityStatus status;
  std::optional<Node> nearest_node;
  double distance_m = 0;
  std::string supplier_id;
  std::string supplier_name;
};

struct FMOArea {
  std::string id;
  std::string area_code;
  std::string name;
  std::string phase;
  std::string phase_change_date;  // a date as the service writes it
  std::string access_point_station;
  std::string access_point_kc;
  std::vector<std::string> available_products;
  std::string price_category;
  // The JSON text of the GeoJSON geometry (WGS 84); empty when absent or null.
  std::string geometry;
  std::string properties;  // as Node::properties
};

// Paging of a call: 0 or less leaves the parameter out.
struct PageOpts {
  int page = 0;
  int page_size = 0;
};
using CESAR2Opts = PageOpts;
using FMOOpts = PageOpts;

// The "meta" member of an answer.
struct Meta {
  std::int64_t total = 0;
  std::int64_t page = 0;
  std::int64_t page_size = 0;
  std::int64_t total_pages = 0;
  std::string backend;
};

// One entry of an answer's "errors" list.
struct ServiceError {
  std::string code;
  std::string message;
  std::string field;
  std::string backend;
};

}  // namespace dv::fiberclient
