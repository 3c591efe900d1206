/*
 * Drives a FileSink subclass with a real client against a local HTTP server. Client::Do passes the
 * response through Accept and then the body through Received, while the bytes collect in a
 * temporary file that becomes out.bin on Commit. A failed transfer returns an error, which Explain
 * words according to the step that failed. The first half follows one good download up to the
 * commit, and the table then checks four failures and that nothing stays on disk after them.
 */
#include "common/http/file_sink.h"

#include <gtest/gtest.h>

#include "support/http_server.h"
#include "support/tcp.h"
#include "support/temp_dir.h"

namespace dv::common::http {
namespace {

using testsupport::HttpServer;
using testsupport::ListTree;
using testsupport::TempDir;

// Accepts 200 only and stops after `limit` bytes.
class LimitedSink : public FileSink {
 public:
  LimitedSink(const TempDir& dir, std::size_t limit)
      : FileSink(dir.Str(), "out.bin"), limit_(limit) {}
  std::string seen;

 protected:
  Status Accept(const Response& resp) override {
    if (resp.status != 200) return Errorf("refused status {}", resp.status);
    return {};
  }
  Status Received(std::string_view chunk) override {
    seen.append(chunk);
    // The chunk is added before the check, so a body of exactly the limit passes. With a limit of
    // 5, the ten-byte body of /ok goes over however it is split.
    if (seen.size() > limit_) return MakeError("too much");
    return {};
  }

 private:
  std::size_t limit_;
};

Request Get(const std::string& url) {
  Request r;
  r.url = url;
  return r;
}

TEST(FileSink, WholeBodiesAppearOnCommitAndFailuresAreWordedByStep) {
  HttpServer srv;
  srv.Server().Get("/ok", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("0123456789", "application/octet-stream");
  });
  srv.Server().Get("/gone",
                   [](const httplib::Request&, httplib::Response& res) { res.status = 410; });
  srv.Server().Get("/cut", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(100, "application/octet-stream",
                             [](std::size_t off, std::size_t, httplib::DataSink& sink) {
                               // Ten bytes go out at offset 0, then the call at offset 10 returns
                               // false, so the connection ends with 10 of the 100 promised bytes.
                               if (off >= 10) return false;
                               return sink.write("0123456789", 10);
                             });
  });
  srv.Start();
  Client c;
  TempDir dir;

  LimitedSink ok(dir, 100);
  ASSERT_TRUE(c.Do(Context(), Get(srv.Url("/ok")), ok).ok());
  ASSERT_TRUE(ok.File().has_value());
  EXPECT_EQ(ok.File()->Written(), 10);
  EXPECT_EQ(ListTree(dir.Path()).size(), 1u);  // only the hidden temporary file so far
  ASSERT_TRUE(ok.File()->Commit().ok());
  EXPECT_EQ(ListTree(dir.Path()), std::vector<std::string>{"out.bin"});
  EXPECT_EQ(ok.seen, "0123456789");

  struct Case {
    std::string url;
    std::size_t limit;
    std::string want_prefix;
  };
  // The last row fails before there is any response, so its message starts with the "fetching"
  // text given to Explain instead of a text from the sink.
  const Case cases[] = {
      {srv.Url("/gone"), 100, "refused status 410"},
      {srv.Url("/ok"), 5, "too much"},
      {srv.Url("/cut"), 1000, "writing file: GET \"" + srv.Url("/cut") + "\": "},
      {"http://127.0.0.1:" + std::to_string(testsupport::ClosedPort()) + "/x", 100,
       "fetching: GET \"http://127.0.0.1:"},
  };
  for (const auto& cs : cases) {
    TempDir d;
    LimitedSink sink(d, cs.limit);
    auto r = c.Do(Context(), Get(cs.url), sink);
    ASSERT_FALSE(r.ok()) << cs.url;
    const Error e = sink.Explain(std::move(r).error(), "fetching");
    EXPECT_EQ(e.Message().rfind(cs.want_prefix, 0), 0u) << e.Message();
    // Dropping the uncommitted file must remove the temporary one while the sink itself is still
    // alive.
    sink.File().reset();
    EXPECT_TRUE(ListTree(d.Path()).empty()) << cs.url;
  }
}

}  // namespace
}  // namespace dv::common::http
