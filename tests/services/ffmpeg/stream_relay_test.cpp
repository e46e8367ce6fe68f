// The relay ffmpeg reads streams through, spoken to as ffmpeg does: as its
// HTTP proxy, one request per connection.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "services/ffmpeg/stream_relay.hpp"
#include "support/http_test_clients.hpp"
#include "support/scripted_http_server.hpp"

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
  if (fd < 0) return {};
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return answer;
}

struct Relay : ::testing::Test {
  FirstLoopbackOnlyPolicy policy;
  std::unique_ptr<StreamRelay> relay;
  void SetUp() override {
    auto started = StreamRelay::start(testing::build_test_client(
        testing::for_tests(stream_relay_client_config(), nullptr, policy)));
    ASSERT_TRUE(started) << started.error().text();
    relay = std::move(*started);
  }
  std::uint16_t port() const { return static_cast<std::uint16_t>(std::stoi(relay->proxy_url().substr(17))); }
  std::string get(const std::string& url, const std::string& extra = {}) {
    return relay_exchange(port(), "GET " + url + " HTTP/1.1\r\nHost: x\r\n" + extra + "\r\n");
  }
};

TEST_F(Relay, ServesTheAdmittedOriginWithItsRangesAndRefusesEveryOther) {
  testing::ScriptedHttpServer origin;
  origin.route("/dir/v.bin", [](const testing::RecordedRequest& r) { return testing::serve_ranged(r, "0123456789"); });
  auto local = relay->admit(origin.url("/dir/v.bin?sig=1"));
  ASSERT_TRUE(local) << local.error().text();
  EXPECT_EQ(*local, origin.url("/dir/v.bin?sig=1")) << "http with an explicit port, path and query unchanged";
  EXPECT_EQ(relay->admit("https://cdn.example/v.mp4?a=b").value(), "http://cdn.example:443/v.mp4?a=b");

  const auto ranged = get(*local, "Range: bytes=2-5\r\nIcy-MetaData: 1\r\n");
  EXPECT_TRUE(ranged.starts_with("HTTP/1.1 206 Partial Content\r\n")) << ranged;
  EXPECT_NE(ranged.find("Content-Range: bytes 2-5/10\r\n"), std::string::npos) << ranged;
  EXPECT_TRUE(ranged.ends_with("\r\n\r\n2345")) << ranged;
  ASSERT_EQ(origin.requests().size(), 1u);
  EXPECT_EQ(origin.requests()[0].target, "/dir/v.bin?sig=1");
  EXPECT_EQ(origin.requests()[0].header("Range"), "bytes=2-5");
  EXPECT_FALSE(origin.requests()[0].header("Icy-MetaData")) << "only the range is passed on";
  // A reference relative to the stream stays on its origin.
  EXPECT_TRUE(get(origin.url("/dir/other")).starts_with("HTTP/1.1 404 ")) << "served by the origin";
  EXPECT_FALSE(relay->first_failure());

  testing::ScriptedHttpServer inside("127.0.0.2");
  inside.route("/secret", Script::respond(200, "secret"));
  EXPECT_TRUE(get(inside.url("/secret")).starts_with("HTTP/1.1 403 ")) << "an origin never admitted";
  EXPECT_TRUE(relay_exchange(port(), "POST " + *local + " HTTP/1.1\r\n\r\n").starts_with("HTTP/1.1 405 "));
  EXPECT_TRUE(relay_exchange(port(), "GET /dir/v.bin HTTP/1.1\r\n\r\n").starts_with("HTTP/1.1 403 ")) << "not a proxy request";
  EXPECT_TRUE(inside.requests().empty());
  ASSERT_TRUE(relay->first_failure());
  EXPECT_EQ(*relay->first_failure(), "refused a request outside the stream: " + inside.url("/secret"));
}

TEST_F(Relay, ARedirectToARefusedAddressIsNeverFollowed) {
  testing::ScriptedHttpServer inside("127.0.0.2");
  inside.route("/v", Script::respond(200, "private answer"));
  testing::ScriptedHttpServer origin;
  origin.route("/v", Script::redirect(302, inside.url("/v")));
  origin.route("/ok", Script::redirect(302, origin.url("/there")));
  origin.route("/there", Script::respond(200, "public answer"));

  const auto followed = get(relay->admit(origin.url("/ok")).value());
  EXPECT_TRUE(followed.starts_with("HTTP/1.1 200 OK\r\n")) << followed;
  EXPECT_TRUE(followed.ends_with("public answer"));

  const auto refused = get(relay->admit(origin.url("/v")).value());
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 502 Bad Gateway\r\n")) << refused;
  EXPECT_EQ(refused.find("private answer"), std::string::npos);
  EXPECT_TRUE(inside.requests().empty());
  ASSERT_TRUE(relay->first_failure());
  EXPECT_TRUE(relay->first_failure()->starts_with("stream request failed: ")) << *relay->first_failure();
}

TEST_F(Relay, StoppingEndsAnAnswerInFlight) {
  testing::ScriptedHttpServer origin;
  origin.route("/slow", Script::raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nfirst").silence());
  const auto url = relay->admit(origin.url("/slow")).value();
  std::string answer;
  std::thread reader([&] { answer = relay_exchange(port(), "GET " + url + " HTTP/1.1\r\n\r\n"); });
  ASSERT_TRUE(origin.wait_for_requests(1));
  const auto started = std::chrono::steady_clock::now();
  relay.reset();
  reader.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
}

}  // namespace
}  // namespace calyvane
