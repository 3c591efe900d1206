/*
 * Two providers that httplib calls repeatedly with a growing offset while it sends the response.
 * That happens after the handler has returned, so each lambda shares ownership of the body.
 */
#include "support/http_bodies.h"

#include <algorithm>
#include <memory>

namespace dv::testsupport {

void SetChunkedBody(httplib::Response& res, std::string body, const std::string& type) {
  auto shared = std::make_shared<std::string>(std::move(body));
  res.set_chunked_content_provider(type, [shared](std::size_t offset, httplib::DataSink& sink) {
    // A body of 10000 bytes goes out as 4096, 4096 and 1808; the call at offset 10000 ends it. An
    // empty body ends at once.
    if (offset >= shared->size()) {
      sink.done();
      return true;
    }
    const std::size_t n = std::min<std::size_t>(4096, shared->size() - offset);
    return sink.write(shared->data() + offset, n);
  });
}

void SetCutShortBody(httplib::Response& res, std::string body, const std::string& type) {
  auto shared = std::make_shared<std::string>(std::move(body));
  res.set_content_provider(shared->size(), type.c_str(),
                           [shared](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                             // With 10 bytes announced, the call at offset 0 sends 5 and the call
                             // at offset 5 fails, which makes httplib give up the response.
                             if (offset >= shared->size() / 2) return false;
                             return sink.write(shared->data(), shared->size() / 2);
                           });
}

}  // namespace dv::testsupport
