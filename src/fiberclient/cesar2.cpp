// The CESAR2 calls: nodes, areas and connectivity points, optionally of one organisation.
#include "fiberclient/client.h"
#include "fiberclient/decode.h"

namespace dv::fiberclient {

namespace {

using Query = std::vector<std::pair<std::string, std::string>>;

// A parameter without a value is left out, not sent empty. With org_id "x", page 2 and page_size 0
// the query holds org_id=x and page=2; with no organisation and no options it is empty, and Get
// then adds no "?".
Query CESAR2Query(std::string_view org_id, const std::optional<CESAR2Opts>& opts) {
  Query q;
  if (!org_id.empty()) q.emplace_back("org_id", std::string(org_id));
  if (opts && opts->page > 0) q.emplace_back("page", std::to_string(opts->page));
  if (opts && opts->page_size > 0) q.emplace_back("page_size", std::to_string(opts->page_size));
  return q;
}

// A failure of Get is returned unchanged and nothing is decoded. Path and item must belong
// together: the decoders ignore keys they do not know, so a mismatched decoder could yield blank
// records instead of an error.
template <typename T>
Result<std::vector<T>> List(const Client& c, const Context& ctx, std::string_view path,
                            const Query& q, void (*item)(const decode::Json&, T&)) {
  DV_ASSIGN(const std::string body, c.Get(ctx, path, q));
  return decode::Envelope<T>(body, item);
}

}  // namespace

Result<std::vector<Node>> Client::ListNodes(const Context& ctx, std::string_view org_id,
                                            std::optional<CESAR2Opts> opts) const {
  return List<Node>(*this, ctx, "/api/v1/cesar2/nodes", CESAR2Query(org_id, opts),
                    &decode::DecodeNode);
}

Result<std::vector<Area>> Client::ListAreas(const Context& ctx, std::string_view org_id,
                                            std::optional<CESAR2Opts> opts) const {
  return List<Area>(*this, ctx, "/api/v1/cesar2/areas", CESAR2Query(org_id, opts),
                    &decode::DecodeArea);
}

Result<std::vector<ConnectionPoint>> Client::ListConnectivity(
    const Context& ctx, std::string_view org_id, std::optional<CESAR2Opts> opts) const {
  // The nearest_node of each point is read by DecodeNode too, so a change to that decoder reaches
  // this call as well as ListNodes.
  return List<ConnectionPoint>(*this, ctx, "/api/v1/cesar2/connectivity",
                               CESAR2Query(org_id, opts), &decode::DecodeConnectionPoint);
}

}  // namespace dv::fiberclient
