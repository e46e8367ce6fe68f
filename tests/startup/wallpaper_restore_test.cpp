// The start-up replay of the last wallpaper: what is chosen for each mode,
// the lines that say so, and the replay through the normal launch (the
// library folder allowed, anything else refused).
#include "startup/wallpaper_restore.hpp"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "services/mpv/mpv_state.hpp"
#include "support/command_harness.hpp"
#include "support/fake_mpv.hpp"
#include "settings/store_helpers.hpp"
#include "support/log_capture.hpp"

namespace calyvane {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Members are set up in the order declared, so the player's environment variables and the log
// capture are in place before the constructor body starts the shell. Teardown runs backwards: the
// shell goes while the fake player's folder and variables still stand.
struct RestoreWorld {
  testing::FakeMpvScope fake;
  testing::TempDir outside;
  std::unique_ptr<testing::CommandHarness> h;
  testing::LogCapture logs;
  std::filesystem::path library;

  // Without `with_player` no MpvState is managed, the condition the last test needs. The null
  // outputs let a player run without a display or sound device.
  explicit RestoreWorld(const json& settings, bool with_player = true) {
    h = std::make_unique<testing::CommandHarness>(settings.dump());
    if (with_player) {
      h->shell().state().manage(std::make_shared<mpv::MpvState>(
          std::make_shared<platform::OwnWindowPlayerWindows>(), mpv::MpvProfile{.vo = "null", .ao = "null"}));
    }
  }
  std::vector<std::string> lines(log::Level level) const { return logs.messages(level, "WALLPAPER_HOST"); }
  // Waits (bounded) for the background replay to say something or start
  // the player.
  void settle() {
    // A time-out is not reported here; the wait just ends and the caller's own expectations fail.
    // An error ends it early, so a refused launch does not cost the full 20 seconds.
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < until && fake.starts().empty() && lines(log::Level::Error).empty()) {
      std::this_thread::sleep_for(20ms);
    }
  }
};

std::filesystem::path library_file(const std::string& name, std::string_view data_root) {
  auto dir = std::filesystem::path(data_root) / "local" / "local_videos";
  std::filesystem::create_directories(dir);
  testing::write_text(dir / name, "GIF89a");
  return dir / name;
}

TEST(StartupRestore, EachModeChoosesItsSourceOrSaysWhyNot) {
  struct Case {
    json settings;
    std::vector<std::string> infos;
  };
  // A missing mode, a non-text one or one such as "space" stays silent. A video mode with nothing
  // usable saved says so, whether the entry is absent, of the wrong type (5, "damaged") or blank.
  // The line includes the mode's name, hence "video video". With autoplayLast off, the skip is
  // reported although an address is saved.
  const std::vector<Case> cases = {
      {json::object(), {}},
      {{{"appMode", "space"}, {"lastLocalVideo", {{"localPath", "/x.mp4"}}}}, {}},
      {{{"appMode", 7}}, {}},
      {{{"appMode", "local"}}, {"startup video restore: no saved local video to restore"}},
      {{{"appMode", "gif"}, {"lastLocalVideo", {{"localPath", 5}}}},
       {"startup video restore: no saved gif video to restore"}},
      {{{"appMode", "video"}, {"video", {{"autoplayLast", false}, {"lastVideo", {{"id", "a"}, {"url", "https://youtu.be/a"}}}}}},
       {"startup video restore skipped: autoplayLast is off"}},
      {{{"appMode", "video"}, {"video", {{"lastVideo", {{"id", "a"}, {"url", "  "}}}}}},
       {"startup video restore: no saved video video to restore"}},
      {{{"appMode", "video"}, {"video", "damaged"}}, {"startup video restore: no saved video video to restore"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings.dump());
    RestoreWorld w(c.settings);
    restore_startup_video(w.h->shell());
    EXPECT_EQ(w.lines(log::Level::Info), c.infos);
    EXPECT_TRUE(w.fake.starts().empty());
  }
}

TEST(StartupRestore, AGifInTheLibraryPlaysAgain) {
  RestoreWorld w(json::object());
  // The saved path depends on the harness's temporary folder, so the settings are written only
  // once that exists. app_data() is root/appdata, which puts the file at
  // root/local/local_videos/loop.gif.
  const auto data_root = w.h->app_data().parent_path().string();
  const auto gif = library_file("loop.gif", data_root);
  ASSERT_TRUE(store_set_value("appMode", std::string("gif")));
  ASSERT_TRUE(store_set_value("lastLocalVideo", json{{"localPath", gif.string()}, {"title", "Loop"}}));
  restore_startup_video(w.h->shell());
  w.settle();
  EXPECT_EQ(w.lines(log::Level::Info),
            std::vector<std::string>{"restoring gif wallpaper on startup: " + gif.string()});
  // Stops here when nothing started, as the next line indexes the first start. The log shows the
  // path as saved, while the player must get its canonical form.
  ASSERT_EQ(w.fake.starts().size(), 1u);
  EXPECT_EQ(w.fake.starts()[0].back(), std::filesystem::canonical(gif).string());
}

TEST(StartupRestore, AFileOutsideTheAllowedFoldersIsRefusedAndLogged) {
  RestoreWorld w(json::object());
  // The file exists, so its place and not its absence is what gets it refused.
  testing::write_text(w.outside / "elsewhere.mp4", "x");
  ASSERT_TRUE(store_set_value("appMode", std::string("local")));
  ASSERT_TRUE(store_set_value("lastLocalVideo", json{{"localPath", (w.outside / "elsewhere.mp4").string()}}));
  restore_startup_video(w.h->shell());
  w.settle();
  EXPECT_EQ(w.lines(log::Level::Error),
            std::vector<std::string>{
                "startup video restore failed: [E_SRC_REJECTED] Video path is outside the allowed roots"});
  EXPECT_TRUE(w.fake.starts().empty());
}

TEST(StartupRestore, WithoutThePlayerStateNothingIsLaunched) {
  RestoreWorld w(json::object(), false);
  // Called directly, past the choice by mode, and without settle(): the error must be logged by
  // the time this returns.
  run_startup_video_restore(w.h->shell(), "/x.mp4");
  EXPECT_EQ(w.lines(log::Level::Error),
            std::vector<std::string>{"MpvState not managed — cannot restore video wallpaper"});
}

}  // namespace
}  // namespace calyvane
