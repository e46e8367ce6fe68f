// The relay ffmpeg reads streams through, spoken to as ffmpeg does: as its
// HTTP proxy, one request per connection.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <map>
#include <sstream>

#include <fmt/format.h>

#include <filesystem>

#include "platform/process.hpp"
#include "services/ffmpeg/gif_export.hpp"
#include "services/ffmpeg/stream_clip.hpp"
#include "services/ffmpeg/stream_relay.hpp"
#include "support/hls_origin.hpp"
#include "support/http_test_clients.hpp"
#include "support/scripted_http_server.hpp"
#include "support/temp_dir.hpp"
#include "support/tls_front.hpp"
#include "support/video_clips.hpp"

namespace calyvane {
namespace {

using testing::Script;

// Admits 127.0.0.1 only; 127.0.0.2 plays the private address.
struct FirstLoopbackOnlyPolicy : http::AddressPolicy {
  bool admits(const http::IpAddress& address) const override { return address.to_string() == "127.0.0.1"; }
  bool allows_name_lookup() const override { return false; }
  std::string_view name() const override { return "127.0.0.1 only"; }
};

// Sends one request to 127.0.0.1:port and reads the answer to its end.
std::string relay_exchange(std::uint16_t port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Failures here give an empty or partial answer instead of an error; the callers' checks on the
  // answer's start or end then fail.
  if (fd < 0) return {};
  // The limit holds for each recv, not for the whole exchange. A relay that goes quiet makes recv
  // return -1 after ten seconds, which ends the loop below.
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  // MSG_NOSIGNAL keeps a relay that closes early from ending the test process with SIGPIPE. A
  // short send counts as a failure and nothing is read.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buf[4096];
    // Reading goes on until the relay closes, so this relies on one request per connection; a
    // connection kept open would cost the full receive limit.
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return answer;
}

struct Relay : ::testing::Test {
  // Declared before the relay, and so destroyed after it, since the relay's client is built with
  // this policy.
  FirstLoopbackOnlyPolicy policy;
  std::unique_ptr<StreamRelay> relay;
  void SetUp() override {
    auto started = StreamRelay::start(testing::build_test_client(
        testing::for_tests(stream_relay_client_config(), nullptr, policy)));
    // A fatal failure in SetUp keeps the test body from running, so the tests may use relay
    // without checking it.
    ASSERT_TRUE(started) << started.error().text();
    relay = std::move(*started);
  }
  std::uint16_t port() const { return relay->port(); }
  // A complete header line with its own line end, ready to be joined into a request head.
  std::string auth() const { return "Proxy-Authorization: " + relay->authorization() + "\r\n"; }
  // A request as the run's ffmpeg sends it once it knows the secret.
  std::string get(const std::string& url, const std::string& extra = {}) {
    // The target is the full address, as a proxy expects. Whatever is passed as extra must end in
    // CRLF, because the last CRLF here is the blank line that closes the head.
    return relay_exchange(port(), "GET " + url + " HTTP/1.1\r\nHost: x\r\n" + auth() + extra + "\r\n");
  }
};

TEST_F(Relay, ServesAnyOriginTheGuardAdmitsWithItsRanges) {
  testing::ScriptedHttpServer origin;
  origin.route("/dir/v.bin", [](const testing::RecordedRequest& r) { return testing::serve_ranged(r, "0123456789"); });
  auto local = relay->admit(origin.url("/dir/v.bin?sig=1"));
  ASSERT_TRUE(local) << local.error().text();
  EXPECT_EQ(*local, origin.url("/dir/v.bin?sig=1")) << "http with an explicit port, path and query unchanged";
  // The https address becomes http with port 443 written out, since a bare http address would mean
  // port 80. The host is put in lower case and the query is kept. No fetch is needed for this.
  EXPECT_EQ(relay->admit("https://CDN.example/v.mp4?a=b").value(), "http://cdn.example:443/v.mp4?a=b");

  const auto ranged = get(*local, "Range: bytes=2-5\r\nIcy-MetaData: 1\r\n");
  EXPECT_TRUE(ranged.starts_with("HTTP/1.1 206 Partial Content\r\n")) << ranged;
  EXPECT_NE(ranged.find("Content-Range: bytes 2-5/10\r\n"), std::string::npos) << ranged;
  // Both ends of a byte range are included, so 2-5 of "0123456789" is the four bytes "2345".
  EXPECT_TRUE(ranged.ends_with("\r\n\r\n2345")) << ranged;
  ASSERT_EQ(origin.requests().size(), 1u);
  EXPECT_EQ(origin.requests()[0].target, "/dir/v.bin?sig=1");
  EXPECT_EQ(origin.requests()[0].header("Range"), "bytes=2-5");
  EXPECT_FALSE(origin.requests()[0].header("Icy-MetaData")) << "only the range is passed on";
  EXPECT_FALSE(origin.requests()[0].header("Proxy-Authorization")) << "the secret stays with the relay";
  // Another origin (a CDN host of a playlist) is fetched through the same guard.
  testing::ScriptedHttpServer cdn;
  cdn.route("/seg.ts", Script::respond(200, "segment"));
  EXPECT_TRUE(get(cdn.url("/seg.ts")).ends_with("\r\n\r\nsegment"));
  // Still empty after two good answers, so the value checked further down comes from the refused
  // address.
  EXPECT_FALSE(relay->first_failure());

  testing::ScriptedHttpServer inside("127.0.0.2");
  inside.route("/secret", Script::respond(200, "secret"));
  EXPECT_TRUE(get(inside.url("/secret")).starts_with("HTTP/1.1 502 ")) << "an address the guard refuses";
  // The refusal comes before any request reaches the server; a 502 alone would not show that.
  EXPECT_TRUE(inside.requests().empty());
  ASSERT_TRUE(relay->first_failure());
  EXPECT_TRUE(relay->first_failure()->starts_with("stream request failed: ")) << *relay->first_failure();
  EXPECT_TRUE(relay_exchange(port(), "POST " + *local + " HTTP/1.1\r\n" + auth() + "\r\n").starts_with("HTTP/1.1 405 "));
  // Carries the right secret but a bare path as its target, which names no origin to fetch from.
  EXPECT_TRUE(get("/dir/v.bin").starts_with("HTTP/1.1 400 ")) << "not a proxy request";
  // Still the single request from the start: neither the POST nor the bare path was passed on.
  EXPECT_EQ(origin.requests().size(), 1u);
}

TEST_F(Relay, OnlyTheRunsOwnFfmpegIsServed) {
  testing::ScriptedHttpServer origin;
  origin.route("/v", Script::respond(200, "stream"));
  const auto url = relay->admit(origin.url("/v")).value();
  const std::string proxy = relay->proxy_url();
  ASSERT_TRUE(proxy.starts_with("http://relay:")) << proxy;
  const std::string secret = proxy.substr(13, proxy.find('@') - 13);
  EXPECT_EQ(secret.size(), 32u);
  EXPECT_EQ(proxy.substr(proxy.find('@')), "@127.0.0.1:" + std::to_string(port()));

  // No secret, a wrong one, the right one with a character added, and the right one under the
  // header meant for origins. The value must match in full and arrive in Proxy-Authorization.
  const std::string strangers[] = {
      "",
      "Proxy-Authorization: Basic " + std::string("cmVsYXk6d3Jvbmc=") + "\r\n",  // relay:wrong
      "Proxy-Authorization: " + relay->authorization() + "x\r\n",
      "Authorization: " + relay->authorization() + "\r\n",
  };
  for (const auto& extra : strangers) {
    // Calls relay_exchange directly because get() would add the valid secret.
    const auto answer = relay_exchange(port(), "GET " + url + " HTTP/1.1\r\nHost: x\r\n" + extra + "\r\n");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 407 ")) << extra << answer;
    EXPECT_NE(answer.find("Proxy-Authenticate: Basic"), std::string::npos) << answer;
  }
  // Checked before the good request below, which does reach the origin.
  EXPECT_TRUE(origin.requests().empty());
  EXPECT_TRUE(get(url).ends_with("stream"));
  // Another client of the relay's own secret is its ffmpeg: the other
  // relay of another run does not take it.
  auto other = StreamRelay::start(testing::build_test_client(testing::for_tests(stream_relay_client_config(), nullptr)));
  ASSERT_TRUE(other);
  EXPECT_NE((*other)->authorization(), relay->authorization());
  // Sends the first relay's secret to the second relay's port: the secret belongs to one relay,
  // not to the program.
  EXPECT_TRUE(relay_exchange((*other)->port(), "GET " + url + " HTTP/1.1\r\n" + auth() + "\r\n").starts_with("HTTP/1.1 407 "));
}

TEST_F(Relay, HeadsThatAreNotPlainLinesOrRangesThatAreNotByteRangesAreRefused) {
  testing::ScriptedHttpServer origin;
  origin.route("/v", [](const testing::RecordedRequest& r) { return testing::serve_ranged(r, "0123456789"); });
  // This route exists so that a second request slipped in behind a bare line feed would be
  // answered and counted at the origin.
  origin.route("/smuggled", Script::respond(200, "smuggled"));
  const auto url = relay->admit(origin.url("/v")).value();
  const std::string host = "127.0.0.1:" + std::to_string(origin.port());
  // The first six break the form of the head: a bare LF or CR inside a line, control bytes, a
  // folded line. The rest are well-formed lines whose Range is not one single byte range, or is
  // given twice. All carry the valid secret, so the 400 is about the head.
  const std::string refused[] = {
      "Range: bytes=0-9\n\nGET /smuggled HTTP/1.1\nHost: " + host + "\r\n",
      "Range: bytes=0-9\nX-Injected: yes\r\n",
      "Range: bytes=0-9\rX-Injected: yes\r\n",
      "X-Other: a\x01b\r\n",
      "X-Other: a\x7f\r\n",
      "X-Other: a\r\n folded\r\n",
      "Range: bytes=0-9, 20-30\r\n",
      "Range: bytes=a-b\r\n",
      "Range: items=0-9\r\n",
      "Range: bytes=-\r\n",
      "Range: bytes=0-9 x\r\n",
      "Range: bytes=0-1\r\nRange: bytes=2-3\r\n",
  };
  for (const auto& extra : refused) {
    const auto answer = get(url, extra);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 400 ")) << extra << answer;
  }
  // Indexing the first request is fine although the list should be empty: gtest evaluates the
  // streamed message only when the check fails.
  EXPECT_TRUE(origin.requests().empty()) << origin.requests()[0].target;

  EXPECT_TRUE(get(url, "Range: bytes=7-\r\n").ends_with("789"));
  (void)get(url, "Range: bytes=-2\r\n");
  // The header name is matched without regard to case, and the spaces around the value are dropped
  // before it is passed on, as the last check shows.
  EXPECT_TRUE(get(url, "range:  bytes=0-0 \r\n").ends_with("\r\n\r\n0"));
  ASSERT_EQ(origin.requests().size(), 3u);
  // A suffix range is passed on as written; the relay does not turn it into absolute positions.
  EXPECT_EQ(origin.requests()[1].header("Range"), "bytes=-2");
  EXPECT_EQ(origin.requests()[2].header("Range"), "bytes=0-0");
}

// Connects and sends `bytes` (perhaps nothing), keeping the socket open.
int idle_client(std::uint16_t port, const std::string& bytes = {}) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  // Bytes without a closing blank line leave the relay waiting for the rest of the head. The
  // caller owns the returned socket and has to close it.
  if (!bytes.empty()) (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  return fd;
}

TEST_F(Relay, IdleClientsNeitherHoldASlotNorStayForLong) {
  testing::ScriptedHttpServer origin;
  origin.route("/v", [](const testing::RecordedRequest& r) { return testing::serve_ranged(r, "0123456789"); });
  const auto url = relay->admit(origin.url("/v")).value();
  std::vector<int> idle;
  // Twelve silent connections, followed by twelve with an unfinished head, all open at once while
  // the real requests are made.
  for (int i = 0; i < 12; ++i) idle.push_back(idle_client(port()));
  // Heads begun and never ended, the secret among them.
  for (int i = 0; i < 12; ++i) idle.push_back(idle_client(port(), "GET " + url + " HTTP/1.1\r\n" + auth()));
  // All 24 must be connected, or the answers below would say nothing about idle clients holding
  // slots.
  for (int fd : idle) ASSERT_GE(fd, 0);
  for (int i = 0; i < 3; ++i) {
    const auto answer = get(url, "Range: bytes=1-2\r\n");
    EXPECT_TRUE(answer.ends_with("\r\n\r\n12")) << "ffmpeg's request " << i << ": " << answer;
  }
  // Each idle connection is closed by the relay: a read ends (bounded by
  // the socket's own limit of 20 s, far past the relay's head wait).
  for (int fd : idle) {
    timeval limit{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char c;
    // A result of 0 is an orderly close without a byte sent. An error answer would give 1, and a
    // timeout or a reset -1.
    EXPECT_EQ(::recv(fd, &c, 1, 0), 0) << "still open";
    ::close(fd);
  }
}

TEST(RelayPlaylists, HttpsEntriesAreWrittenInTheRelaysForm) {
  std::vector<std::string> origins;
  // The false says that the playlist itself came over http. The callback receives host and port of
  // each entry that is rewritten, which is how the relay can learn which origins need https.
  const auto rewritten = rewrite_https_entries(
      "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"https://keys.example/k?x=1\"\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=1\nHTTPS://CDN.Example:8443/v/a.m3u8\n"
      "https://[2001:db8::1]/s.ts\nhttp://plain.example/s.ts\nhttps://user@evil.example/x\nv/rel.ts\n", false,
      [&](const std::string& key) { origins.push_back(key); });
  // Entries are found both as whole lines and inside URI attributes. The scheme matches in any
  // case, the host is lowered, the path is kept, and a missing port becomes 443. An address with
  // userinfo stays as it is, as do plain http and relative entries.
  EXPECT_EQ(rewritten,
            "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"http://keys.example:443/k?x=1\"\n"
            "#EXT-X-STREAM-INF:BANDWIDTH=1\nhttp://cdn.example:8443/v/a.m3u8\n"
            "http://[2001:db8::1]:443/s.ts\nhttp://plain.example/s.ts\nhttps://user@evil.example/x\nv/rel.ts\n");
  // Reported in playlist order, and just for the three entries that changed.
  EXPECT_EQ(origins, (std::vector<std::string>{"keys.example:443", "cdn.example:8443", "[2001:db8::1]:443"}));
}

TEST(RelayPlaylists, EntriesWithoutASchemeAreHttpsInAPlaylistFetchedOverHttps) {
  // The last lines look similar but name no host to rewrite: three slashes, a path from the root,
  // a double slash inside a relative path, and one in a title. The query holding
  // "//other.example/" must come through untouched as well.
  const std::string body =
      "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"//Keys.Example/k?x=1\"\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=1\n//cdn.example:8080/v/a.m3u8\r\n"
      "//cdn.example/s.ts?next=//other.example/\n"
      "//user@evil.example/x\n///s.ts\n/root/s.ts\nv//rel.ts\n#EXTINF:1,//title\n";
  std::vector<std::string> origins;
  // The true marks the playlist as fetched over https, so an entry starting with "//" inherits
  // https. The CRLF line end after the second one survives the rewrite.
  EXPECT_EQ(rewrite_https_entries(body, true, [&](const std::string& key) { origins.push_back(key); }),
            "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"http://keys.example:443/k?x=1\"\n"
            "#EXT-X-STREAM-INF:BANDWIDTH=1\nhttp://cdn.example:8080/v/a.m3u8\r\n"
            "http://cdn.example:443/s.ts?next=//other.example/\n"
            "//user@evil.example/x\n///s.ts\n/root/s.ts\nv//rel.ts\n#EXTINF:1,//title\n");
  EXPECT_EQ(origins, (std::vector<std::string>{"keys.example:443", "cdn.example:8080", "cdn.example:443"}));
  // Over http they mean http, which is how ffmpeg resolves them.
  origins.clear();
  // The same body comes back byte for byte, and no origin is reported.
  EXPECT_EQ(rewrite_https_entries(body, false, [&](const std::string& key) { origins.push_back(key); }), body);
  EXPECT_TRUE(origins.empty());
}

TEST_F(Relay, AChallengeNamesTheRangeAskedAndServesNothing) {
  // ffmpeg's first request of an HTTP context carries no secret; one that
  // opens a stream at an offset (each range of a single-file HLS rendition)
  // gives up unless the challenge names the range it asked for.
  testing::ScriptedHttpServer origin;
  origin.route("/v", [](const testing::RecordedRequest& r) { return testing::serve_ranged(r, "0123456789"); });
  const auto url = relay->admit(origin.url("/v")).value();
  // Content-Range is expected only for a single range with a start. The star stands for an unknown
  // total, as the relay has not asked the origin. The last range is answered 407 here but 400 when
  // sent with the secret, so the secret is checked first.
  const struct {
    std::string range;
    std::optional<std::string> content_range;
  } cases[] = {
      {"Range: bytes=4-7\r\n", "bytes 4-7/*"},
      {"Range: bytes=4-\r\n", "bytes 4-/*"},
      {"Range: bytes=0-\r\n", "bytes 0-/*"},
      {"", std::nullopt},
      {"Range: bytes=-3\r\n", std::nullopt},
      {"Range: bytes=4-7, 8-9\r\n", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto answer = relay_exchange(port(), "GET " + url + " HTTP/1.1\r\nHost: x\r\n" + c.range + "\r\n");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 407 ")) << c.range << answer;
    EXPECT_NE(answer.find("\r\nProxy-Authenticate: Basic "), std::string::npos) << answer;
    const auto line = answer.find("\r\nContent-Range: ");
    if (c.content_range) {
      EXPECT_NE(answer.find("\r\nContent-Range: " + *c.content_range + "\r\n"), std::string::npos) << answer;
    } else {
      EXPECT_EQ(line, std::string::npos) << answer;
    }
    // The body is the bare status phrase, so nothing from the origin shows in a challenge.
    EXPECT_TRUE(answer.ends_with("\r\n\r\nProxy Authentication Required")) << answer;
  }
  EXPECT_TRUE(origin.requests().empty()) << "a client without the secret reached the origin";
  // ffmpeg answers the challenge with the secret and gets its range.
  EXPECT_TRUE(get(url, "Range: bytes=4-7\r\n").ends_with("\r\n\r\n4567"));
}

TEST_F(Relay, AnErrorAnswerOrAChallengeNotTakenUpIsTheFailure) {
  testing::ScriptedHttpServer origin;
  origin.route("/v", [](const testing::RecordedRequest& r) { return testing::serve_ranged(r, "0123456789"); });
  const auto url = relay->admit(origin.url("/v")).value();
  // Leaves out the secret on purpose, to play the first request ffmpeg makes.
  const auto without_secret = [&](const std::string& range) {
    return relay_exchange(port(), "GET " + url + " HTTP/1.1\r\nHost: x\r\nRange: " + range + "\r\n\r\n");
  };
  // A challenge taken up, as ffmpeg does, and a range past the end.
  EXPECT_TRUE(without_secret("bytes=4-7").starts_with("HTTP/1.1 407 "));
  EXPECT_TRUE(get(url, "Range: bytes=4-7\r\n").ends_with("\r\n\r\n4567"));
  EXPECT_TRUE(get(url, "Range: bytes=20-\r\n").starts_with("HTTP/1.1 416 "));
  // Neither a challenge that was answered nor a 416 for a range past the end counts as a failure,
  // since both can occur in a run that goes well.
  EXPECT_FALSE(relay->first_failure());
  // A range asked again without the secret.
  without_secret("bytes=2-3");
  // One open challenge may still be answered, so it is not yet a failure. Asking for the same
  // range again without the secret is what settles it.
  EXPECT_FALSE(relay->first_failure());
  without_secret("bytes=2-3");
  EXPECT_EQ(relay->first_failure(), "ffmpeg did not answer the relay's proxy authentication challenge");
  // What an origin answered is the more telling reason.
  EXPECT_TRUE(get(origin.url("/gone")).starts_with("HTTP/1.1 404 "));
  // Despite its name, first_failure is not bound to order: the origin's 404 came later and still
  // takes the place of the challenge.
  EXPECT_EQ(relay->first_failure(), "stream request answered 404 Not Found");
}

TEST_F(Relay, ARedirectToARefusedAddressIsNeverFollowed) {
  testing::ScriptedHttpServer inside("127.0.0.2");
  inside.route("/v", Script::respond(200, "private answer"));
  testing::ScriptedHttpServer origin;
  origin.route("/v", Script::redirect(302, inside.url("/v")));
  // A redirect within the admitted address, as a control: it shows that redirects are followed at
  // all, so the 502 below is about the address.
  origin.route("/ok", Script::redirect(302, origin.url("/there")));
  origin.route("/there", Script::respond(200, "public answer"));

  // The relay follows the redirect itself, so ffmpeg gets the final 200 and not the 302.
  const auto followed = get(relay->admit(origin.url("/ok")).value());
  EXPECT_TRUE(followed.starts_with("HTTP/1.1 200 OK\r\n")) << followed;
  EXPECT_TRUE(followed.ends_with("public answer"));

  const auto refused = get(relay->admit(origin.url("/v")).value());
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 502 Bad Gateway\r\n")) << refused;
  EXPECT_EQ(refused.find("private answer"), std::string::npos);
  // The redirect's target is checked like a first address, before any request goes out to it.
  EXPECT_TRUE(inside.requests().empty());
  ASSERT_TRUE(relay->first_failure());
  EXPECT_TRUE(relay->first_failure()->starts_with("stream request failed: ")) << *relay->first_failure();
}

TEST_F(Relay, StoppingEndsAnAnswerInFlight) {
  testing::ScriptedHttpServer origin;
  // Promises 100 bytes, sends five and falls silent, so the answer cannot finish by itself.
  origin.route("/slow", Script::raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nfirst").silence());
  const auto url = relay->admit(origin.url("/slow")).value();
  std::string answer;
  std::thread reader([&] { answer = relay_exchange(port(), "GET " + url + " HTTP/1.1\r\n" + auth() + "\r\n"); });
  // Waits until the request is at the origin. Before that, stopping the relay would not meet an
  // answer in flight, and the reader thread could still be using relay to build its request.
  ASSERT_TRUE(origin.wait_for_requests(1));
  const auto started = std::chrono::steady_clock::now();
  relay.reset();
  reader.join();
  // Five seconds lies below the ten-second receive limit of relay_exchange, so a pass means that
  // the relay closed the connection and not that the read timed out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  // The head reached the client although the body was never completed, so answers are passed on as
  // they arrive.
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
}


namespace fs = std::filesystem;
using testing::HlsKind;
using testing::serve_hls;
using testing::variant_with;

// A master playlist with a single variant, so ffmpeg has no other one to choose.
std::string master_naming(const std::string& variant_url) {
  return "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=200000,RESOLUTION=160x120\n" + variant_url + "\n";
}

// The relay's client for origins on loopback; https ones trust the test
// certificate.
http::ClientConfig loopback_client() {
  auto config = testing::for_tests(stream_relay_client_config(), nullptr);
  config.ca_file = testing::tls_test_ca_file().string();
  return config;
}

// A clip cut from the stream by real ffmpeg through the relay, then made
// into a GIF, as the export of an online video does. The clip must hold
// the span asked for (ffmpeg skips what it cannot fetch and still ends
// cleanly).
void export_clip_and_gif(const std::string& url, const std::string& https_scheme = "https", double start = 0.5,
                         double duration = 1.5) {
  testing::TempDir out;
  auto clip = run_stream_clip("ffmpeg", url, std::nullopt, out / "clip.mkv", start, duration, nullptr, {},
                              loopback_client(), https_scheme);
  // A fatal failure returns from this helper alone; the calling test goes on to its own checks.
  ASSERT_TRUE(clip) << clip.error().text();
  // Streams are copied, not re-encoded, so the cut falls on packet boundaries. A quarter second is
  // allowed for that: 1.5 s asked for passes from 1.25 s.
  EXPECT_GE(testing::probe_seconds(out / "clip.mkv"), duration - 0.25);
  auto gif = run_gif_export("ffmpeg", out / "clip.mkv", out / "clip.gif", 0, 1.0, nullptr, GifOptions{});
  ASSERT_TRUE(gif) << gif.error().text();
  EXPECT_GT(fs::file_size(out / "clip.gif"), 0u);
}

TEST(StreamClipThroughTheRelay, VariantsAndSegmentsOnASecondHost) {
  testing::ScriptedHttpServer stream;
  testing::ScriptedHttpServer cdn("127.0.0.2");
  // The second host holds both a variant playlist with relative entries and the segments, so it
  // can serve either path below.
  serve_hls(cdn, {{"/hls/v.m3u8", variant_with("")}});
  serve_hls(stream, {{"/master.m3u8", master_naming(cdn.url("/hls/v.m3u8"))},
                     {"/segments-elsewhere.m3u8", variant_with(cdn.url("/hls/"))}});
  for (const char* path : {"/master.m3u8", "/segments-elsewhere.m3u8"}) {
    SCOPED_TRACE(path);
    // The server's request list grows over both passes; starting from this index judges each path
    // by its own requests.
    const auto before = cdn.requests().size();
    export_clip_and_gif(stream.url(path));
    // Only a .ts request counts, since the master path also fetches the variant playlist from this
    // host.
    bool segment = false;
    for (std::size_t i = before; i < cdn.requests().size(); ++i)
      segment = segment || cdn.requests()[i].target.find(".ts") != std::string::npos;
    EXPECT_TRUE(segment) << "the segments came from the second host";
  }
}

TEST(StreamClipThroughTheRelay, PlaylistsNamingTheirEntriesByHttpsAddresses) {
  testing::ScriptedHttpServer stream;
  testing::ScriptedHttpServer cdn("127.0.0.2");
  // These servers speak plain http: the relay reaches "https" origins over
  // http here, as the test asks it to.
  const std::string https_cdn = "https://127.0.0.2:" + std::to_string(cdn.port());
  const std::string https_stream = "https://127.0.0.1:" + std::to_string(stream.port());
  // The second host's playlist names its own segments by full https addresses, so the rewrite has
  // to work in a nested playlist too.
  serve_hls(cdn, {{"/hls/v.m3u8", variant_with(https_cdn + "/hls/")}});
  serve_hls(stream, {{"/same-host.m3u8", variant_with(https_stream + "/hls/")},
                     {"/master.m3u8", master_naming(https_cdn + "/hls/v.m3u8")}});
  // The "http" argument is the scheme used towards origins that the playlist names as https; with
  // the default the relay would attempt TLS with these plain servers.
  export_clip_and_gif(stream.url("/same-host.m3u8"), "http");
  export_clip_and_gif(stream.url("/master.m3u8"), "http");
  // Looks over both exports, but only the master playlist leads to the second host, as the other
  // names the stream's own address.
  bool segment = false;
  for (const auto& r : cdn.requests()) segment = segment || r.target.find(".ts") != std::string::npos;
  EXPECT_TRUE(segment);
}

TEST(StreamClipThroughTheRelay, EntriesWithoutASchemeOfAnHttpsPlaylistAreFetchedOverHttps) {
  testing::ScriptedHttpServer stream_origin;
  // The front speaks TLS for the plain server behind it, so requests are still recorded at that
  // server.
  testing::TlsFront stream(stream_origin.port());
  testing::ScriptedHttpServer cdn_origin;
  testing::TlsFront cdn(cdn_origin.port(), "127.0.0.2");
  // An http listener on another port of the second host.
  testing::ScriptedHttpServer plain("127.0.0.2");
  serve_hls(cdn_origin, {{"/hls/v.m3u8", variant_with("")}});
  // A complete stream is served here on purpose: if the entry were fetched over plain http, the
  // export would succeed and both checks at the end would notice.
  serve_hls(plain, {{"/hls/v.m3u8", variant_with("")}});
  // Both entries begin with "//" and differ just in the port, one leading to the TLS front and the
  // other to the plain listener.
  serve_hls(stream_origin, {{"/master.m3u8", master_naming(fmt::format("//127.0.0.2:{}/hls/v.m3u8", cdn.port()))},
                            {"/to-plain.m3u8", master_naming(fmt::format("//127.0.0.2:{}/hls/v.m3u8", plain.port()))}});

  export_clip_and_gif(stream.url("/master.m3u8"));
  bool segment = false;
  for (const auto& r : cdn_origin.requests()) segment = segment || r.target.find(".ts") != std::string::npos;
  EXPECT_TRUE(segment) << "the variant's relative segments came over https too";

  testing::TempDir out;
  auto config = loopback_client();
  config.overall_timeout = std::chrono::seconds(2);  // the listener never answers a TLS hello
  auto clip = run_stream_clip("ffmpeg", stream.url("/to-plain.m3u8"), std::nullopt, out / "clip.mkv", 0.5, 1.5, nullptr,
                              {}, config);
  EXPECT_FALSE(clip) << "a plain-http listener served an https playlist's entry";
  // The message reads the first request only when the check fails, and then there is one to read.
  EXPECT_TRUE(plain.requests().empty()) << "fetched over plain http: " << plain.requests()[0].target;
}

TEST(StreamClipThroughTheRelay, ByteRangeAndAes128RenditionsWithTheKeyOnASecondHost) {
  testing::ScriptedHttpServer stream;
  testing::ScriptedHttpServer keys("127.0.0.2");
  // The real key of the rendition is read from disk and served by the second host; with other
  // bytes the segments would not decrypt.
  const auto key = testing::read_text(testing::hls_rendition(HlsKind::Aes128) / "key" / "k.bin");
  keys.route("/keys/k.bin", Script::respond(200, key, {{"Content-Type", "application/octet-stream"}}));
  // The kind is given twice, to the playlist text and to the served files, and the two have to
  // agree.
  serve_hls(stream, {{"/ranges/v.m3u8", variant_with("", HlsKind::ByteRanges)}}, HlsKind::ByteRanges);
  serve_hls(stream, {{"/aes/v.m3u8", variant_with("", HlsKind::Aes128, keys.url("/keys/k.bin"))}}, HlsKind::Aes128);
  for (const char* path : {"/ranges/v.m3u8", "/aes/v.m3u8"}) {
    SCOPED_TRACE(path);
    // A span past the first segment, so each part is opened on its own.
    export_clip_and_gif(stream.url(path), "https", 1.5, 2.0);
  }
  bool later_range = false;
  for (const auto& r : stream.requests()) {
    const auto range = r.header("Range");
    // A range starting at 0 proves nothing, since reading the whole file or the first part looks
    // the same. Only a later start shows that a part was opened by its own range.
    later_range = later_range || (r.target == "/ranges/v.ts" && range && !range->starts_with("bytes=0-"));
  }
  EXPECT_TRUE(later_range) << "the single file was read in ranges";
  EXPECT_FALSE(keys.requests().empty()) << "the key came from the second host";
}

TEST(StreamClipThroughTheRelay, AnEntryFfmpegRefusesIsNamedInTheError) {
  // An entry of a scheme the relay does not write (userinfo in an https
  // address) reaches ffmpeg as it is, and ffmpeg's refusal is the reason.
  testing::ScriptedHttpServer stream;
  // The rewrite leaves an https address with userinfo alone, so ffmpeg meets the https scheme
  // itself.
  serve_hls(stream, {{"/v.m3u8", master_naming("https://user@127.0.0.1:" + std::to_string(stream.port()) + "/hls/v.m3u8")}});
  testing::TempDir out;
  auto clip = run_stream_clip("ffmpeg", stream.url("/v.m3u8"), std::nullopt, out / "clip.mkv", 0.5, 1.5, nullptr, {},
                              testing::for_tests(stream_relay_client_config(), nullptr), "http");
  ASSERT_FALSE(clip);
  // This wording is picked as the reason although the line need not hold the word "error", the
  // case the stderr digest tests cover. Only part of it is compared, as the rest of the line is
  // ffmpeg's own.
  EXPECT_NE(clip.error().text().find("not on whitelist"), std::string::npos) << clip.error().text();
}

}  // namespace
}  // namespace calyvane
