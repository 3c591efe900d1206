// The fibre-data client against a loopback fake of the middleware.
#include "fiberclient/client.h"

#include <gtest/gtest.h>

#include "support/fiber_api.h"

namespace dv::fiberclient {
namespace {

using namespace std::chrono_literals;
using testsupport::FiberAnswer;
using testsupport::FiberAPI;

// Beyond the plain members this holds the awkward cases: an id above the 32-bit range, a nearest
// node without a name, a free-form properties object and a key the client does not know, which
// must be passed over without an error.
constexpr const char* kFullNode = R"({
  "id": "n-1", "backend": "cesar2", "provider": "Stadsnät", "type": "ODF", "name": "ODF-1",
  "address": {"street": "Storgatan", "number": "5", "entrance": "B", "postal_code": "11122",
              "city": "Stockholm", "county": "AB", "country": "SE",
              "latitude": 59.33, "longitude": 18.06},
  "northing": 6580000.5, "easting": 674000.25, "connection_state": "connected",
  "services": {"dark_fiber": true, "ethernet": false, "wdm": true, "site_access": false,
               "power": true, "redundancy": false, "pipe_and_duct": true, "pole": false},
  "property_designation": "SODERBY 1:18", "property_type": "villa",
  "closest_parent_node": "POP-7",
  "nearest_a_nodes": [{"dp_otype": 3, "dp_oid": 9000000000, "name": "A-1"}, {"dp_otype": 4,
                      "dp_oid": 12}],
  "properties": {"owner": "kommun", "ports": 48},
  "unknown_key": [1, 2, 3]
})";

TEST(FiberClient, DecodesEveryMemberOfANode) {
  FiberAPI api;
  // Items are filed under the path that follows /api/v1/, and must be in place before the client
  // asks for them.
  api.SetItems("cesar2/nodes", {kFullNode});
  const Client c = NewClient(api.BaseURL());
  auto nodes = c.ListNodes(Context(), "");
  ASSERT_TRUE(nodes.ok()) << nodes.error().Message();
  // Stops the test when the count is wrong, because the next line reads element 0 unchecked.
  ASSERT_EQ(nodes->size(), 1u);
  const Node& n = (*nodes)[0];
  EXPECT_EQ(n.id, "n-1");
  EXPECT_EQ(n.backend, "cesar2");
  EXPECT_EQ(n.provider, "Stadsnät");
  EXPECT_EQ(n.type, "ODF");
  EXPECT_EQ(n.name, "ODF-1");
  // Address and services are optional members, so their presence is asserted before they are
  // dereferenced.
  ASSERT_TRUE(n.address.has_value());
  EXPECT_EQ(n.address->street, "Storgatan");
  EXPECT_EQ(n.address->number, "5");
  EXPECT_EQ(n.address->entrance, "B");
  EXPECT_EQ(n.address->postal_code, "11122");
  EXPECT_EQ(n.address->city, "Stockholm");
  EXPECT_EQ(n.address->county, "AB");
  EXPECT_EQ(n.address->country, "SE");
  EXPECT_DOUBLE_EQ(n.address->latitude, 59.33);
  EXPECT_DOUBLE_EQ(n.address->longitude, 18.06);
  EXPECT_DOUBLE_EQ(n.northing, 6580000.5);
  EXPECT_DOUBLE_EQ(n.easting, 674000.25);
  EXPECT_EQ(n.connection_state, "connected");
  ASSERT_TRUE(n.services.has_value());
  EXPECT_TRUE(n.services->dark_fiber);
  EXPECT_FALSE(n.services->ethernet);
  EXPECT_TRUE(n.services->wdm);
  EXPECT_TRUE(n.services->power);
  EXPECT_TRUE(n.services->pipe_and_duct);
  EXPECT_FALSE(n.services->pole);
  EXPECT_EQ(n.property_designation, "SODERBY 1:18");
  EXPECT_EQ(n.property_type, "villa");
  EXPECT_EQ(n.closest_parent_node, "POP-7");
  ASSERT_EQ(n.nearest_a_nodes.size(), 2u);
  EXPECT_EQ(n.nearest_a_nodes[0].dp_otype, 3);
  // 9000000000 is above 2147483647, so this member needs 64 bits, whereas dp_otype beside it is
  // limited to 32.
  EXPECT_EQ(n.nearest_a_nodes[0].dp_oid, 9000000000);
  EXPECT_EQ(n.nearest_a_nodes[0].name, "A-1");
  // The second node has no name in the answer; an absent text decodes to an empty one and is no
  // error.
  EXPECT_EQ(n.nearest_a_nodes[1].name, "");
  // Free-form members are kept as JSON text, written out anew without the spaces of the answer.
  EXPECT_EQ(n.properties, R"({"owner":"kommun","ports":48})");
}

TEST(FiberClient, DecodesAreasConnectivityAndFMOAreas) {
  FiberAPI api;
  api.SetItems("cesar2/areas",
               {R"({"id": "a-1", "backend": "cesar2", "type": "villa", "name": "Area 1",
                    "pricing_zone": "Z1", "monthly_zone": "M2",
                    "linked_meetme_nodes": [{"dp_otype": 1, "dp_oid": 2}],
                    "linked_area_nodes": [], "properties": null})"});
  // The second point leaves out distance and nearest node, to set an absent object against a
  // present one.
  api.SetItems("cesar2/connectivity",
               {R"({"status": "available", "distance_meters": 42.5, "supplier_id": "s-1",
                    "supplier_name": "Stadsnät", "nearest_node": {"name": "ODF-1",
                    "property_designation": "SODERBY 1:18"}})",
                R"({"status": "none", "supplier_id": "s-2", "supplier_name": "Net"})"});
  api.SetItems("fmo/areas",
               {R"({"id": "f-1", "area_code": "FMO-1", "name": "Söder", "phase": "sales",
                    "phase_change_date": "2025-03-01", "access_point_station": "STN-1",
                    "access_point_kc": "KC-9", "available_products": ["twf", "bredband"],
                    "price_category": "B",
                    "geometry": {"type": "Point", "coordinates": [18.0, 59.0]},
                    "properties": {"k": "v"}})"});
  const Client c = NewClient(api.BaseURL());

  auto areas = c.ListAreas(Context(), "");
  ASSERT_TRUE(areas.ok()) << areas.error().Message();
  ASSERT_EQ(areas->size(), 1u);
  EXPECT_EQ((*areas)[0].name, "Area 1");
  EXPECT_EQ((*areas)[0].type, "villa");
  EXPECT_EQ((*areas)[0].pricing_zone, "Z1");
  EXPECT_EQ((*areas)[0].monthly_zone, "M2");
  EXPECT_EQ((*areas)[0].linked_meetme_nodes.size(), 1u);
  EXPECT_EQ((*areas)[0].properties, "");  // null is as good as absent

  auto points = c.ListConnectivity(Context(), "");
  ASSERT_TRUE(points.ok()) << points.error().Message();
  ASSERT_EQ(points->size(), 2u);
  EXPECT_EQ((*points)[0].status, "available");
  // The member is called distance_meters in the answer, so a renamed field must keep that key.
  EXPECT_DOUBLE_EQ((*points)[0].distance_m, 42.5);
  EXPECT_EQ((*points)[0].supplier_id, "s-1");
  EXPECT_EQ((*points)[0].supplier_name, "Stadsnät");
  ASSERT_TRUE((*points)[0].nearest_node.has_value());
  EXPECT_EQ((*points)[0].nearest_node->property_designation, "SODERBY 1:18");
  // An absent object stays an empty optional and does not become a node with empty members.
  EXPECT_FALSE((*points)[1].nearest_node.has_value());

  auto fmo = c.ListFMOAreas(Context());
  ASSERT_TRUE(fmo.ok()) << fmo.error().Message();
  ASSERT_EQ(fmo->size(), 1u);
  const FMOArea& f = (*fmo)[0];
  EXPECT_EQ(f.id, "f-1");
  EXPECT_EQ(f.area_code, "FMO-1");
  EXPECT_EQ(f.name, "Söder");
  EXPECT_EQ(f.phase, "sales");
  // The date is passed through as text and is not parsed.
  EXPECT_EQ(f.phase_change_date, "2025-03-01");
  EXPECT_EQ(f.access_point_station, "STN-1");
  EXPECT_EQ(f.access_point_kc, "KC-9");
  EXPECT_EQ(f.available_products, (std::vector<std::string>{"twf", "bredband"}));
  EXPECT_EQ(f.price_category, "B");
  // The text is not the bytes received: the answer has "type" first, but the keys come out sorted,
  // so "coordinates" leads. The numbers keep their decimals, 18.0 and not 18.
  EXPECT_EQ(f.geometry, R"({"coordinates":[18.0,59.0],"type":"Point"})");
  EXPECT_EQ(f.properties, R"({"k":"v"})");
}

TEST(FiberClient, KeysMatchExactlyFirstThenWithoutRegardToCase) {
  FiberAPI api;
  // The first item can match only when case is ignored. The second carries both spellings, the
  // folded one first, so taking the first match would give "folded".
  api.SetItems("cesar2/nodes", {R"({"NAME": "upper", "Provider": "P", "id": "x"})",
                                R"({"Name": "folded", "name": "exact"})"});
  auto nodes = NewClient(api.BaseURL()).ListNodes(Context(), "");
  ASSERT_TRUE(nodes.ok()) << nodes.error().Message();
  ASSERT_EQ(nodes->size(), 2u);
  EXPECT_EQ((*nodes)[0].name, "upper");
  EXPECT_EQ((*nodes)[0].provider, "P");
  EXPECT_EQ((*nodes)[1].name, "exact");
}

TEST(FiberClient, QueryParametersAndTheKeyHeader) {
  FiberAPI api;
  const std::string base = api.BaseURL();
  // Without a key no header; without paging no query at all.
  ASSERT_TRUE(NewClient(base).ListNodes(Context(), "").ok());
  // With a key every request carries it; parameters come sorted by name.
  const Client keyed = NewClient(base, {WithAPIKey("s3cret-key")});
  // The options are page and page size. The space in the org id goes out as "+", giving
  // org_id=org+7.
  ASSERT_TRUE(keyed.ListAreas(Context(), "org 7", CESAR2Opts{2, 10000}).ok());
  // Page 0 means "not given" and is left out, as is the empty org id, so only page_size=50
  // remains.
  ASSERT_TRUE(keyed.ListConnectivity(Context(), "", CESAR2Opts{0, 50}).ok());
  ASSERT_TRUE(keyed.ListFMOAreas(Context(), FMOOpts{3, 1000}).ok());
  // A base URL ending in "/" gives a double slash: the path is appended as it is.
  auto slash = NewClient(base + "/").ListNodes(Context(), "");
  // The fake lists the requests in the order sent, so the indexes 0 to 4 below follow the five
  // calls above.
  const auto reqs = api.AllRequests();
  ASSERT_EQ(reqs.size(), 5u);
  EXPECT_EQ(reqs[0].target, "/api/v1/cesar2/nodes");
  EXPECT_FALSE(reqs[0].headers.contains("X-API-Key"));
  EXPECT_EQ(reqs[0].Header("Accept"), "application/json");
  // The client sends no User-Agent, so a default added by an HTTP library would fail here.
  EXPECT_FALSE(reqs[0].headers.contains("User-Agent"));
  EXPECT_EQ(reqs[1].target, "/api/v1/cesar2/areas?org_id=org+7&page=2&page_size=10000");
  EXPECT_EQ(reqs[1].Header("X-API-Key"), "s3cret-key");
  EXPECT_EQ(reqs[2].target, "/api/v1/cesar2/connectivity?page_size=50");
  EXPECT_EQ(reqs[2].Header("X-API-Key"), "s3cret-key");
  EXPECT_EQ(reqs[3].target, "/api/v1/fmo/areas?page=3&page_size=1000");
  EXPECT_EQ(reqs[3].Header("X-API-Key"), "s3cret-key");
  // Only the target is checked for this call, not whether it succeeded.
  EXPECT_EQ(reqs[4].target, "//api/v1/cesar2/nodes");
}

TEST(FiberClient, FailureAnswersBecomeAPIErrors) {
  struct Case {
    int status;
    std::string body;
    std::string content_type;
    std::string want;
    std::string code;
  };
  // Only the first entry of the error list is used, so "second" must not appear. Where the body
  // holds no usable entry, whether HTML, an empty list or a value of the wrong type, the message
  // falls back to the bare status and the code stays empty; the body's own decoding problem is not
  // reported.
  const std::vector<Case> cases = {
      {404,
       R"({"errors": [{"code": "not_found", "message": "no such organisation", "field": "org_id"},
                      {"code": "second", "message": "ignored"}]})",
       "application/json", "fiber API 404: not_found \u2014 no such organisation", "not_found"},
      {502, "<html><body><h1>502 Bad Gateway</h1></body></html>", "text/html", "fiber API 502",
       ""},
      {500, R"({"errors": []})", "application/json", "fiber API 500", ""},
      {400, R"({"errors": "not a list"})", "application/json", "fiber API 400", ""},
      {302, "", "text/plain", "fiber API 302", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // A new fake for each case, so that the request count at the end of the loop covers this case
    // alone.
    FiberAPI api;
    api.SetPage("cesar2/nodes", 1, FiberAnswer{c.status, c.body, c.content_type});
    if (c.status == 302) {
      // A redirect can be followed only if it names a target, so the Location header is added
      // here, after the fake has filled in its answer. Without it the check for a single request
      // would prove nothing.
      api.Server().Server().set_post_routing_handler(
          [](const httplib::Request&, httplib::Response& res) {
            if (res.status == 302) res.set_header("Location", "http://127.0.0.1:9/elsewhere");
          });
    }
    auto r = NewClient(api.BaseURL(), {WithAPIKey("k")}).ListNodes(Context(), "");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Message(), c.want);
    EXPECT_TRUE(r.error().Is(ErrorKind::kAPI));
    // Status and code are also available apart from the text, so callers need not take the message
    // to pieces.
    EXPECT_EQ(r.error().Status(), c.status);
    EXPECT_EQ(r.error().Code(), c.code);
    // A redirect is not followed: the key goes nowhere else.
    EXPECT_EQ(api.AllRequests().size(), 1u);
  }
}

TEST(FiberClient, SuccessfulAnswersWithoutDataOrNotJSON) {
  struct Case {
    std::string body;
    std::string want_error;  // empty: an empty list
  };
  // An absent or null list counts as empty, and so does a body that is just null. A wrong type is
  // an error even in "meta" when the data is fine. Messages lead from the outside in: item index,
  // member, then nested member. 4294967296 is 2 to the power of 32; cut down to 32 bits it would
  // silently become 0.
  const std::vector<Case> cases = {
      {R"({"data": null})", ""},
      {R"({"meta": {"total": 0}})", ""},
      {R"({"data": []})", ""},
      {"null", ""},
      {"<html>maintenance</html>", "decode response: "},
      {"", "decode response: "},
      {R"([{"name": "x"}])", "decode response: expected a JSON object, got array"},
      {R"({"data": [], "meta": {"total": "many"}})",
       "decode response: \"meta\": \"total\": expected an integer, got string"},
      {R"({"data": {"name": "x"}})", "decode data: expected a list, got object"},
      {R"({"data": [{"name": 5}]})", "decode data: item 0: \"name\": expected a text, got number"},
      {R"({"data": [{"name": "a", "nearest_a_nodes": [{"dp_otype": 4294967296}]}]})",
       "decode data: item 0: \"nearest_a_nodes\": \"dp_otype\": 4294967296 is out of range for "
       "a 32-bit integer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    FiberAPI api;
    api.SetPage("cesar2/nodes", 1, FiberAnswer{200, c.body});
    auto r = NewClient(api.BaseURL()).ListNodes(Context(), "");
    if (c.want_error.empty()) {
      ASSERT_TRUE(r.ok()) << r.error().Message();
      EXPECT_TRUE(r->empty());
    } else {
      ASSERT_FALSE(r.ok());
      // Only the start is compared, since for a body that is not JSON the parser's own wording
      // follows the prefix.
      EXPECT_TRUE(r.error().Message().starts_with(c.want_error)) << r.error().Message();
      // The status was 200, so the failure is not of the API kind, which the test above ties to
      // refused requests.
      EXPECT_FALSE(r.error().Is(ErrorKind::kAPI));
    }
  }
}

TEST(FiberClient, AStalledServerRunsIntoTheTimeLimit) {
  // Making a client opens no connection, so the default limit can be read without a server.
  EXPECT_EQ(NewClient("http://127.0.0.1:1").Timeout(), 30s);
  FiberAPI api;
  // No answer at all within the limit.
  api.SetPage("cesar2/nodes", 1, FiberAnswer{200, R"({"data": []})", "application/json", 3000});
  const Client c = NewClient(api.BaseURL(), {WithTimeout(400ms)});
  const auto start = std::chrono::steady_clock::now();
  auto r = c.ListNodes(Context(), "", CESAR2Opts{1, 10});
  ASSERT_FALSE(r.ok());
  // The bound lies below the 3000 ms the server waits, so passing it shows that the client gave up
  // by itself. The gap above the 400 ms limit leaves room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
  // The message names method and path only; the page and page_size given with this call do not
  // appear in it.
  EXPECT_TRUE(r.error().Message().starts_with("request GET /api/v1/cesar2/nodes: "))
      << r.error().Message();
  EXPECT_TRUE(r.error().Is(ErrorKind::kDeadlineExceeded)) << r.error().Message();

  // The head arrives, the body stalls.
  FiberAnswer half{200, R"({"data": [{"name": "a"}, {"name": "b"}]})"};
  // The delay now applies to the body, so the request gets past the head and fails in the reading
  // step.
  half.body_stall_ms = 3000;
  api.SetPage("cesar2/areas", 1, half);
  auto body = c.ListAreas(Context(), "");
  ASSERT_FALSE(body.ok());
  EXPECT_TRUE(body.error().Message().starts_with("read response: ")) << body.error().Message();
  // The prefix tells which step stalled, but the kind is the same for both, so a caller can handle
  // them alike.
  EXPECT_TRUE(body.error().Is(ErrorKind::kDeadlineExceeded)) << body.error().Message();
}

TEST(FiberClient, AContextThatEndsStopsTheRequest) {
  FiberAPI api;
  api.SetPage("fmo/areas", 1, FiberAnswer{200, R"({"data": []})", "application/json", 3000});
  // The client keeps its 30 s limit and the server answers after 3 s, so only this context can end
  // the request with a deadline error.
  const Context ctx = Context().WithTimeout(300ms);
  auto r = NewClient(api.BaseURL()).ListFMOAreas(ctx);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Message().starts_with("request GET /api/v1/fmo/areas: "))
      << r.error().Message();
  EXPECT_TRUE(r.error().Is(ErrorKind::kDeadlineExceeded));
}

TEST(FiberClient, TheKeyTravelsOnlyOverHTTPSOrToLoopback) {
  // Refused before anything is sent, and the message does not show the key.
  for (const std::string base : {"http://fiber.example.com", "http://10.1.2.3:8080"}) {
    SCOPED_TRACE(base);
    auto r = NewClient(base, {WithAPIKey("s3cret-key")}).ListNodes(Context(), "");
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().Message().starts_with(
        "build request: refusing to send the fiber API key over plain HTTP to "))
        << r.error().Message();
    EXPECT_EQ(r.error().Message().find("s3cret"), std::string::npos);
    // Trying again with the same base URL would be refused again, hence the non-retryable kind.
    EXPECT_TRUE(r.error().Is(ErrorKind::kNonRetryable));
  }
  // Loopback names pass the check (the request itself then fails: nothing listens there).
  for (const std::string base : {"http://localhost:1", "http://127.0.0.2:1", "http://[::1]:1"}) {
    SCOPED_TRACE(base);
    auto r = NewClient(base, {WithAPIKey("k")}).ListNodes(Context(), "");
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().Message().starts_with("request GET /api/v1/cesar2/nodes: "))
        << r.error().Message();
  }
  // A bad base URL is a request that cannot be built.
  auto bad = NewClient("ftp://127.0.0.1").ListNodes(Context(), "");
  // No key is set here, so it is the ftp scheme that is rejected and not the sending of a key.
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().Message().starts_with("build request: ")) << bad.error().Message();
}

TEST(FiberClient, APIErrorText) {
  // Without entries the text is the status alone, with no trailing colon.
  EXPECT_EQ(APIError(503, {}).Message(), "fiber API 503");
  // The entry's third and fourth values, here an empty text and "cesar2", do not show in the
  // message; only code and message do.
  const Error e = APIError(429, {{"rate", "slow down", "", "cesar2"}});
  EXPECT_EQ(e.Message(), "fiber API 429: rate \u2014 slow down");
  EXPECT_EQ(e.Status(), 429);
  EXPECT_TRUE(e.Is(ErrorKind::kAPI));
}

}  // namespace
}  // namespace dv::fiberclient
