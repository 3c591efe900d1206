// Feeds arbitrary bytes to the decoders of the enterprise-register API's answers (counts,
// companies, workplaces), then trims, hashes and lists the industry codes of what decoded, as
// a sync does; and to the readers of the waits that a peer asks for in its headers. Any crash,
// sanitizer report or hang is a finding; so is a trimmed field that still has white space at
// an end, or a peer's wait beyond the cap.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/http/retry_after.h"
#include "common/text.h"
#include "scbapi/decode.h"
#include "scbapi/fields.h"

namespace scbapi = dv::scbapi;
namespace http = dv::common::http;

template <typename R>
void Exercise(std::string_view text) {
  std::vector<R> records;
  if (!scbapi::DecodeJSON(text, records).ok()) return;
  for (R& r : records) {
    r.TrimStrings();
    (void)r.ContentHash();
    (void)r.SNIKoder();
    for (const auto& f : scbapi::FieldsOf<R>()) {
      if (dv::common::TrimSpace(r.*f.member).size() != (r.*f.member).size()) __builtin_trap();
    }
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::int64_t count = 0;
  (void)scbapi::DecodeJSON(text, count);
  Exercise<scbapi::ForetagResponse>(text);
  Exercise<scbapi::ArbetstalleResponse>(text);
  (void)scbapi::ParseDate(text);
  const auto wait = http::ParseRetryAfter(text, std::chrono::system_clock::now());
  if (wait && (*wait < dv::common::Duration::zero() || *wait > http::kMaxPeerWait)) {
    __builtin_trap();
  }
  (void)http::ParseRetryAfterSeconds(text);
  return 0;
}
