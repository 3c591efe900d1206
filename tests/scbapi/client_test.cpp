/*
 * Exercises the HTTP client end to end against a local register that speaks mutual TLS and either
 * answers from its own companies or plays back scripted replies. The fixture starts the register
 * first, because a client's configuration is built from the running server; tests then adjust that
 * configuration, make the client and issue a count through one shared helper. Assertions combine
 * the returned value or exact error text with the number of calls the register saw, which is how
 * retried and unretried failures are told apart. Later tests add a directory for saving response
 * bodies and for replaying them without a network. Scripted replies and recorded calls live in the
 * register, so loops clear the calls between cases.
 */
#include "scbapi/client.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "common/http/user_agent.h"
#include "common/settings/store.h"
#include "config/defaults.h"
#include "scb_client.h"
#include "scbapi/responses.h"
#include "support/tcp.h"
#include "support/temp_dir.h"

namespace dv::scbapi {
namespace {

using namespace std::chrono_literals;
using testing::LineLog;
using testing::MustClient;
using testing::TestConfig;
using testsupport::ScbRegister;
using testsupport::ScriptedReply;
namespace fs = std::filesystem;

// Owned copy of the count path, so that expected URLs and paths can be built with plain string
// concatenation.
const std::string kCount = std::string(kRaknaForetagPath);

// Gives each test its own register and log, so scripted replies and call counts start empty. Tests
// that change the timeout, retry or logging settings do so before MustClient is called.
class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Three numbers that begin with 16556 also match the prefix "16" that Count asks for, so an
    // unscripted answer is 3.
    reg_.AddCompanies("16556", 3);
    reg_.Start();
  }
  std::string Url(std::string_view path = kRaknaForetagPath) const {
    return reg_.BaseURL() + std::string(path);
  }
  // Sends the same count query for prefix "16" in each test. DV_TRY hands a failure back to the
  // caller, so n is returned only after PostJSON succeeded; its start value of -1 cannot be
  // mistaken for a real count.
  Result<std::int64_t> Count(Client& c, const Context& ctx = Context()) {
    std::int64_t n = -1;
    DV_TRY(c.PostJSON(ctx, kRaknaForetagPath, NewPrefixQuery("16"), n));
    return n;
  }

  // Script queues a reply for one call, and once the queue is used up the register answers from
  // its data. Always repeats one reply for as long as it is asked.
  ScbRegister reg_;
  // Lines() gives the raw output with time stamp and newline; Texts() gives the same messages
  // without them, which allows exact comparison.
  LineLog log_;
};

TEST_F(ClientTest, PostsTheQueryOverMutualTLS) {
  Client c = MustClient(TestConfig(reg_));
  auto n = Count(c);
  ASSERT_TRUE(n.ok()) << n.error().Message();
  EXPECT_EQ(*n, 3);

  auto reqs = reg_.Server().Requests();
  // Checked with ASSERT because the lines below index reqs[0], which would be out of bounds on an
  // empty list.
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].path, std::string(ScbRegister::kBasePath) + kCount);
  EXPECT_EQ(reqs[0].Header("User-Agent"), common::http::kUserAgent);
  EXPECT_EQ(reqs[0].Header("Accept"), "application/json");
  EXPECT_EQ(reqs[0].Header("Content-Type"), "application/json");
  // The bytes C3 B6 are "ö" in UTF-8. The hex escape ends there because the following "r" is not a
  // hex digit. The comparison is byte for byte, so the order of the JSON keys and the row limit of
  // 2000 are part of what is pinned.
  EXPECT_EQ(reg_.Calls().at(0).body,
            "{\"F\xC3\xB6retagsstatus\":\"1\",\"Registreringsstatus\":\"1\",\"variabler\":[{"
            "\"Variabel\":\"OrgNr (12 siffror)\",\"Varde1\":\"16\",\"Operator\":\"BorjarPa\"}],"
            "\"AntalRad\":2000}");
  // Not verbose: nothing written.
  EXPECT_TRUE(log_.Lines().empty());
}

TEST_F(ClientTest, DefaultsOfTheConfiguration) {
  ClientConfig cfg;  // no files, nothing set
  Client c = MustClient(cfg);
  EXPECT_EQ(c.BaseURL(), kDefaultBaseURL);
  EXPECT_FALSE(c.Verbose());
  // The configuration's built-in default names the same API.
  common::settings::Global().Reset();
  config::SetDefaults();
  EXPECT_EQ(common::settings::Global().GetString("scb.api_url"), kDefaultBaseURL);
}

// Bad certificate, key or CA files must surface as an error from NewClient, before a request is
// attempted. The cases cover a mismatched pair, unreadable contents, a missing file and one half
// of the pair given alone.
TEST_F(ClientTest, TLSMaterialIsCheckedWhenTheClientIsMade) {
  const auto& pki = reg_.Pki();
  struct Case {
    std::string cert, key, ca;
    std::string want;  // the message, or its beginning when it ends in "*"
  };
  // A path that is expected not to exist, used both as certificate and as CA file. The full path
  // reappears in the expected message.
  const std::string missing = (fs::temp_directory_path() / "dv-no-such-file.pem").string();
  const Case cases[] = {
      {pki.client_cert, pki.mismatched_key, "",
       "building TLS config: loading client certificate: private key does not match public key"},
      {pki.not_pem, pki.client_key, "",
       "building TLS config: loading client certificate: no PEM certificate in " + pki.not_pem +
           ": *"},
      {pki.client_cert, pki.not_pem, "",
       "building TLS config: loading client certificate: no usable PEM private key in " +
           pki.not_pem + ": *"},
      {missing, pki.client_key, "",
       "building TLS config: loading client certificate: open " + missing +
           ": no such file or directory"},
      {pki.client_cert, "", "",
       "building TLS config: client certificate given without its private key"},
      {"", pki.client_key, "",
       "building TLS config: client private key given without its certificate"},
      {"", "", missing,
       "building TLS config: reading CA file: open " + missing + ": no such file or directory"},
      {"", "", pki.not_pem, "building TLS config: failed to parse CA certificate"},
  };
  for (const auto& cs : cases) {
    ClientConfig cfg;
    cfg.cert_file = cs.cert;
    cfg.key_file = cs.key;
    cfg.ca_file = cs.ca;
    auto c = NewClient(cfg);
    // The expected message is printed to identify the failing case, since the loop has no other
    // label.
    ASSERT_FALSE(c.ok()) << cs.want;
    if (cs.want.ends_with("*")) {
      // Drops the trailing "*" and compares the beginning only, so the detail after the file name
      // may vary.
      EXPECT_TRUE(c.error().Message().starts_with(cs.want.substr(0, cs.want.size() - 1)))
          << c.error().Message();
    } else {
      EXPECT_EQ(c.error().Message(), cs.want);
    }
  }
  // A complete, matching set builds.
  ClientConfig ok;
  // Shows that the failures above come from the files and not from the way the configuration is
  // filled in.
  ok.cert_file = pki.client_cert;
  ok.key_file = pki.client_key;
  ok.ca_file = pki.ca_cert;
  EXPECT_TRUE(NewClient(ok).ok());
}

// A certificate that does not verify will not verify on a second try either, so the client stops
// after one attempt and marks the error kNonRetryable.
TEST_F(ClientTest, ServerOutsideTheCAFileFailsVerificationWithoutRetry) {
  ClientConfig cfg = TestConfig(reg_);
  // Another CA than the one that vouches for the register's certificate. The client's own
  // certificate and key stay valid, so it is the check of the server that fails.
  cfg.ca_file = reg_.Pki().other_ca_cert;
  Client c = MustClient(cfg);
  auto n = Count(c);
  ASSERT_FALSE(n.ok());
  // The URL occurs twice: once from the give-up text and once from the error of the attempt
  // itself. What follows the prefix is the TLS error, which is not compared.
  const std::string prefix = "executing request: POST " + Url() +
                             " giving up after 1 attempt(s): POST \"" + Url() + "\": ";
  EXPECT_TRUE(n.error().Message().starts_with(prefix)) << n.error().Message();
  EXPECT_TRUE(n.error().Is(ErrorKind::kNonRetryable));
  // The handshake fails before a request is sent, so the register has nothing to count.
  EXPECT_EQ(reg_.CallCount(), 0u);
}

// Here the server is the one that refuses. To the client this looks like a broken connection,
// which is treated as passing: the first attempt and three retries make 4.
TEST_F(ClientTest, ServerRefusingAClientWithoutCertificateIsRetriedThenGivenUp) {
  ClientConfig cfg = TestConfig(reg_);
  // Both paths are cleared together, because a certificate without its key, or the reverse, is
  // already rejected by NewClient.
  cfg.cert_file.clear();
  cfg.key_file.clear();
  Client c = MustClient(cfg);
  auto n = Count(c);
  ASSERT_FALSE(n.ok());
  EXPECT_TRUE(n.error().Message().starts_with("executing request: POST " + Url() +
                                              " giving up after 4 attempt(s): "))
      << n.error().Message();
  // Four attempts, yet no call reached the register's handler, because the refusal happens at the
  // TLS layer.
  EXPECT_EQ(reg_.CallCount(), 0u);
}

// For these statuses the answer is final after one call. 401 and 403 become kAuth with a fixed
// text that replaces the body; the others become kAPI and carry the body as detail. 501 is among
// them, so not every 5xx status is retried, and 400 is final here because its body lacks the text
// that marks a passing fault.
TEST_F(ClientTest, ErrorStatusesThatAreNotRetried) {
  struct Case {
    int status;
    std::string body;
    ErrorKind kind;
    std::string detail;
  };
  const Case cases[] = {
      {401, "nope", ErrorKind::kAuth, "authentication failed - check certificate configuration"},
      {403, "nope", ErrorKind::kAuth, "access denied - insufficient permissions"},
      {400, "Felaktig fråga", ErrorKind::kAPI, "Felaktig fråga"},
      {404, "", ErrorKind::kAPI, ""},
      {422, "{\"fel\":1}", ErrorKind::kAPI, "{\"fel\":1}"},
      {501, "not implemented", ErrorKind::kAPI, "not implemented"},
  };
  Client c = MustClient(TestConfig(reg_));
  for (const auto& cs : cases) {
    // One client and one register serve all cases; without clearing, the count of 1 below would
    // hold for the first case only.
    reg_.ClearCalls();
    reg_.Script("RaknaForetag", {cs.status, cs.body});
    auto n = Count(c);
    ASSERT_FALSE(n.ok()) << cs.status;
    const std::string what = cs.kind == ErrorKind::kAuth ? "SCB API auth error" : "SCB API error";
    // With an empty body, as for 404, the message still ends in ": ".
    EXPECT_EQ(n.error().Message(),
              fmt::format("{} (HTTP {}) POST {}: {}", what, cs.status, Url(), cs.detail));
    EXPECT_TRUE(n.error().Is(cs.kind)) << cs.status;
    EXPECT_EQ(n.error().Status(), cs.status);
    EXPECT_EQ(reg_.CallCount(), 1u) << cs.status;
  }
}

TEST_F(ClientTest, ErrorBodyIsCutAndItsControlCharactersEscaped) {
  // The opening sequence is 10 bytes: ESC, "[31m", "red", CR and LF. With 5000 "x" after it the
  // body is 5010 bytes, well over the limit.
  const std::string body = "\x1b[31mred\r\n" + std::string(5000, 'x');
  reg_.Script("RaknaForetag", {404, body});
  Client c = MustClient(TestConfig(reg_));
  auto n = Count(c);
  ASSERT_FALSE(n.ok());
  const std::string head = fmt::format("SCB API error (HTTP 404) POST {}: ", Url());
  ASSERT_TRUE(n.error().Message().starts_with(head));
  const std::string shown = n.error().Message().substr(head.size());
  // The cut is at 4096 bytes of the raw body, before escaping: 10 bytes of prefix leave 4096 - 10
  // = 4086 "x". Escaping then lengthens the prefix to 15 characters, so the text shown is 4101
  // long. Escaping first and cutting afterwards would leave fewer "x" and break the comparison.
  EXPECT_EQ(shown, "\\x1b[31mred\\r\\n" + std::string(4096 - 10, 'x'));
}

// Three failures followed by a success must look like a success to the caller. The cases mix 429,
// several 5xx statuses and a 400 whose body contains "oväntat fel", which is retried although a
// plain 400 is not.
TEST_F(ClientTest, PassingFailuresAreRetriedWithBackoff) {
  ClientConfig cfg = TestConfig(reg_);
  cfg.retry.min_wait = 10ms;  // waits of 20, 40 and 80 ms
  cfg.retry.max_wait = 1s;
  Client c = MustClient(cfg);
  struct Case {
    std::vector<ScriptedReply> before;  // then the register answers
  };
  const Case cases[] = {
      {{{503}, {503}, {503}}},
      {{{429}, {500}, {502}}},
      {{{400, "Ett oväntat fel inträffade"}, {504}, {400, "oväntat fel"}}},
  };
  for (const auto& cs : cases) {
    reg_.ClearCalls();
    // Queued in order, so the three failures are used up by the first three attempts and the
    // fourth gets the register's real answer.
    for (const auto& r : cs.before) reg_.Script("RaknaForetag", r);
    const auto t = std::chrono::steady_clock::now();
    auto n = Count(c);
    ASSERT_TRUE(n.ok()) << n.error().Message();
    EXPECT_EQ(*n, 3);
    EXPECT_EQ(reg_.CallCount(), 4u);
    // 20 + 40 + 80 = 140 ms is the least the three waits can add up to. Only a lower bound is
    // checked, since a busy machine may take longer.
    EXPECT_GE(std::chrono::steady_clock::now() - t, 140ms);
  }
}

// Retry-After replaces the computed wait for 503 and 429 but is ignored for 500. It is read both
// as a number of seconds and as an HTTP date.
TEST_F(ClientTest, RetryAfterOfA503IsHonoured) {
  ClientConfig cfg = TestConfig(reg_);
  Client c = MustClient(cfg);
  reg_.Script("RaknaForetag", {503, "", {{"Retry-After", "1"}}});
  const auto t = std::chrono::steady_clock::now();
  auto n = Count(c);
  ASSERT_TRUE(n.ok()) << n.error().Message();
  EXPECT_GE(std::chrono::steady_clock::now() - t, 1s);
  EXPECT_EQ(reg_.CallCount(), 2u);

  // A date already past waits nothing; a Retry-After on a 500 is not the server's to set.
  reg_.ClearCalls();
  reg_.Script("RaknaForetag", {429, "", {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}});
  reg_.Script("RaknaForetag", {500, "", {{"Retry-After", "3600"}}});
  const auto t2 = std::chrono::steady_clock::now();
  ASSERT_TRUE(Count(c).ok());
  // If the 3600 seconds of the 500 were obeyed the test would hang for an hour. The bound also
  // relies on the test configuration's own backoff being short.
  EXPECT_LT(std::chrono::steady_clock::now() - t2, 500ms);
  EXPECT_EQ(reg_.CallCount(), 3u);
}

// When all attempts fail, the message depends on the last answer: 500 and 503 append the status as
// cause, while 429 and the retried 400 append nothing. Status() still reports the real code in
// each case.
TEST_F(ClientTest, PersistentFailuresEndWithTheGiveUpMessage) {
  Client c = MustClient(TestConfig(reg_));
  struct Case {
    ScriptedReply reply;
    std::string cause;  // after "giving up after 4 attempt(s)"
  };
  const Case cases[] = {
      {{429}, ""},
      {{400, "Ett oväntat fel inträffade"}, ""},
      {{500}, ": unexpected HTTP status 500 Internal Server Error"},
      {{503, "", {{"Retry-After", "0"}}}, ": unexpected HTTP status 503 Service Unavailable"},
  };
  for (const auto& cs : cases) {
    reg_.ClearCalls();
    reg_.Always("RaknaForetag", cs.reply);
    auto n = Count(c);
    ASSERT_FALSE(n.ok());
    EXPECT_EQ(n.error().Message(),
              "executing request: POST " + Url() + " giving up after 4 attempt(s)" + cs.cause);
    EXPECT_EQ(n.error().Status(), cs.reply.status);
    // The retried 400 ends as kUnavailable, not as the kAPI that an unretried 400 gets; 429 alone
    // maps to kRateLimit.
    EXPECT_TRUE(
        n.error().Is(cs.reply.status == 429 ? ErrorKind::kRateLimit : ErrorKind::kUnavailable));
    EXPECT_EQ(reg_.CallCount(), 4u);
  }
}

TEST_F(ClientTest, MalformedAnswersFailTheDecoding) {
  Client c = MustClient(TestConfig(reg_));
  // The first three bodies are valid JSON of the wrong type: an object, a string holding digits
  // and a fraction. The last two are a cut-off array and an empty body. None may be converted to a
  // count or leave the caller with a default value.
  for (std::string body : {"{\"not\": \"a count\"}", "\"12\"", "12.5", "[1,", ""}) {
    reg_.Script("RaknaForetag", {200, body});
    auto n = Count(c);
    ASSERT_FALSE(n.ok()) << body;
    EXPECT_TRUE(n.error().Message().starts_with("parsing JSON response: ")) << n.error().Message();
  }
}

// Once a 200 has arrived, a failure while reading its body is reported and not retried, unlike a
// timeout before the answer begins.
TEST_F(ClientTest, BodyThatCannotBeReadInTimeIsNotRetried) {
  ClientConfig cfg = TestConfig(reg_);
  cfg.timeout = 300ms;
  cfg.verbose = true;
  Client c = MustClient(cfg);
  // The answer begins at once (0ms), and the last value stretches the delivery of the 200 bytes
  // beyond the 300 ms limit, so time runs out in the middle of the body.
  reg_.Script("RaknaForetag", {200, std::string(200, '1'), {}, 0ms, 100ms});
  auto n = Count(c);
  ASSERT_FALSE(n.ok());
  EXPECT_TRUE(n.error().Message().starts_with("reading response body: ")) << n.error().Message();
  EXPECT_EQ(reg_.CallCount(), 1u);
  const auto texts = log_.Texts();
  ASSERT_FALSE(texts.empty());
  // The log line still shows status 200, which tells this case from a request that got no answer.
  EXPECT_TRUE(
      texts.back().starts_with("[SCB API] POST " + Url() + " -> 200 but body read FAILED in "))
      << texts.back();
}

// The timeout applies to one attempt, not to the call as a whole: each reply is held back 400 ms,
// each attempt gives up after 150 ms, and four such attempts are made before the error is
// returned.
TEST_F(ClientTest, AnswerThatNeverComesIsRetriedAfterTheAttemptLimit) {
  ClientConfig cfg = TestConfig(reg_);
  cfg.timeout = 150ms;
  Client c = MustClient(cfg);
  reg_.Always("RaknaForetag", {200, "1", {}, 400ms});
  auto n = Count(c);
  ASSERT_FALSE(n.ok());
  EXPECT_TRUE(n.error().Message().starts_with("executing request: POST " + Url() +
                                              " giving up after 4 attempt(s): "))
      << n.error().Message();
  EXPECT_TRUE(n.error().Is(ErrorKind::kDeadlineExceeded));
}

TEST_F(ClientTest, OversizedAnswerFails) {
  ClientConfig cfg = TestConfig(reg_);
  cfg.max_response_bytes = 100;
  Client c = MustClient(cfg);
  // 150 bytes against a limit of 100. The size error comes before decoding, so no JSON error is
  // seen, and the call is not repeated.
  reg_.Script("RaknaForetag", {200, std::string(150, '1')});
  auto n = Count(c);
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.error().Message(), "reading response body: response body exceeds 100 bytes");
  EXPECT_EQ(reg_.CallCount(), 1u);
}

// A wait between attempts must react to cancellation. The message has no attempt count here,
// because no attempt was under way when the context ended.
TEST_F(ClientTest, CancellationDuringTheBackoffEndsAtOnce) {
  ClientConfig cfg = TestConfig(reg_);
  // The wait is made far longer than the time limit checked at the end, so finishing early proves
  // that it was interrupted.
  cfg.retry.min_wait = 2s;
  cfg.retry.max_wait = 16s;
  Client c = MustClient(cfg);
  reg_.Always("RaknaForetag", {503});
  auto [ctx, cancel] = Context().WithCancel();
  // Cancels from another thread while Count blocks this one. The thread holds its own copy of the
  // cancel function.
  std::thread t([c = cancel] {
    std::this_thread::sleep_for(200ms);
    c();
  });
  const auto start = std::chrono::steady_clock::now();
  auto n = Count(c, ctx);
  // Joined before the first ASSERT: a failing ASSERT returns from the test, and destroying a
  // thread that is still joinable ends the whole process.
  t.join();
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.error().Message(), "executing request: context canceled");
  EXPECT_TRUE(n.error().Is(ErrorKind::kCanceled));
  // Cancellation comes at 200 ms, so 1500 ms leaves slack for a slow machine and is still below
  // the minimum wait of 2 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
}

// Counterpart of the test above: the context ends while an attempt waits for its answer. The
// give-up text is then present with 1 attempt, and the error is kCanceled rather than something to
// retry.
TEST_F(ClientTest, CancellationDuringAnAttemptGivesUpWithTheContextsError) {
  Client c = MustClient(TestConfig(reg_));
  // Held back 1000 ms, so the cancellation at 200 ms lands inside the first attempt.
  reg_.Always("RaknaForetag", {200, "1", {}, 1000ms});
  auto [ctx, cancel] = Context().WithCancel();
  std::thread t([c = cancel] {
    std::this_thread::sleep_for(200ms);
    c();
  });
  auto n = Count(c, ctx);
  t.join();
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.error().Message(),
            "executing request: POST " + Url() + " giving up after 1 attempt(s): context canceled");
  EXPECT_TRUE(n.error().Is(ErrorKind::kCanceled));
}

TEST_F(ClientTest, ResponseHeadersSlowTheNextRequest) {
  ClientConfig cfg = TestConfig(reg_);
  cfg.rate_limit = 100ms;
  Client c = MustClient(cfg);
  // A remaining quota of 0 makes the client space out the request that follows, although this
  // answer itself is a success.
  reg_.Script("RaknaForetag", {200, "7", {{"X-RateLimit-Remaining", "0"}}});
  ASSERT_TRUE(Count(c).ok());
  const auto t = std::chrono::steady_clock::now();
  ASSERT_TRUE(Count(c).ok());
  // Three intervals after the first answer.
  EXPECT_GE(std::chrono::steady_clock::now() - t, 280ms);
}

TEST_F(ClientTest, ProxyOfTheEnvironmentIsNotUsed) {
  // Nothing listens on this port, so a client that picked up one of the variables would fail to
  // connect.
  const std::string proxy = "http://127.0.0.1:" + std::to_string(testsupport::ClosedPort());
  ::setenv("https_proxy", proxy.c_str(), 1);
  ::setenv("HTTPS_PROXY", proxy.c_str(), 1);
  ::setenv("ALL_PROXY", proxy.c_str(), 1);
  // Made while the variables are set, and the request is sent before they are removed, so neither
  // construction nor sending may consult them.
  Client c = MustClient(TestConfig(reg_));
  auto n = Count(c);
  ::unsetenv("https_proxy");
  ::unsetenv("HTTPS_PROXY");
  ::unsetenv("ALL_PROXY");
  // Checked after the variables are unset, so that a failure here cannot leave them behind for
  // later tests.
  ASSERT_TRUE(n.ok()) << n.error().Message();
}

TEST_F(ClientTest, BaseURLIsJoinedAsItIs) {
  ClientConfig cfg = TestConfig(reg_);
  // The path already starts with "/", so this gives a double slash. The client sends it unchanged,
  // and the register answers 404 for the unknown path.
  cfg.base_url = reg_.BaseURL() + "/";
  Client c = MustClient(cfg);
  auto n = Count(c);
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.error().Status(), 404);
  // Taken from the server's raw request list, which holds the path exactly as it was sent.
  EXPECT_EQ(reg_.Server().Requests().at(0).path,
            std::string(ScbRegister::kBasePath) + "/" + kCount);
}

TEST_F(ClientTest, VerboseLinesTellEachRequestAndTheRetries) {
  ClientConfig cfg = TestConfig(reg_);
  cfg.verbose = true;
  Client c = MustClient(cfg);
  ASSERT_TRUE(Count(c).ok());
  // The form of a raw line: a bracketed time with milliseconds, the client's tag, the message and
  // a final newline.
  const std::regex stamp(R"(^\[\d\d:\d\d:\d\d\.\d{3}\] \[SCB API\] .*\n$)");
  for (const auto& l : log_.Lines()) EXPECT_TRUE(std::regex_match(l, stamp)) << l;
  auto texts = log_.Texts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "[SCB API] POST " + Url() + " ...");
  // The register's answer "3" is the 1 byte. The duration may be printed in ms or s, so its form
  // is matched and not its value.
  EXPECT_TRUE(std::regex_match(
      texts[1], std::regex(R"(\[SCB API\] POST \S+ -> 200 \(1 bytes\) in [0-9.]+m?s)")))
      << texts[1];

  // A transport failure is logged by the retry log before the final line.
  log_.Clear();
  // Copies the configuration, so logging stays on and the certificates are unchanged; only the
  // address differs.
  ClientConfig refused = cfg;
  refused.base_url = "https://127.0.0.1:" + std::to_string(testsupport::ClosedPort()) + "/api";
  Client r = MustClient(refused);
  ASSERT_FALSE(Count(r).ok());
  texts = log_.Texts();
  ASSERT_EQ(texts.size(), 6u);
  // Six lines in total: index 0 announces the request, 1 to 4 report one failed attempt each, and
  // 5 gives the final failure.
  for (int i = 1; i <= 4; ++i) {
    EXPECT_TRUE(texts[i].starts_with("[SCB API] ERROR: request failed [error POST \"")) << texts[i];
    EXPECT_TRUE(texts[i].ends_with(" method POST url " + refused.base_url + kCount + "]"))
        << texts[i];
  }
  EXPECT_TRUE(texts[5].starts_with("[SCB API] POST " + refused.base_url + kCount + " FAILED in "))
      << texts[5];
}

// The name also serves as a directory name for saved responses. A trailing slash is ignored, and
// paths that leave no usable name, including "." and "..", become "unknown", so a path element
// cannot point at the save directory itself or its parent.
TEST(EndpointName, IsTheLastElementOfThePath) {
  const std::pair<std::string, std::string> cases[] = {
      {"/api/Je/RaknaForetag", "RaknaForetag"},
      {"/api/Ae/HamtaArbetsstallen", "HamtaArbetsstallen"},
      {"/api/Je/HamtaForetag/", "HamtaForetag"},
      {"", "unknown"},
      {"/api/.", "unknown"},
      {"/api/..", "unknown"},
      {"/", "unknown"},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(EndpointName(path), want) << path;
  // Padded to three digits, while larger numbers keep all theirs. From 1000 on, sorting by file
  // name no longer follows the number.
  EXPECT_EQ(BatchFileName(7), "batch_007.json");
  EXPECT_EQ(BatchFileName(1234), "batch_1234.json");
}

// Saving and replaying need no network for the replay half.
class SavedResponsesTest : public ClientTest {
 protected:
  testsupport::TempDir dir_;
  // Returns the bytes unchanged. A file that cannot be opened yields an empty string, not an
  // error.
  std::string Read(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  // Permission bits without the file type. lstat looks at the entry itself, so a symbolic link
  // would not be reported with its target's mode.
  unsigned Mode(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
  }
};

TEST_F(SavedResponsesTest, EverySuccessfulBodyIsSavedPerEndpointPrivately) {
  const fs::path root = dir_ / "debug";
  ClientConfig cfg = TestConfig(reg_);
  cfg.save_response_dir = root.string();
  // An earlier run's file of the same number is replaced: numbering starts at 1 per client.
  {
    Client earlier = MustClient(cfg);
    reg_.Script("RaknaForetag", {200, "old"});
    // "old" is not valid JSON, so the count fails. The body is written before decoding, which
    // keeps an answer that cannot be parsed available on disk.
    EXPECT_FALSE(Count(earlier).ok());  // saved all the same: it was a successful answer
    ASSERT_EQ(Read(root / "RaknaForetag" / "batch_001.json"), "old");
  }
  Client c = MustClient(cfg);
  ASSERT_TRUE(Count(c).ok());
  std::vector<ForetagResponse> records;
  ASSERT_TRUE(c.PostJSON(Context(), kHamtaForetagPath, NewPrefixQuery("16"), records).ok());
  // The blanks around 42 are accepted by the decoder and must survive in the file, which shows
  // that the body is stored as received and not re-encoded.
  reg_.Script("RaknaForetag", {200, " 42 "});
  ASSERT_TRUE(Count(c).ok());
  reg_.Script("RaknaForetag", {500});  // the retried answer is not saved; the final one is
  ASSERT_TRUE(Count(c).ok());

  // Numbers count per endpoint: RaknaForetag has 001 for the plain count, 002 for " 42 " and 003
  // for the answer after the 500, while HamtaForetag starts at 001 of its own.
  EXPECT_EQ(testsupport::ListTree(root),
            (std::vector<std::string>{"HamtaForetag", "HamtaForetag/batch_001.json", "RaknaForetag",
                                      "RaknaForetag/batch_001.json", "RaknaForetag/batch_002.json",
                                      "RaknaForetag/batch_003.json"}));
  EXPECT_EQ(Read(root / "RaknaForetag" / "batch_001.json"), "3");
  EXPECT_EQ(Read(root / "RaknaForetag" / "batch_002.json"), " 42 ");
  EXPECT_EQ(Read(root / "HamtaForetag" / "batch_001.json").front(), '[');
  // Directories are open to their owner only, and the files below are not readable by others.
  EXPECT_EQ(Mode(root), 0700u);
  EXPECT_EQ(Mode(root / "HamtaForetag"), 0700u);
  EXPECT_EQ(Mode(root / "HamtaForetag" / "batch_001.json"), 0600u);
  EXPECT_EQ(Mode(root / "RaknaForetag" / "batch_001.json"), 0600u);
  EXPECT_TRUE(log_.Lines().empty());  // not verbose: no "Saved" lines
}

// Saving is a side job: if it fails, the warning is logged even without verbose and the decoded
// result is returned as usual.
TEST_F(SavedResponsesTest, AFailedSaveWarnsAndTheCallerStillGetsTheBody) {
  const fs::path root = dir_ / "debug";
  fs::create_directories(root);
  fs::create_directories(dir_ / "elsewhere");
  // The endpoint's directory is a link to a place outside the save directory. It must be refused,
  // not followed.
  fs::create_directory_symlink(dir_ / "elsewhere", root / "RaknaForetag");
  fs::create_directories(root / "HamtaForetag" / "batch_001.json");  // a directory in the way
  ClientConfig cfg = TestConfig(reg_);
  cfg.save_response_dir = root.string();
  Client c = MustClient(cfg);

  auto n = Count(c);
  ASSERT_TRUE(n.ok()) << n.error().Message();
  EXPECT_EQ(*n, 3);
  std::vector<ForetagResponse> records;
  ASSERT_TRUE(c.PostJSON(Context(), kHamtaForetagPath, NewPrefixQuery("16"), records).ok());
  EXPECT_EQ(records.size(), 3u);

  const auto texts = log_.Texts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_TRUE(texts[0].starts_with("[SCB API] WARN: failed to create response dir " +
                                   (root / "RaknaForetag").string() + ": "))
      << texts[0];
  EXPECT_TRUE(texts[1].starts_with("[SCB API] WARN: failed to save response to " +
                                   (root / "HamtaForetag" / "batch_001.json").string() + ": "))
      << texts[1];
  // The target of the link stays empty, so nothing was written through it.
  EXPECT_TRUE(fs::is_empty(dir_ / "elsewhere"));
}

TEST_F(SavedResponsesTest, ReplayServesTheSavedBodiesInOrder) {
  const fs::path root = dir_ / "saved";
  // Numbering begins at 5, as in a set whose earlier files were removed: replay starts at the
  // lowest number present, not at 1.
  dir_.Write("saved/RaknaForetag/batch_005.json", "5");
  dir_.Write("saved/RaknaForetag/batch_006.json", "6");
  dir_.Write("saved/HamtaForetag/batch_001.json", "[{\"PeOrgNr\":\"165560000001\"}]");
  ClientConfig cfg;
  // Nothing listens there, so a replaying client that tried the network would fail. No certificate
  // is configured either.
  cfg.base_url = "https://127.0.0.1:" + std::to_string(testsupport::ClosedPort());
  cfg.replay_dir = root.string();
  cfg.save_response_dir = (dir_ / "not-written").string();
  cfg.verbose = true;
  Client c = MustClient(cfg);

  EXPECT_EQ(*Count(c), 5);
  std::vector<ForetagResponse> records;
  // The query asks for prefix 19 but the saved company begins with 16: replay goes by endpoint and
  // order and does not look at the query.
  ASSERT_TRUE(c.PostJSON(Context(), kHamtaForetagPath, NewPrefixQuery("19"), records).ok());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].pe_org_nr, "165560000001");
  // The fetch in between did not advance this endpoint's position, since each endpoint has its
  // own.
  EXPECT_EQ(*Count(c), 6);
  auto end = Count(c);
  ASSERT_FALSE(end.ok());
  // After 5 and 6 the next expected file is 007. Running out is an error, so a replay cannot pass
  // off missing data as an empty answer.
  EXPECT_EQ(end.error().Message(),
            "replay file not found: " + (root / "RaknaForetag" / "batch_007.json").string() +
                " (end of saved responses?)");
  std::int64_t n = 0;
  // An endpoint without a saved directory fails the same way, naming number 1 as the file it
  // looked for.
  auto none = c.PostJSON(Context(), kRaknaArbetsstallenPath, NewAllActiveWorkplacesQuery(), n);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Message(),
            "replay file not found: " + (root / "RaknaArbetsstallen" / "batch_001.json").string() +
                " (end of saved responses?)");

  // Replayed bodies are not saved again, and the directory is not even created.
  EXPECT_FALSE(fs::exists(dir_ / "not-written"));
  const auto texts = log_.Texts();
  ASSERT_GE(texts.size(), 1u);
  EXPECT_EQ(texts[0], "[SCB API] REPLAY RaknaForetag #5 from " +
                          (root / "RaknaForetag" / "batch_005.json").string() + " (1 bytes)");
}

}  // namespace
}  // namespace dv::scbapi
