// The player commands against the stand-in player: what reaches the
// channel, what the record remembers, a player gone from outside, the source
// and target checks, and the version and availability answers.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "commands/mpv.hpp"
#include "platform/sim/sim_desktop.hpp"
#include "services/mpv/desktop_player_windows.hpp"
#include "services/mpv/mpv_channel.hpp"
#include "support/fake_mpv.hpp"

namespace calyvane::commands {
namespace {

using namespace std::chrono_literals;
using testing::FakeMpvScope;

std::shared_ptr<mpv::MpvState> own_window_state() {
  return std::make_shared<mpv::MpvState>(std::make_shared<platform::OwnWindowPlayerWindows>(),
                                         mpv::MpvProfile{.vo = "null", .ao = "null"});
}

struct Playing {
  FakeMpvScope fake{"prop time-pos 0.75\nprop duration 2.0\nprop eof-reached false\n"};
  testing::TempDir media;
  std::shared_ptr<mpv::MpvState> state = own_window_state();
  Playing() {
    state->playback_limit = std::chrono::seconds(5);  // no misses on a loaded machine
    testing::write_text(media / "clip.mp4", "x");
    auto r = mpv_launch(*state, VideoLaunchEnv{{media.path()}, nullptr}, (media / "clip.mp4").string(), std::nullopt, std::nullopt);
    EXPECT_TRUE(r) << r.error().text();
  }
  mpv::MpvProcess& record() { return *state->process; }
};

TEST(MpvCommands, ControlCommandsSendTheirLineAndKeepTheRecordInStep) {
  Playing p;
  ASSERT_TRUE(mpv_set_volume(*p.state, 150));
  EXPECT_EQ(p.record().volume, 100);
  ASSERT_TRUE(mpv_seek(*p.state, 0));
  ASSERT_TRUE(mpv_seek(*p.state, 12.5));
  ASSERT_TRUE(mpv_set_mute(*p.state, true));
  EXPECT_TRUE(p.record().muted);
  ASSERT_TRUE(mpv_set_loop(*p.state, false));
  EXPECT_FALSE(p.record().loop_enabled);
  ASSERT_TRUE(mpv_pause(*p.state));
  auto pb = mpv_get_playback(*p.state);
  EXPECT_EQ(pb, (nlohmann::json{{"running", true}, {"paused", true}, {"position", 0.75}, {"duration", 2.0},
                                {"ended", false}}));
  ASSERT_TRUE(mpv_resume(*p.state));
  EXPECT_FALSE(p.record().paused);
  ASSERT_TRUE(mpv_stop(*p.state));
  EXPECT_FALSE(p.state->process);

  const std::vector<std::string> expected = {
      // The launch waits for the player's video output.
      R"({"command":["get_property","vo-configured"],"request_id":1})",
      R"({"command": ["set_property", "volume", 100]})",
      R"({"command": ["seek", 0, "absolute"]})",
      R"({"command": ["seek", 12.5, "absolute"]})",
      R"({"command": ["set_property", "mute", true]})",
      R"({"command": ["set_property", "loop-file", "no"]})",
      R"({"command": ["set_property", "pause", true]})",
      R"({"command":["get_property","time-pos"],"request_id":2})",
      R"({"command":["get_property","duration"],"request_id":3})",
      R"({"command":["get_property","eof-reached"],"request_id":4})",
      R"({"command": ["set_property", "pause", false]})",
      R"({"command": ["quit"]})",
  };
  EXPECT_EQ(p.fake.received(), expected);
}

TEST(MpvCommands, WithoutAPlayerCommandsDoNothingAndSucceed) {
  FakeMpvScope fake;
  auto state = own_window_state();
  EXPECT_EQ(*mpv_pause(*state), nullptr);
  EXPECT_EQ(*mpv_set_volume(*state, 10), nullptr);
  EXPECT_EQ(*mpv_stop(*state), nullptr);
  EXPECT_EQ(mpv_get_playback(*state), (nlohmann::json{{"running", false}, {"paused", false}, {"position", nullptr},
                                                      {"duration", nullptr}, {"ended", false}}));
  EXPECT_TRUE(fake.record().empty());
}

TEST(MpvCommands, APlayerClosedFromOutsideReadsAsNotRunning) {
  Playing p;
  const auto pid = p.record().pid;
  p.record().child->kill_group();
  p.record().child->wait(5s);
  EXPECT_EQ(mpv_get_playback(*p.state)["running"], false);
  EXPECT_EQ(mpv::current_mpv_pid(), 0u);
  EXPECT_EQ(p.record().pid, 0u);
  (void)pid;
  // Later control commands are ignored as "no active player".
  EXPECT_EQ(*mpv_pause(*p.state), nullptr);
  EXPECT_FALSE(p.record().paused);
}

TEST(MpvCommands, ASilentPlayerGivesAnEmptyPollWithinItsLimit) {
  // Far past each query's limit, so a late wake-up cannot find an answer waiting.
  FakeMpvScope fake("reply_delay 2500\n");
  testing::TempDir media;
  testing::write_text(media / "clip.mp4", "x");
  auto state = own_window_state();
  ASSERT_TRUE(mpv_launch(*state, VideoLaunchEnv{{media.path()}, nullptr}, (media / "clip.mp4").string(), std::nullopt, std::nullopt));
  auto pb = mpv_get_playback(*state);
  EXPECT_EQ(pb, (nlohmann::json{{"running", true}, {"paused", false}, {"position", nullptr}, {"duration", nullptr},
                                {"ended", false}}));
}

TEST(MpvCommands, SourceCheck) {
  testing::TempDir media;
  testing::TempDir outside;
  testing::write_text(media / "clip.mp4", "x");
  testing::write_text(outside / "secret.mp4", "x");
  std::filesystem::create_directory(media / "folder");
  std::filesystem::create_symlink(outside / "secret.mp4", media / "escape.mp4");
  std::filesystem::create_directory_symlink(outside.path(), media / "escape_dir");
  std::filesystem::create_directory(media.path().string() + "Old");
  testing::write_text(media.path().string() + "Old/sibling.mp4", "x");
  const std::string outside_error = "[E_SRC_REJECTED] Video path is outside the allowed roots";
  const std::string not_listed = "[E_SRC_REJECTED] Remote URL host is not allowlisted for MPV playback";
  const std::string url_4096 = "https://www.youtube.com/watch?v=" + std::string(4096 - 32, 'a');
  struct Case {
    std::string source;
    std::string error;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"", "[E_SRC_REJECTED] Video source is empty"},
      {"   ", "[E_SRC_REJECTED] Video source is empty"},
      {std::string(4097, 'a'), "[E_SRC_REJECTED] Video source is too long"},
      {"-vo=x", "[E_SRC_REJECTED] Video source must not start with '-' (option injection)"},
      {"  --script=/tmp/x.lua", "[E_SRC_REJECTED] Video source must not start with '-' (option injection)"},
      {"a\nb", "[E_SRC_REJECTED] Video source contains control characters"},
      {"a\xc2\x85", "[E_SRC_REJECTED] Video source contains control characters"},
      {"\\\\server\\share\\v.mp4", "[E_SRC_REJECTED] UNC paths are not allowed"},
      {"//server/share/v.mp4", "[E_SRC_REJECTED] UNC paths are not allowed"},
      {"https://evil.example/v.mp4", "[E_SRC_REJECTED] Remote URL host is not allowlisted for MPV playback"},
      {"https://www.youtube.com@evil.example/", "[E_SRC_REJECTED] Remote URL host is not allowlisted for MPV playback"},
      {"https://notyoutube.com/v", "[E_SRC_REJECTED] Remote URL host is not allowlisted for MPV playback"},
      {"http://www.youtube.com/watch?v=x", "[E_SRC_REJECTED] Only HTTPS remote sources are accepted"},
      // The authority is parsed whole: user information, a port that is not
      // a number, backslashes or blanks never let another host through.
      {"https://www.youtube.com:1@evil.example/v", not_listed},
      {"https://www.youtube.com:443\\@evil.example/v", not_listed},
      {"https://evil.example\\.youtube.com/v", not_listed},
      {"https://www.youtube.com:x/v", not_listed},
      {"https://:443/v", not_listed},
      {"https:///www.youtube.com/v", not_listed},
      {"https://www.you tube.com/v", not_listed},
      {"https://evil.example?.youtube.com", not_listed},
      {"https://evil.example#.youtube.com", not_listed},
      {"https://www.YouTube.com/watch?v=x@y", ""},
      {"https://m.youtube.com:8443/watch?v=x", ""},
      {"\\\\?\\C:\\videos\\v.mp4", "[E_SRC_REJECTED] UNC paths are not allowed"},
      {"//?/C:/videos/v.mp4", "[E_SRC_REJECTED] UNC paths are not allowed"},
      {url_4096, ""},
      {url_4096 + "a", "[E_SRC_REJECTED] Video source is too long"},
      {"a\tb", "[E_SRC_REJECTED] Cannot resolve video path: No such file or directory"},
      {(outside / "secret.mp4").string(), outside_error},
      {(media / "escape.mp4").string(), outside_error},
      {(media / "escape_dir" / "secret.mp4").string(), outside_error},
      {media.path().string() + "Old/sibling.mp4", outside_error},
      {"file://" + (media / "clip.mp4").string(), "[E_SRC_REJECTED] Cannot resolve video path: No such file or directory"},
      {"https://rr3---sn.googlevideo.com/videoplayback?x=1", ""},
      {"HTTPS://i.YTIMG.com:443/vi/x.jpg", ""},
      {(media / "missing.mp4").string(), "[E_SRC_REJECTED] Cannot resolve video path: No such file or directory"},
      {(media / "folder").string(), "[E_SRC_REJECTED] Cannot resolve video path: not a file"},
      {"  " + (media / "folder" / ".." / "clip.mp4").string() + "\t", ""},
  };
  for (const auto& c : cases) {
    auto r = check_player_source(c.source, {media.path()});
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.source << ": " << r.error().text();
    } else {
      ASSERT_FALSE(r) << c.source;
      EXPECT_EQ(r.error().text(), c.error) << c.source;
    }
  }
  EXPECT_EQ(*check_player_source("  " + (media / "folder" / ".." / "clip.mp4").string(), {media.path()}),
            std::filesystem::canonical(media / "clip.mp4").string());
  EXPECT_EQ(*check_player_source("HTTPS://i.YTIMG.com:443/vi/x.jpg", {}), "HTTPS://i.YTIMG.com:443/vi/x.jpg");
}

TEST(MpvCommands, APageMayOnlyNameADesktopWindowAsTarget) {
  FakeMpvScope fake;
  testing::TempDir media;
  testing::write_text(media / "clip.mp4", "x");
  sim::SimDesktop d;
  auto state = std::make_shared<mpv::MpvState>(
      std::make_shared<mpv::DesktopPlayerWindows>(wallpaper::EmbedLookup{.desktop = d, .clock = d.clock()}),
      mpv::MpvProfile{.vo = "null", .ao = "null"}, &d.clock());
  const auto app = static_cast<std::int64_t>(d.add_app_window(sim::AppKind::Normal));
  for (std::int64_t bad : {app, std::int64_t{0}, std::int64_t{-1}, std::int64_t{0x7fffffff}}) {
    auto r = mpv_launch(*state, VideoLaunchEnv{{media.path()}, nullptr}, (media / "clip.mp4").string(), bad, std::nullopt);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().text(), "Embed target is not a desktop window");
  }
  EXPECT_TRUE(fake.starts().empty());
}

TEST(MpvCommands, VersionAndAvailability) {
  {
    FakeMpvScope fake;
    testing::ScopedEnv version("FAKE_MPV_VERSION", "mpv 9.9.9 Copyright\nbuilt today\n");
    EXPECT_EQ(*mpv_get_version(), "mpv 9.9.9 Copyright");
    EXPECT_EQ(mpv_check_available(), true);
  }
  {
    FakeMpvScope fake;
    testing::ScopedEnv version("FAKE_MPV_VERSION", std::nullopt);
    EXPECT_EQ(*mpv_get_version(), "unknown version");
  }
  testing::ScopedEnv path("PATH", "/nonexistent");
  testing::ScopedEnv mpv_path("CALYVANE_MPV_PATH", std::nullopt);
  EXPECT_EQ(mpv_get_version().error().text(), "MPV not found");
  EXPECT_EQ(mpv_check_available(), false);
}

}  // namespace
}  // namespace calyvane::commands
