/*
 * Tests the HTTP client end to end against a scripted server on loopback, with host names answered
 * by a fake resolver. A test registers routes and names, builds a client from an adjusted
 * production configuration, sends requests, and then checks both the client's result and what the
 * server recorded. The server's request and connection counts matter as much as the results, since
 * many tests must show that something was not sent. Failures before the headers come from the send
 * call, later ones from reading the body.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "services/http/client.hpp"
#include "support/fake_resolver.hpp"
#include "support/http_test_clients.hpp"
#include "support/loopback_sentinel.hpp"
#include "support/scoped_env.hpp"
#include "support/scripted_http_server.hpp"
#include "support/socks4_listener.hpp"
#include "support/stalled_listener.hpp"

namespace calyvane::http {
namespace {

using calyvane::testing::build_test_client;
using calyvane::testing::FakeResolver;
using calyvane::testing::for_tests;
using calyvane::testing::loopback_sentinel_violations;
using calyvane::testing::Script;
using calyvane::testing::ScriptedHttpServer;
using namespace std::chrono_literals;

// Reads at most 1 MiB. A read error is recorded as a test failure and an empty string returned, so
// the caller's own comparison still runs.
std::string body_of(Response& r) {
  auto b = read_body(r, 1 << 20);
  EXPECT_TRUE(b.has_value()) << (b ? "" : b.error().text);
  return b.value_or("");
}

class HttpClientTest : public ::testing::Test {
 protected:
  // Runs after each test of the fixture, so a forbidden connection attempt fails the test even if
  // the client's result looked right.
  void TearDown() override { EXPECT_TRUE(loopback_sentinel_violations().empty()); }
  // Builds a URL that reaches the scripted server under a chosen host name. The name has to be
  // registered in the fake resolver first, unless the host is an IP literal.
  std::string at(std::string_view host, std::string_view path) const {
    return fmt::format("http://{}:{}{}", host, server.port(), path);
  }

  ScriptedHttpServer server;
  // Shared with the clients built from it, so a test can register names here and they are found
  // when a request looks them up.
  std::shared_ptr<FakeResolver> names = std::make_shared<FakeResolver>();
};

TEST_F(HttpClientTest, ScrapingAndMediaClientsSendTheirHeaders) {
  server.route("/", Script::respond(200, "ok"));
  auto scraping = build_test_client(for_tests(scraping_client_config(), names));
  auto media = build_test_client(for_tests(media_client_config(30), names));
  ASSERT_TRUE(scraping.get(server.url("/")).has_value());
  ASSERT_TRUE(media.get(server.url("/")).has_value());
  Request own_accept;
  own_accept.url = server.url("/");
  // The name is in lower case on purpose: it must still replace the client's default Accept, as
  // header names ignore case.
  own_accept.headers = {{"accept", "image/*"}};
  ASSERT_TRUE(media.send(own_accept).has_value());

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 3u);
  for (const auto& r : seen) {
    EXPECT_EQ(r.header("User-Agent"), std::string(user_agent));
    EXPECT_EQ(r.header("Accept-Language"), "en-US,en;q=0.9,ru;q=0.8");
    EXPECT_EQ(r.header("Accept-Encoding"), "gzip, deflate, br");
  }
  // The length is pinned too, so that an accidental edit of the long constant shows up even though
  // the loop above compares it with itself.
  EXPECT_EQ(user_agent.size(), 111u);
  EXPECT_EQ(seen[0].header("Accept"),
            "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,image/apng,*/*;q=0.8");
  EXPECT_EQ(seen[1].header("Accept"), "*/*");
  EXPECT_EQ(seen[2].header("Accept"), "image/*");

  // Nothing else, and in this order after the Host line (the media client's
  // "*/*" is the HTTP layer's own, sent ahead of the added ones).
  auto names_of = [](const auto& request) {
    std::vector<std::string> out;
    for (const auto& h : request.headers)
      if (h.first != "Host") out.push_back(h.first);
    return out;
  };
  EXPECT_EQ(names_of(seen[0]), (std::vector<std::string>{"User-Agent", "Accept-Language", "Accept-Encoding", "Accept"}));
  EXPECT_EQ(names_of(seen[1]), (std::vector<std::string>{"Accept", "User-Agent", "Accept-Language", "Accept-Encoding"}));
}

TEST_F(HttpClientTest, DecodesCompressedBodies) {
  // A long run of one letter shrinks to very little, so the length sent in the header is far from
  // the 100000 bytes the reader gets.
  const std::string text(100000, 'x');
  struct Case {
    const char* coding;
    std::string body;
  };
  const Case cases[] = {{"gzip", testing::gzip_compress(text)},
                        {"deflate", testing::deflate_compress(text)},
                        {"br", testing::brotli_compress(text)}};
  auto client = build_test_client(for_tests(scraping_client_config(), names));
  for (const auto& c : cases) {
    server.route(std::string("/") + c.coding, Script::respond(200, c.body, {{"Content-Encoding", c.coding}}));
    auto r = client.get(server.url(std::string("/") + c.coding));
    ASSERT_TRUE(r.has_value()) << c.coding;
    EXPECT_FALSE(r->content_length().has_value()) << "an encoded length is not the body's length";
    EXPECT_EQ(body_of(*r), text) << c.coding;
  }
}

TEST_F(HttpClientTest, FollowsFourRedirectsAndRefusesTheFifth) {
  names->add("hop.test", {"127.0.0.1"});
  // /cN redirects N times before the page; relative and absolute targets.
  server.route("/c0", Script::respond(200, "end"));
  for (int n = 1; n <= 5; ++n) {
    const std::string next = fmt::format("/c{}", n - 1);
    server.route(fmt::format("/c{}", n), Script::redirect(n % 2 ? 302 : 301, n % 2 ? at("hop.test", next) : next));
  }
  auto client = build_test_client(for_tests(scraping_client_config(), names));

  auto ok = client.get(at("hop.test", "/c4"));
  ASSERT_TRUE(ok.has_value()) << ok.error().text;
  EXPECT_EQ(ok->status(), 200);
  EXPECT_EQ(ok->url(), at("hop.test", "/c0"));
  EXPECT_EQ(body_of(*ok), "end");

  // The server's list keeps growing, and the first chain already left five entries (/c4 down to
  // /c0), so only the difference is compared. The second chain asks for /c5, /c4, /c3, /c2 and
  // /c1, and stops before /c0.
  const std::size_t before = server.requests().size();
  auto five = client.get(at("hop.test", "/c5"));
  ASSERT_FALSE(five.has_value());
  EXPECT_TRUE(five.error().is_redirect());
  EXPECT_EQ(five.error().cause, "Too many redirects");
  EXPECT_EQ(server.requests().size() - before, 5u) << "the 5th target is never requested";
}

TEST_F(HttpClientTest, RefusesRedirectsToNonPublicOrNonHttpTargets) {
  names->add("a.test", {"127.0.0.1"});
  const char* targets[] = {"http://10.0.0.1/", "file:///etc/passwd", "ftp://a.test/", "http://localhost/",
                           "http://intranet/", "http://[fe80::1]/", "http://0x0a000001/", "https://192.168.0.1/"};
  auto client = build_test_client(for_tests(scraping_client_config(), names));
  for (const char* target : targets) {
    server.route("/go", Script::redirect(302, target));
    auto r = client.get(at("a.test", "/go"));
    ASSERT_FALSE(r.has_value()) << target;
    EXPECT_TRUE(r.error().is_redirect()) << target << ": " << r.error().text;
    EXPECT_EQ(r.error().cause, "Redirect blocked: non-public or non-HTTP(S) host") << target;
  }
  // One request per target means that only /go was fetched and no redirect was followed back to
  // this server.
  EXPECT_EQ(server.requests().size(), std::size(targets));
}

TEST_F(HttpClientTest, SeeOtherTurnsAPostIntoAGet) {
  server.route("/form", Script::redirect(303, "/done"));
  server.route("/done", Script::respond(200));
  auto client = build_test_client(for_tests(scraping_client_config(), names));
  Request r;
  r.method = "POST";
  r.url = server.url("/form");
  r.body = "a=1";
  r.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  ASSERT_TRUE(client.send(r).has_value());
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].body, "a=1");
  EXPECT_EQ(seen[1].method, "GET");
  // The form data must not travel on: after a 303 the second request is a plain GET with no body.
  EXPECT_TRUE(seen[1].body.empty());
}

TEST_F(HttpClientTest, GuardKeepsOnlyAdmittedAddresses) {
  // The names cover an answer with one usable address, one with none usable, an empty answer and a
  // lookup that fails.
  names->add("mixed.test", {"10.0.0.1", "127.0.0.1"})
      .add("private.test", {"192.168.1.10"})
      .add("empty.test", {})
      .fail("broken.test", "resolver exploded");
  server.route("/", Script::respond(200, "hi"));

  // The production policy admits neither address: nothing is connected.
  auto production = build_test_client(for_tests(scraping_client_config(), names, public_address_policy()));
  struct Case {
    const char* host;
    const char* error;
  };
  const Case cases[] = {
      {"mixed.test", "SSRF guard: 'mixed.test' resolves only to non-public addresses"},
      {"private.test", "SSRF guard: 'private.test' resolves only to non-public addresses"},
      {"empty.test", "SSRF guard: 'empty.test' resolves only to non-public addresses"},
      {"broken.test", "resolver exploded"},
      {"127.0.0.1", "SSRF guard: '127.0.0.1' resolves only to non-public addresses"},
      {"2130706433", "SSRF guard: '127.0.0.1' resolves only to non-public addresses"},
  };
  for (const auto& c : cases) {
    auto r = production.get(at(c.host, "/"));
    ASSERT_FALSE(r.has_value()) << c.host;
    EXPECT_TRUE(r.error().is_connect()) << c.host;
    EXPECT_EQ(r.error().text, c.error) << c.host;
  }
  // Connections are counted and not just requests, because the refusal has to come before a socket
  // reaches the server.
  EXPECT_EQ(server.connections(), 0);

  // With loopback admitted, the mixed name connects to its admitted address
  // only (the sentinel would fail the test on 10.0.0.1).
  auto loopback = build_test_client(for_tests(scraping_client_config(), names));
  auto r = loopback.get(at("mixed.test", "/"));
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ(body_of(*r), "hi");
  // The connection goes to a checked address, but the Host header must still carry the name and
  // port from the URL.
  EXPECT_EQ(server.requests().at(0).header("Host"), fmt::format("mixed.test:{}", server.port()));
}

// A policy whose answer changes after a number of questions: the address
// that passed resolution is refused when the socket is opened (or once
// connected), as if the name had been rebound in between.
class TurningPolicy final : public AddressPolicy {
 public:
  explicit TurningPolicy(int admitted) : left_(admitted) {}
  // The loopback test comes first, so other addresses use up none of the count. Once the count is
  // spent, further questions are refused as well. With a count of 1 the first question passes and
  // the second fails.
  bool admits(const IpAddress& a) const override { return is_loopback_ip(a) && left_-- > 0; }
  std::string_view name() const override { return "turning"; }

 private:
  // Mutable because admits() is const, and atomic so that the count stays right if questions come
  // from different threads.
  mutable std::atomic<int> left_;
};

TEST_F(HttpClientTest, ChecksTheAddressAgainWhenConnecting) {
  names->add("rebind.test", {"127.0.0.1"});
  server.route("/", Script::respond(200, "hi"));

  // Declared before the client that consults it, so it is destroyed after that client.
  TurningPolicy at_socket(1);  // resolution passes, the socket is refused
  auto a = build_test_client(for_tests(scraping_client_config(), names, at_socket));
  auto r = a.get(at("rebind.test", "/"));
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is_connect());
  EXPECT_EQ(r.error().text, "SSRF guard: connection to 127.0.0.1 refused");
  EXPECT_EQ(server.connections(), 0);

  // Two yes answers cover resolution and opening the socket, so the third question, asked once
  // connected, is the one refused.
  TurningPolicy once_connected(2);  // the socket passes, the connection is refused before sending
  auto b = build_test_client(for_tests(scraping_client_config(), names, once_connected));
  r = b.get(at("rebind.test", "/"));
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is_connect());
  EXPECT_EQ(r.error().text, "SSRF guard: connection to 127.0.0.1 refused");
  // Here the server may see a connection, so the check is on requests: not one byte of a request
  // may have been taken as such.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpClientTest, EnvironmentProxyNeverSeesNamesTheGuardRefuses) {
  using calyvane::testing::ScopedEnv;
  ScopedEnv proxy("http_proxy", server.url(""));
  // The other proxy variables are cleared for the length of the test, so settings of the machine
  // it runs on cannot change the route.
  ScopedEnv all("all_proxy", std::nullopt), all_upper("ALL_PROXY", std::nullopt);
  ScopedEnv no_proxy("no_proxy", std::nullopt), no_proxy_upper("NO_PROXY", std::nullopt);
  names->add("private.test", {"10.0.0.1"}).add("pub.test", {"127.0.0.2"}).add("skip.test", {"127.0.0.1"});
  server.route("/page", Script::respond(200, "via proxy"));
  auto config = for_tests(scraping_client_config(), names);
  config.proxy = ClientConfig::Proxy::FromEnvironment;
  auto client = build_test_client(config);

  auto refused = client.get("http://private.test/page");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text, "SSRF guard: 'private.test' resolves only to non-public addresses");
  // The scripted server plays the proxy, so zero connections shows that the private name was
  // refused before the proxy heard of it.
  EXPECT_EQ(server.connections(), 0);

  auto via = client.get("http://pub.test/page");
  ASSERT_TRUE(via.has_value()) << via.error().text;
  EXPECT_EQ(body_of(*via), "via proxy");
  ASSERT_EQ(server.requests().size(), 1u);
  // A plain HTTP request to a proxy names the full URL in its request line, whereas a direct one
  // has only the path. The form of the target therefore tells which route was taken.
  EXPECT_EQ(server.requests()[0].target, "http://pub.test/page");

  // no_proxy: the request goes straight to the (resolved) host.
  ScopedEnv skip("no_proxy", "example.org,.skip.test");
  // no_proxy was set after this client was built and must still take effect, so the variable
  // cannot be read just once at construction. The leading dot in .skip.test matches skip.test
  // itself too.
  auto direct = client.get(at("skip.test", "/page"));
  ASSERT_TRUE(direct.has_value()) << direct.error().text;
  EXPECT_EQ(server.requests().back().target, "/page");
}

// Admits one loopback address only, so a refused address can be seen.
class OneAddressPolicy final : public AddressPolicy {
 public:
  bool admits(const IpAddress& a) const override { return a == IpAddress::from(Ipv4{127, 0, 0, 2}); }
  std::string_view name() const override { return "one address"; }
};

TEST_F(HttpClientTest, SocksProxyGetsTheCheckedAddressNotOneOfCurlsOwnLookup) {
  using calyvane::testing::ScopedEnv;
  calyvane::testing::Socks4Listener socks;
  // Plain SOCKS4 carries an IPv4 address and not a name, so the client has to choose the address
  // and the listener can record which one it was.
  ScopedEnv proxy("all_proxy", fmt::format("socks4://127.0.0.1:{}", socks.port()));
  ScopedEnv http("http_proxy", std::nullopt), upper("ALL_PROXY", std::nullopt);
  ScopedEnv no_proxy("no_proxy", std::nullopt), no_proxy_upper("NO_PROXY", std::nullopt);
  // The system resolver would say 127.0.0.1 for this name; the guard keeps
  // 127.0.0.2 only, and that is the address the proxy must be asked for.
  names->add("localhost", {"127.0.0.1", "127.0.0.2"});
  OneAddressPolicy policy;
  auto config = for_tests(scraping_client_config(), names, policy);
  config.proxy = ClientConfig::Proxy::FromEnvironment;
  auto client = build_test_client(config);

  auto r = client.get("http://localhost:9/x");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(socks.requested(), std::vector<std::string>{"127.0.0.2:9"});
  EXPECT_TRUE(r.error().is_connect()) << r.error().text;  // the proxy turned the connection down
}

TEST_F(HttpClientTest, DropsCredentialHeadersOnCrossOriginRedirect) {
  // Both names lead to the same server and port, so the host name alone makes the second redirect
  // cross-origin.
  names->add("a.test", {"127.0.0.1"}).add("b.test", {"127.0.0.1"});
  server.route("/same", Script::redirect(302, "/landing"));
  server.route("/cross", Script::redirect(302, at("b.test", "/landing")));
  server.route("/landing", Script::respond(200));
  auto client = build_test_client(for_tests(media_client_config(10), names));
  for (const char* path : {"/same", "/cross"}) {
    Request r;
    r.url = at("a.test", path);
    r.headers = {{"Cookie", "sid=1"}, {"X-Api-Key", "k"}, {"Authorization", "Bearer t"}, {"Referer", "https://x/"}};
    ASSERT_TRUE(client.send(r).has_value());
  }
  auto seen = server.requests();
  // Each call makes two requests, so entries 1 and 3 are the landings, after the same-origin and
  // the cross-origin redirect.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[1].header("Cookie"), "sid=1");  // same origin keeps them
  EXPECT_EQ(seen[1].header("X-Api-Key"), "k");
  EXPECT_FALSE(seen[3].header("Cookie").has_value());
  EXPECT_FALSE(seen[3].header("X-Api-Key").has_value());
  EXPECT_FALSE(seen[3].header("Authorization").has_value());
  // The Referer is no credential, so it survives where the other three are dropped.
  EXPECT_EQ(seen[3].header("Referer"), "https://x/");
}

TEST_F(HttpClientTest, EachClientHasItsOwnCookies) {
  server.route("/set", Script::respond(200, "", {{"Set-Cookie", "sid=abc; Path=/"}}));
  server.route("/check", Script::respond(200));
  auto first = build_test_client(for_tests(media_client_config(10), names));
  // Built from an equal configuration, so a cookie store shared between clients would show up in
  // the last request.
  auto second = build_test_client(for_tests(media_client_config(10), names));
  ASSERT_TRUE(first.get(server.url("/set")).has_value());
  ASSERT_TRUE(first.get(server.url("/check")).has_value());
  ASSERT_TRUE(second.get(server.url("/check")).has_value());
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].header("Cookie"), "sid=abc");
  EXPECT_FALSE(seen[2].header("Cookie").has_value());
}

TEST_F(HttpClientTest, MediaClientsReuseConnectionsScrapingClientsDoNot) {
  Script keep = Script::respond(200, "k", {{"Connection", "keep-alive"}});
  // The header announces a lasting connection and the script's own setting keeps the server's side
  // open; reuse needs both.
  server.route("/", keep.keep_alive());
  auto media = build_test_client(for_tests(media_client_config(10), names));
  for (int i = 0; i < 3; ++i) {
    auto r = media.get(server.url("/"));
    ASSERT_TRUE(r.has_value());
    // The body is read to its end each time, since a connection can serve the next request only
    // after the previous response is finished.
    EXPECT_EQ(body_of(*r), "k");
  }
  EXPECT_EQ(server.connections(), 1);
  auto scraping = build_test_client(for_tests(scraping_client_config(), names));
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(scraping.get(server.url("/")).has_value());
  // One connection from the media client's three requests plus one for each of the two scraping
  // requests makes 3.
  EXPECT_EQ(server.connections(), 3);
}

TEST_F(HttpClientTest, OneClientServesManyThreads) {
  server.route("/set", Script::respond(200, "", {{"Set-Cookie", "sid=shared; Path=/"}}));
  Script page = Script::respond(200, std::string(5000, 'p'), {{"Connection", "keep-alive"}});
  server.route("/page", page.keep_alive());
  auto client = build_test_client(for_tests(media_client_config(10), names));
  // The cookie is stored before the threads start, so each page request has to carry it, whichever
  // thread sends it.
  ASSERT_TRUE(client.get(server.url("/set")).has_value());
  std::atomic<int> good{0};
  {
    // Each jthread joins when the vector is destroyed. The inner scope thus makes sure that all
    // requests are over before the results are read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&] {
        for (int i = 0; i < 10; ++i) {
          auto r = client.get(server.url("/page"));
          // Worker threads only count successes in an atomic and leave the assertion to the main
          // thread: 4 threads with 10 requests each give 40.
          if (r && read_body(*r, 1 << 20).value_or("").size() == 5000) ++good;
        }
      });
  }
  EXPECT_EQ(good.load(), 40);
  for (const auto& r : server.requests())
    if (r.target == "/page") {
      EXPECT_EQ(r.header("Cookie"), "sid=shared");
    }
  EXPECT_LE(server.connections(), 1 + 8) << "connections are kept and reused";
}

TEST_F(HttpClientTest, ClassifiesFailures) {
  // A port with nobody listening.
  ScriptedHttpServer closed;
  // The URL is taken while the server still runs, so that it names a real port which stops
  // listening in the next step.
  const std::string refused_url = closed.url("/");
  closed.stop();

  server.route("/silent", Script().silence());
  // Promises 4 bytes, sends 2 and then stays silent, so the reader waits until the time limit. The
  // next route promises 10, sends 3 and closes, which is a broken body and not a timeout.
  server.route("/slow-body", Script::raw("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nab").silence());
  server.route("/short", Script::raw("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc").close());
  server.route("/reset", Script().reset());
  server.route("/bad-gzip", Script::respond(200, "not gzip at all", {{"Content-Encoding", "gzip"}}));

  auto config = for_tests(media_client_config(10), names);
  // Short enough to keep the silent routes quick. The limit covers the whole transfer, so it also
  // ends a body that stalls after its headers.
  config.overall_timeout = 400ms;
  auto client = build_test_client(config);

  auto refused = client.get(refused_url);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().is_connect()) << refused.error().text;
  // A refused connection counts as a connect failure only, so a caller can tell it from a slow
  // server.
  EXPECT_FALSE(refused.error().is_timeout());

  auto silent = client.get(server.url("/silent"));
  ASSERT_FALSE(silent.has_value());
  EXPECT_TRUE(silent.error().is_timeout()) << silent.error().text;

  auto reset = client.get(server.url("/reset"));
  ASSERT_FALSE(reset.has_value());
  EXPECT_FALSE(reset.error().is_timeout());
  // The connection was already made when the server reset it, so this is neither a connect failure
  // nor a timeout.
  EXPECT_FALSE(reset.error().is_connect()) << reset.error().text;

  // Failures after the headers surface while the body is read.
  auto slow = client.get(server.url("/slow-body"));
  ASSERT_TRUE(slow.has_value());
  auto slow_body = read_body(*slow, 100);
  ASSERT_FALSE(slow_body.has_value());
  EXPECT_TRUE(slow_body.error().is_timeout()) << slow_body.error().text;

  for (const char* path : {"/short", "/bad-gzip"}) {
    auto r = client.get(server.url(path));
    // The headers arrived intact, so the call itself succeeds. The cut-off body and the invalid
    // gzip data are noticed only by the reader.
    ASSERT_TRUE(r.has_value()) << path;
    auto b = read_body(*r, 100);
    ASSERT_FALSE(b.has_value()) << path;
    EXPECT_FALSE(b.error().is_timeout()) << path;
    EXPECT_FALSE(b.error().text.empty());
  }
}

TEST_F(HttpClientTest, ConnectLimitIsATimeout) {
  calyvane::testing::StalledListener stalled;
  auto config = for_tests(scraping_client_config(), names);
  // Only the connect limit is shortened, so the timeout seen here comes from connecting and not
  // from a lowered overall limit.
  config.connect_timeout = 300ms;
  auto client = build_test_client(config);
  auto r = client.get(fmt::format("http://127.0.0.1:{}/", stalled.port()));
  ASSERT_FALSE(r.has_value());
  // A connect phase that runs out of time has to report a timeout, unlike the refused port in the
  // test above.
  EXPECT_TRUE(r.error().is_timeout()) << r.error().text;
}

TEST_F(HttpClientTest, HandsIpv6AddressesToCurlToo) {
  // ::1 is tried first and refused (the server listens on IPv4 only); the
  // second address then answers. A malformed hand-over would make curl look
  // the name up itself, which the guard refuses.
  names->add("both.test", {"::1", "127.0.0.1"});
  server.route("/", Script::respond(200, "v4"));
  auto client = build_test_client(for_tests(scraping_client_config(), names));
  auto r = client.get(at("both.test", "/"));
  ASSERT_TRUE(r.has_value()) << r.error().text;
  // Getting the body proves that a failed first address does not end the attempt while another
  // admitted one is left.
  EXPECT_EQ(body_of(*r), "v4");
}

TEST_F(HttpClientTest, TrailingDotNamesResolveThroughTheGuard) {
  // The names are registered with their final dot, so the lookup must pass the dot on unchanged to
  // find them.
  names->add("dot.test.", {"127.0.0.1"}).add("localhost.", {"127.0.0.1"});
  server.route("/", Script::respond(200, "dot"));
  auto loopback = build_test_client(for_tests(scraping_client_config(), names));
  auto r = loopback.get(at("dot.test.", "/"));
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ(body_of(*r), "dot");
  // The URL check lets "localhost." pass; the resolver then refuses it.
  auto production = build_test_client(for_tests(scraping_client_config(), names, public_address_policy()));
  auto refused = production.get(at("localhost.", "/"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text, "SSRF guard: 'localhost.' resolves only to non-public addresses");
}

TEST_F(HttpClientTest, RefusesWhatIsNotHttp) {
  auto client = build_test_client(for_tests(scraping_client_config(), names));
  // The schemes are wrong in the first two, the third has none, and the last has two @ signs,
  // which leaves its host ambiguous. All must count as invalid URLs, not as failed connections.
  for (const char* url : {"file:///etc/passwd", "ftp://a.test/", "not a url", "http://a@b@c/"}) {
    auto r = client.get(url);
    ASSERT_FALSE(r.has_value()) << url;
    EXPECT_EQ(r.error().kind, HttpError::Kind::InvalidUrl) << url;
  }
}

TEST_F(HttpClientTest, RefusesHeadersThatWouldWriteLinesOfTheirOwn) {
  server.route("/v", Script::respond(200, "ok"));
  auto client = build_test_client(for_tests(media_client_config(0), names));
  // A line break, NUL or other control character in a value could end the header early and start a
  // new one or even a second request. Names are stricter still: no spaces and not empty. The NUL
  // row gives its length (9 + 1 + 1 = 11) because the string would otherwise stop at the NUL.
  const std::pair<std::string, std::string> refused[] = {
      {"Range", "bytes=0-9\n\nGET /smuggled HTTP/1.1\nHost: x"},
      {"Range", "bytes=0-9\r\nX-Injected: yes"},
      {"Range", "bytes=0-9\rX"},
      {"Range", std::string("bytes=0-9\0x", 11)},
      {"Range", "bytes=0-9\x7f"},
      {"X-A\r\nX-Injected", "yes"},
      {"Bad Name", "x"},
      {"", "x"},
  };
  for (const auto& header : refused) {
    Request request;
    request.url = at("127.0.0.1", "/v");
    request.headers = {header};
    auto r = client.send(std::move(request));
    ASSERT_FALSE(r.has_value()) << header.first << ": " << header.second;
    EXPECT_EQ(r.error().text, "refused a request header that is not one line of plain text");
  }
  // Checked after the loop, so it covers each refused header: no request may go out, not even one
  // with the bad header left out.
  EXPECT_TRUE(server.requests().empty());
  Request fine;
  fine.url = at("127.0.0.1", "/v");
  // A tab inside a value is allowed and must arrive unchanged, so the check may not refuse all
  // control characters.
  fine.headers = {{"Range", "bytes=0-9"}, {"X-Tabbed", "a\tb"}};
  auto r = client.send(std::move(fine));
  ASSERT_TRUE(r.has_value()) << r.error().text;
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].header("X-Tabbed"), "a\tb");
}

TEST_F(HttpClientTest, BodyCapOfTheTransferStopsCompressionBombs) {
  // 64 MiB of zeros compress to a small response, so a limit on the bytes received would not catch
  // it; the cap has to count decoded bytes.
  const std::string huge(64 << 20, '\0');
  server.route("/bomb", Script::respond(200, testing::gzip_compress(huge), {{"Content-Encoding", "gzip"}}));
  auto client = build_test_client(for_tests(scraping_client_config(), names));
  Request r;
  r.url = server.url("/bomb");
  r.max_body_bytes = 1 << 20;
  auto response = client.send(r);
  // Going over the cap is no failure of the call: the headers came through, and the error waits
  // for the reader.
  ASSERT_TRUE(response.has_value());
  std::uint64_t total = 0;
  // A chunk is either data, an empty optional at the normal end, or an error. The loop below stops
  // on the last two, so the check after it makes sure that the body did not simply end.
  HttpResult<std::optional<std::string>> chunk;
  while ((chunk = response->read_chunk()) && *chunk) total += (*chunk)->size();
  ASSERT_FALSE(chunk.has_value());
  EXPECT_EQ(chunk.error().kind, HttpError::Kind::TooLarge);
  // What was handed out before the error must itself stay within the 1 MiB cap.
  EXPECT_LE(total, 1u << 20);
}

// Without a cap of its own, a request still never holds a decoded body far
// ahead of its reader: a small brotli body that decodes to 64 MiB ends the
// transfer instead of filling memory before send() returns.
TEST_F(HttpClientTest, EveryTransferBoundsTheBodyItDecodesAhead) {
  const std::string huge(64 << 20, 'a');
  server.route("/bomb", Script::respond(200, testing::brotli_compress(huge), {{"Content-Encoding", "br"}}));
  auto client = build_test_client(for_tests(scraping_client_config(), names));
  // A plain get with no body cap set, so whatever stops this transfer is the client's built-in
  // bound.
  auto response = client.get(server.url("/bomb"));
  ASSERT_TRUE(response.has_value());
  HttpResult<std::optional<std::string>> chunk;
  while ((chunk = response->read_chunk()) && *chunk) ASSERT_LE((*chunk)->size(), kMaxBufferedBody);
  ASSERT_FALSE(chunk.has_value());
  // The bound shows up as the same error kind as an explicit cap, so callers need to handle just
  // one case.
  EXPECT_EQ(chunk.error().kind, HttpError::Kind::TooLarge);

  // Fetched anew because the first response is used up. Now the reader brings its own 1 MiB limit,
  // and the outcome has the same kind.
  auto capped = client.get(server.url("/bomb"));
  ASSERT_TRUE(capped.has_value());
  auto body = read_body(*capped, 1 << 20);
  ASSERT_FALSE(body.has_value());
  EXPECT_EQ(body.error().kind, HttpError::Kind::TooLarge);
}

TEST(HttpClientBuildTest, AFailingClientNeverSendsAnything) {
  // The client is made from an error instead of a configuration, so code that holds it needs no
  // special case: the stored error comes back as the result of the request.
  auto client = HttpClient::failing(HttpError{HttpError::Kind::Build, "http client build failed: no TLS", {}});
  auto r = client.get("https://example.com/");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "http client build failed: no TLS");
}

}  // namespace
}  // namespace calyvane::http
