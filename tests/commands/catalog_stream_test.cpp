#include <gtest/gtest.h>

#include "commands/catalog_stream.hpp"
#include "platform/player_windows.hpp"
#include "services/mpv/mpv_state.hpp"
#include "support/fake_mpv.hpp"
#include "platform/sim/virtual_clock.hpp"
#include "support/http_test_clients.hpp"
#include "support/log_capture.hpp"
#include "support/scripted_http_server.hpp"

namespace calyvane::commands {
namespace {

using testing::Script;

// A source whose details and headers the test sets.
class StreamDetailsSource : public sources::WallpaperSource {
 public:
  sources::WallpaperDetails details;
  std::map<std::string, std::string> headers;
  mutable int header_calls = 0;

  std::string id() const override { return "motionbgs"; }
  std::string name() const override { return "M"; }
  std::string base_url() const override { return "https://motionbgs.test"; }
  sources::SourceResult<sources::SourcePage> search(std::string_view, std::optional<std::uint32_t>,
                                                    std::stop_token) const override {
    return sources::SourcePage{};
  }
  sources::SourceResult<sources::WallpaperDetails> get_details(std::string_view id, std::stop_token) const override {
    if (id == "gone") return std::unexpected(SourceError::not_found("gone"));
    return details;
  }
  bool health_check(std::stop_token) const override { return true; }
  std::map<std::string, std::string> download_headers(std::string_view, std::stop_token) const override {
    ++header_calls;
    return headers;
  }
  sources::SourceInfo info() const override { return {}; }
};

struct Stream {
  sim::VirtualClock clock;
  sources::CatalogState state{sources::RateLimiter::create(clock)};
  std::shared_ptr<StreamDetailsSource> source = std::make_shared<StreamDetailsSource>();
  testing::ScriptedHttpServer server;
  std::vector<mpv::MpvLaunchRequest> launched;
  StreamEnv env;

  Stream() {
    state.registry().insert(source);
    env.policy = &http::loopback_only_policy();
    env.build_client = [] { return http::HttpClient::build(testing::for_tests(http::media_client_config(20), nullptr)); };
    env.embed_window = [] { return Result<std::optional<win::Hwnd>>(std::optional<win::Hwnd>{}); };
    env.launch = [this](const mpv::MpvLaunchRequest& r) -> Result<void> {
      launched.push_back(r);
      return {};
    };
  }
  Result<nlohmann::json> play(std::string_view id = "w1") { return catalog_play_stream(state, env, "motionbgs", id); }
};

TEST(CatalogStreamTest, PreResolvedUrlReachesThePlayerWithRefererAndHeaders) {
  Stream s;
  s.server.route("/v.mp4", Script::redirect(302, "/cdn/v.mp4"));
  s.server.route("/cdn/v.mp4", Script::respond(200, "", {{"Content-Type", "video/mp4"}}));
  s.source->details.video_url = s.server.url("/v.mp4");
  s.source->details.download_url = s.server.url("/other.mp4");
  s.source->headers = {{"X-Token", "abc"}};
  ASSERT_TRUE(s.play().has_value());
  ASSERT_EQ(s.launched.size(), 1u);
  EXPECT_EQ(s.launched[0].source, s.server.url("/cdn/v.mp4"));
  EXPECT_EQ(s.launched[0].referer, "https://motionbgs");
  EXPECT_EQ(s.launched[0].headers, std::vector<std::string>{"X-Token: abc"});
  const auto first = s.server.requests().at(0);
  EXPECT_EQ(first.header("Referer"), "https://motionbgs");
  EXPECT_EQ(first.header("Accept"), "*/*");
  EXPECT_EQ(first.header("X-Token"), "abc");
}

TEST(CatalogStreamTest, ChoosesTheUrlAndRefusesBadOnes) {
  Stream s;
  s.server.route("/d.mp4", Script::respond(200, "", {{"Content-Type", "video/mp4"}}));
  s.source->details.video_url = "  ";
  s.source->details.download_url = s.server.url("/d.mp4");
  s.source->details.page_url = "https://motionbgs.test/w1";
  ASSERT_TRUE(s.play().has_value());
  EXPECT_EQ(s.launched.back().source, s.server.url("/d.mp4"));
  EXPECT_EQ(s.launched.back().referer, "https://motionbgs.test/w1");

  s.source->details.download_url = "";
  EXPECT_EQ(s.play().error().text(), "[E_SOURCE_NO_VIDEO_URL]");
  s.source->details.download_url = "   ";
  EXPECT_TRUE(s.play().error().text().starts_with("Malformed stream URL: "));
  EXPECT_EQ(s.play("gone").error().text(), "Wallpaper not found");

  s.env.policy = &http::public_address_policy();
  testing::LogCapture logs;
  for (const std::string url : {"http://127.0.0.1:9/v.mp4", "http://192.168.1.4/v.mp4", "http://169.254.169.254/v",
                                "ftp://example.com/v.mp4"}) {
    s.source->details.download_url = url;
    EXPECT_EQ(s.play().error().text(), "Stream URL host is not public (SSRF guard).") << url;
  }
  EXPECT_EQ(logs.messages(log::Level::Error, "CATALOG").size(), 4u);
  EXPECT_EQ(s.source->header_calls, 1);  // only the stream that got past the check
  EXPECT_EQ(s.server.requests().size(), 1u);
  EXPECT_EQ(s.launched.size(), 1u);
}

TEST(CatalogStreamTest, PreResolveAnswersDecide) {
  Stream s;
  s.server.route("/404", Script::respond(404, "no"));
  s.server.route("/html", Script::respond(200, "<html>", {{"Content-Type", "text/html; charset=utf-8"}}));
  s.server.route("/HTML", Script::respond(200, "", {{"Content-Type", "TEXT/HTML"}}));
  s.server.route("/untyped", Script::respond(200, ""));
  s.server.route("/to-private", Script::redirect(302, "http://10.1.2.3/v.mp4"));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/404", "[E_SOURCE_UNAVAILABLE] HTTP 404"},
      {"/html", "[E_SOURCE_HTML_NOT_VIDEO]"},
      {"/HTML", ""},
      {"/untyped", ""},
      // The guard stops the redirect: that URL is not handed to the player.
      {"/to-private", "Stream URL host is not public (SSRF guard)."},
  };
  for (const auto& [path, want] : cases) {
    s.launched.clear();
    s.source->details.download_url = s.server.url(path);
    const auto r = s.play();
    EXPECT_EQ(r ? "" : r.error().text(), want) << path;
    EXPECT_EQ(s.launched.size(), want.empty() ? 1u : 0u) << path;
  }
}

TEST(CatalogStreamTest, TransportFailureStreamsTheRawUrl) {
  Stream s;
  std::string dead;
  {
    testing::ScriptedHttpServer gone;
    dead = gone.url("/v.mp4");
  }
  s.source->details.download_url = dead;
  s.source->headers = {{"X-Bad", "a\r\nb"}};
  testing::LogCapture logs;
  ASSERT_TRUE(s.play().has_value());
  EXPECT_EQ(s.launched.at(0).source, dead);
  EXPECT_EQ(logs.messages(log::Level::Warn, "CATALOG").size(), 1u);
}

// The product's launch belongs to the command from the moment it is asked
// for: a switch to the space scene (or a stop) while the stream is still
// being looked up leaves no player of it.
TEST(CatalogStreamTest, ASwitchAwayWhileTheStreamIsLookedUpLeavesNoPlayer) {
  testing::FakeMpvScope fake_mpv;
  auto player = std::make_shared<mpv::MpvState>(std::make_shared<platform::OwnWindowPlayerWindows>(),
                                                mpv::MpvProfile{.vo = "null", .ao = "null"});
  Stream s;
  s.server.route("/v.mp4", Script::respond(200, "", {{"Content-Type", "video/mp4"}}));
  s.source->details.video_url = s.server.url("/v.mp4");
  const auto product = product_stream_env(*player);
  s.env.launch = product.launch;

  mpv::stop_and_remove_player(*player);  // what the switch to the space scene runs
  ASSERT_TRUE(s.play().has_value()) << "an overtaken launch answers success";
  EXPECT_TRUE(fake_mpv.starts().empty()) << "a player was started for the stream";
  std::lock_guard lock(player->mu);
  EXPECT_FALSE(player->process && player->process->child);
}


}  // namespace
}  // namespace calyvane::commands
