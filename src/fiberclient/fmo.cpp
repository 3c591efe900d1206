// The fibre-market (FMO) areas of the network operator.
#include "fiberclient/client.h"
#include "fiberclient/decode.h"

namespace dv::fiberclient {

// Takes no organisation, unlike the CESAR2 calls. Without options, or with both values at 0, the
// query is empty and the address carries no "?"; a failure of Get is returned before any decoding.
Result<std::vector<FMOArea>> Client::ListFMOAreas(const Context& ctx,
                                                  std::optional<FMOOpts> opts) const {
  std::vector<std::pair<std::string, std::string>> q;
  if (opts && opts->page > 0) q.emplace_back("page", std::to_string(opts->page));
  if (opts && opts->page_size > 0) q.emplace_back("page_size", std::to_string(opts->page_size));
  DV_ASSIGN(const std::string body, Get(ctx, "/api/v1/fmo/areas", q));
  return decode::Envelope<FMOArea>(body, &decode::DecodeFMOArea);
}

}  // namespace dv::fiberclient
