/*
 * Exercises a page fetch from connection to decoded text, against a scripted server and a fake
 * resolver on the local machine. get_with_retry yields either a response or an HttpError; the
 * error goes through map_request_error, while a response is judged apart by check_http_status and
 * then moved into read_body_text, which enforces the size cap and valid UTF-8. The fixture's get()
 * swaps the pause between attempts for a recorder, so tests can compare the exact waits without
 * sleeping. The last tables need no server and check the pure mapping functions alone.
 */
#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "services/http/page_request.hpp"
#include "support/fake_resolver.hpp"
#include "support/http_test_clients.hpp"
#include "support/loopback_sentinel.hpp"
#include "support/scripted_http_server.hpp"

namespace calyvane::http {
namespace {

using calyvane::testing::build_test_client;
using calyvane::testing::FakeResolver;
using calyvane::testing::for_tests;
using calyvane::testing::Script;
using calyvane::testing::ScriptedHttpServer;
using namespace std::chrono_literals;

// GoogleTest builds a new fixture for each test, so the server's routes, the resolver's names and
// the recorded waits start afresh every time.
class PageRequestTest : public ::testing::Test {
 protected:
  // Runs after the test body even when an ASSERT has left it early, so a violation is reported for
  // failing tests as well.
  void TearDown() override { EXPECT_TRUE(calyvane::testing::loopback_sentinel_violations().empty()); }

  // The limit bounds one attempt, not the whole series: ATimedOutAttemptIsRetried spends it on the
  // first attempt and still succeeds on the second. The resolver is shared with the fixture, which
  // is how a test can count the lookups.
  HttpClient client(std::chrono::milliseconds overall = 5s) {
    auto c = for_tests(scraping_client_config(), names);
    c.overall_timeout = overall;
    return build_test_client(c);
  }

  // The hook notes the requested wait and returns at once. The empty argument before it is a stop
  // token without a stop state, so these calls can't be cancelled.
  HttpResult<Response> get(const HttpClient& c, std::string url, std::uint32_t attempts) {
    return get_with_retry(c, url, attempts, {}, [this](std::chrono::milliseconds d, std::stop_token) { waits.push_back(d); });
  }

  ScriptedHttpServer server;
  std::shared_ptr<FakeResolver> names = std::make_shared<FakeResolver>();
  std::vector<std::chrono::milliseconds> waits;
};

TEST_F(PageRequestTest, RetriesRefusedConnectionsWithGrowingWaits) {
  ScriptedHttpServer closed;
  const std::uint16_t port = closed.port();
  // Starting and then stopping a server yields a port number where nothing listens any more, so
  // connecting is refused.
  closed.stop();
  names->add("down.test", {"127.0.0.1"});
  auto c = client();
  auto r = get(c, fmt::format("http://down.test:{}/", port), 3);
  ASSERT_FALSE(r.has_value());
  // The name is looked up afresh for each attempt, so three lookups stand for three attempts.
  EXPECT_EQ(names->lookups().size(), 3u);
  // Waits lie only between attempts: three attempts have two gaps, 250 ms and then double that,
  // with none after the last failure.
  EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{250ms, 500ms}));
  const SourceError e = map_request_error(r.error());
  EXPECT_EQ(e.kind, SourceError::Kind::Http);
  EXPECT_TRUE(e.text.starts_with("Connection failed: ")) << e.text;
}

TEST_F(PageRequestTest, AnyResponseEndsTheRetries) {
  server.route("/busy", Script::respond(503, "later"));
  auto c = client();
  auto r = get(c, server.url("/busy"), 3);
  // A 503 is still an answer, so it counts as success here and isn't repeated. Turning the status
  // into an error is left to check_http_status below.
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status(), 503);
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(waits.empty());
  auto checked = check_http_status(std::uint16_t(r->status()));
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().text, "HTTP 503: Service Unavailable");
}

TEST_F(PageRequestTest, AttemptCounts) {
  server.route("/reset", Script().reset());
  auto c = client();
  struct Case {
    std::uint32_t attempts;
    int connections;
    std::size_t waits;
  };
  // The server's connection count runs on across the cases, so each case is measured as the
  // difference from the count before it.
  int before = 0;
  // Zero attempts still makes one connection, the same as one attempt. Three attempts make three
  // connections with two waits between them.
  for (const Case k : {Case{0, 1, 0}, Case{1, 1, 0}, Case{3, 3, 2}}) {
    waits.clear();
    EXPECT_FALSE(get(c, server.url("/reset"), k.attempts).has_value());
    EXPECT_EQ(server.connections() - before, k.connections) << k.attempts;
    EXPECT_EQ(waits.size(), k.waits) << k.attempts;
    before = server.connections();
  }
}

TEST_F(PageRequestTest, ATimedOutAttemptIsRetried) {
  // The first request gets no answer and runs into the 300 ms limit; the second is answered. One
  // failure means one wait of 250 ms.
  server.route_sequence("/flaky", {Script().silence(), Script::respond(200, "second")});
  auto c = client(300ms);
  auto r = get(c, server.url("/flaky"), 3);
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>{250ms});
  auto text = read_body_text(std::move(*r));
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "second");
}

TEST_F(PageRequestTest, RealWaitsAddUp) {
  server.route("/reset", Script().reset());
  auto c = client();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(get_with_retry(c, server.url("/reset"), 3).has_value());
  // No recorder is passed here, so the pauses really happen: 250 ms + 500 ms = 750 ms at the
  // least.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 750ms);
}

TEST_F(PageRequestTest, AStopEndsTheWait) {
  server.route("/reset", Script().reset());
  auto c = client();
  std::stop_source stop;
  // The stop comes after about 50 ms, while the first wait alone would take 250 ms. The thread is
  // declared after the stop source, so it is joined before the source is destroyed.
  std::jthread stopper([&] {
    std::this_thread::sleep_for(50ms);
    stop.request_stop();
  });
  auto r = get_with_retry(c, server.url("/reset"), 50, stop.get_token());
  ASSERT_FALSE(r.has_value());
  EXPECT_LT(server.connections(), 50);
}

TEST(MapRequestErrorTest, Table) {
  using K = HttpError::Kind;
  struct Case {
    HttpError error;
    SourceError::Kind kind;
    const char* text;
  };
  // Timeouts lose their text and are told by kind alone. Connect errors gain the prefix
  // "Connection failed: ", and the other kinds keep their text as it is.
  const Case cases[] = {
      {{K::Timeout, "Connection timed out after 8000 milliseconds", {}}, SourceError::Kind::Timeout, ""},
      {{K::Timeout, "Operation timed out", {}}, SourceError::Kind::Timeout, ""},
      {{K::Connect, "SSRF guard: 'x.test' resolves only to non-public addresses", {}}, SourceError::Kind::Http,
       "Connection failed: SSRF guard: 'x.test' resolves only to non-public addresses"},
      {{K::Redirect, "Too many redirects", "Too many redirects"}, SourceError::Kind::Http, "Too many redirects"},
      {{K::Other, "Recv failure: Connection reset by peer", {}}, SourceError::Kind::Http,
       "Recv failure: Connection reset by peer"},
  };
  for (const auto& c : cases) {
    const SourceError e = map_request_error(c.error);
    EXPECT_EQ(e.kind, c.kind) << c.error.text;
    EXPECT_EQ(e.text, c.text) << c.error.text;
  }
}

TEST(CheckHttpStatusTest, Table) {
  struct Case {
    std::uint16_t status;
    const char* error;  // nullptr: passes
  };
  // Only 200 to 299 pass, so 199 and 300 sit just outside each edge. A code without a registered
  // phrase, such as 599 or 0, reads "Unknown".
  const Case cases[] = {
      {200, nullptr}, {204, nullptr}, {299, nullptr},
      {199, "HTTP 199: Unknown"}, {100, "HTTP 100: Continue"}, {300, "HTTP 300: Multiple Choices"},
      {302, "HTTP 302: Found"}, {404, "HTTP 404: Not Found"}, {429, "HTTP 429: Too Many Requests"},
      {503, "HTTP 503: Service Unavailable"}, {599, "HTTP 599: Unknown"}, {0, "HTTP 0: Unknown"},
      // the phrases as registered now, not their older wordings
      {425, "HTTP 425: Too Early"}, {413, "HTTP 413: Content Too Large"},
      {422, "HTTP 422: Unprocessable Content"}, {103, "HTTP 103: Early Hints"},
  };
  // 203 passes the status check and so never shows its phrase in an error; it has to be asked for
  // directly.
  EXPECT_EQ(canonical_reason(203), "Non-Authoritative Information");
  for (const auto& c : cases) {
    auto r = check_http_status(c.status);
    if (!c.error) {
      EXPECT_TRUE(r.has_value()) << c.status;
    } else {
      ASSERT_FALSE(r.has_value()) << c.status;
      EXPECT_EQ(r.error().kind, SourceError::Kind::Http);
      EXPECT_EQ(r.error().text, c.error);
      EXPECT_EQ(source_error_message(r.error()), std::string("Network error: ") + c.error);
    }
  }
}

TEST_F(PageRequestTest, BodyCapHoldsAtTheBoundaryAfterDecoding) {
  // The cap counts decoded bytes. A run of one letter compresses to far less than the cap, so the
  // "over" rows for gzip and br can only fail if counting happens after decoding.
  const std::uint64_t cap = MAX_TEXT_BODY_BYTES;
  const std::string exact(cap, 'a');
  const std::string over(cap + 1, 'a');
  // Without a Content-Length the body ends when the connection closes. The excess is then found
  // while reading, not from a stated length, which would give the other message tested below.
  const std::string unframed = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
  struct Case {
    const char* path;
    Script script;
    const char* error;  // nullptr: the whole body is read
  };
  // The table keeps bare pointers into this string, so it must outlive the cases.
  const std::string exceeds = "response body exceeds cap of 33554432 bytes";
  const Case cases[] = {
      {"/plain-exact", Script::respond(200, exact), nullptr},
      {"/plain-over", Script::raw(unframed + over).close(), exceeds.c_str()},
      {"/gzip-exact", Script::respond(200, testing::gzip_compress(exact), {{"Content-Encoding", "gzip"}}), nullptr},
      {"/gzip-over", Script::respond(200, testing::gzip_compress(over), {{"Content-Encoding", "gzip"}}), exceeds.c_str()},
      {"/br-exact", Script::respond(200, testing::brotli_compress(exact), {{"Content-Encoding", "br"}}), nullptr},
      {"/br-over", Script::respond(200, testing::brotli_compress(over), {{"Content-Encoding", "br"}}), exceeds.c_str()},
  };
  auto c = client(120s);  // a bound: six 32 MiB bodies on a loaded machine under the sanitizers
  for (const auto& k : cases) {
    server.route(k.path, k.script);
    auto r = get(c, server.url(k.path), 1);
    ASSERT_TRUE(r.has_value()) << k.path;
    auto text = read_body_text(std::move(*r));
    if (!k.error) {
      ASSERT_TRUE(text.has_value()) << k.path << ": " << text.error().text;
      EXPECT_EQ(text->size(), cap) << k.path;
    } else {
      ASSERT_FALSE(text.has_value()) << k.path;
      EXPECT_EQ(text.error().kind, SourceError::Kind::Http);
      EXPECT_EQ(text.error().text, k.error) << k.path;
    }
  }
}

TEST_F(PageRequestTest, AStatedLengthAboveTheCapIsRefusedUnread) {
  // The body never comes: reading any of it would wait for the time limit.
  server.route("/huge", Script::raw("HTTP/1.1 200 OK\r\nContent-Length: 33554433\r\n\r\n").silence());
  auto c = client(20s);
  // The response is handed over once the headers are in, before the body, so the refusal is left
  // to read_body_text. The stated length is one byte above the cap.
  auto r = get(c, server.url("/huge"), 1);
  ASSERT_TRUE(r.has_value());
  const auto start = std::chrono::steady_clock::now();
  auto text = read_body_text(std::move(*r));
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().text, "response body too large: 33554433 bytes (cap 33554432)");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST_F(PageRequestTest, BodyMustBeUtf8) {
  server.route("/ff", Script::respond(200, "\xFF"));
  // The reported offset is where the broken sequence begins: "caf" takes bytes 0 to 2, the
  // accented letter 3 and 4, the space 5, and the cut-off sequence starts at 6.
  server.route("/late", Script::respond(200, "caf\xC3\xA9 \xE2\x82"));
  server.route("/ok", Script::respond(200, "caf\xC3\xA9 \xF0\x9F\x8E\xA8"));
  // Ten bytes are promised and three sent before the close. The result must be an error, not the
  // shortened text "abc".
  server.route("/short", Script::raw("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc").close());
  auto c = client();
  auto read = [&](const char* path) { return read_body_text(std::move(get(c, server.url(path), 1).value())); };
  auto ff = read("/ff");
  ASSERT_FALSE(ff.has_value());
  EXPECT_EQ(ff.error().kind, SourceError::Kind::Http);
  EXPECT_EQ(ff.error().text, "invalid UTF-8 sequence at byte 0");
  auto late = read("/late");
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().text, "invalid UTF-8 sequence at byte 6");
  EXPECT_EQ(read("/ok").value(), "caf\xC3\xA9 \xF0\x9F\x8E\xA8");
  auto cut = read("/short");
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().kind, SourceError::Kind::Http);
}

TEST(Utf8Test, FirstInvalidSequence) {
  struct Case {
    std::string bytes;
    std::optional<std::size_t> at;
  };
  // The valid rows include the last code point before the surrogates, U+D7FF, and the highest of
  // all, U+10FFFF; the rows just past them are invalid. In "a\x80" the stray continuation byte
  // itself is reported, at offset 1.
  const Case cases[] = {
      {"", std::nullopt}, {"plain", std::nullopt}, {"\xC3\xA9", std::nullopt},
      {"\xED\x9F\xBF", std::nullopt}, {"\xF4\x8F\xBF\xBF", std::nullopt},
      {"a\x80", 1}, {"\xC0\xAF", 0} /* overlong */, {"\xE0\x80\xAF", 0}, {"\xED\xA0\x80", 0} /* surrogate */,
      {"\xF4\x90\x80\x80", 0} /* above U+10FFFF */, {"ab\xE2\x82", 2} /* cut short */, {"\xF5", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(first_invalid_utf8(c.bytes), c.at) << c.bytes;
}

}  // namespace
}  // namespace calyvane::http
