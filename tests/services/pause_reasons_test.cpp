// The pause reasons and the cover policy as a decision table: each step
// changes one reason and shows the set, whether the player is paused and
// whether that pause was made for a reason (so a later resume may undo it).
#include "services/pause_reasons.hpp"

#include <gtest/gtest.h>

#include "services/mpv/mpv_channel.hpp"
#include "services/mpv/mpv_state.hpp"
#include "settings/store_helpers.hpp"
#include "support/fake_mpv.hpp"
#include "support/log_capture.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace calyvane::services {
namespace {

// The pause reasons are shared by the whole process, so the fixture clears them both before and
// after each test. Settings go to a temporary directory, which keeps one test's stored scene out
// of the next.
class PauseReasonsTest : public ::testing::Test {
 protected:
  PauseReasonsTest() : data_("CALYVANE_DATA_DIR", dir_.path().string()) {
    std::filesystem::create_directories(dir_.path() / "appdata");
    clear();
  }
  ~PauseReasonsTest() override { clear(); }
  static void clear() {
    for (auto r : {kPauseCovered, kPauseDisplayOff, kPauseLocked, kPauseUser}) change_pause_reason(r, false);
  }
  // Stores a whole new scene object; nullopt leaves the key out rather than writing null. A failed
  // ASSERT here returns from this helper only, and the calling test carries on.
  void policy(std::optional<std::string> p) {
    nlohmann::json scene = nlohmann::json::object();
    if (p) scene["pausePolicy"] = *p;
    ASSERT_TRUE(store_set_and_save("scene", scene));
  }
  // Starts a player with null video and audio outputs. EXPECT is used because ASSERT needs a
  // function that returns void.
  std::shared_ptr<mpv::MpvState> playing() {
    auto state = std::make_shared<mpv::MpvState>(std::make_shared<platform::OwnWindowPlayerWindows>(),
                                                 mpv::MpvProfile{.vo = "null", .ao = "null"});
    EXPECT_TRUE(mpv::replace_mpv_instance(*state, {.source = "a.mp4"}));
    return state;
  }
  // Also returns false when no process exists, so a false result alone does not prove that a
  // player is running.
  static bool paused(mpv::MpvState& s) {
    std::lock_guard lock(s.mu);
    return s.process && s.process->paused;
  }

  // Must be declared before data_, whose initialiser reads this path. In destruction the order
  // turns round: the environment is restored before the directory object goes.
  testing::TempDir dir_;
  testing::ScopedEnv data_;
};

TEST_F(PauseReasonsTest, CoverPolicyIsKeepExactlyOrElsePause) {
  EXPECT_TRUE(read_cover_pauses()) << "no scene";
  for (auto [p, pauses] : std::vector<std::pair<std::optional<std::string>, bool>>{
           {"keep", false}, {"Keep", true}, {"pause", true}, {std::nullopt, true}}) {
    policy(p);
    EXPECT_EQ(read_cover_pauses(), pauses) << p.value_or("(none)");
  }
  // A value of the wrong type counts like an unknown string: the number 1 still pauses.
  ASSERT_TRUE(store_set_and_save("scene", {{"pausePolicy", 1}}));
  EXPECT_TRUE(read_cover_pauses());
}

TEST_F(PauseReasonsTest, ReasonsPauseAndResumeThePlayer) {
  testing::FakeMpvScope fake;
  // set is a bit mask: covered is 1, display off 2, locked 4 and user 8. A cover plus the user's
  // pause therefore reads 1 + 8 = 9.
  struct Step {
    std::string what;
    std::function<void(mpv::MpvState&)> act;
    std::uint32_t set;
    bool paused;
    bool overlay;
  };
  auto reason = [](std::uint32_t r, bool on) { return [=](mpv::MpvState& s) { set_pause_reason(&s, r, on); }; };
  // Pauses the process directly, without touching any reason, so the set stays 0 and
  // overlay_paused stays false.
  auto user_pause_video = [](mpv::MpvState& s) {
    std::lock_guard lock(s.mu);
    ASSERT_TRUE(mpv::pause_mpv(*s.process));
  };
  // With "keep" the cover is not even recorded, so the set stays 0. Otherwise the player resumes
  // only when the last reason goes: 3 becomes 2 and stays paused, then 0 plays. If the video was
  // already paused when the first reason came, overlay_paused stays false and clearing the reason
  // leaves it paused.
  const std::vector<std::pair<std::string, std::vector<Step>>> tables = {
      {"keep: a covering application changes nothing",
       {{"policy keep", [this](mpv::MpvState&) { policy("keep"); }, 0, false, false},
        {"cover", reason(kPauseCovered, true), 0, false, false},
        {"uncover", reason(kPauseCovered, false), 0, false, false}}},
      {"display off on top of a cover, then both go",
       {{"cover", reason(kPauseCovered, true), 1, true, true},
        {"display off", reason(kPauseDisplayOff, true), 3, true, true},
        {"uncover", reason(kPauseCovered, false), 2, true, true},
        {"display on", reason(kPauseDisplayOff, false), 0, false, false}}},
      {"the user's own video pause is neither taken over nor undone",
       {{"user pauses the video", user_pause_video, 0, true, false},
        {"cover", reason(kPauseCovered, true), 1, true, false},
        {"uncover", reason(kPauseCovered, false), 0, true, false}}},
      {"the tray's pause outlives a fullscreen pause",
       {{"cover", reason(kPauseCovered, true), 1, true, true},
        {"user pause", reason(kPauseUser, true), 9, true, true},
        {"uncover", reason(kPauseCovered, false), 8, true, true},
        {"user resumes", reason(kPauseUser, false), 0, false, false}}},
      {"lock and unlock; the same reason twice counts once",
       {{"lock", reason(kPauseLocked, true), 4, true, true},
        {"lock again", reason(kPauseLocked, true), 4, true, true},
        {"unlock", reason(kPauseLocked, false), 0, false, false}}},
  };
  for (const auto& [name, steps] : tables) {
    SCOPED_TRACE(name);
    // The first table leaves "keep" in the store, so reasons, policy and player are all set up
    // afresh for each table.
    clear();
    policy(std::nullopt);
    auto player = playing();
    for (const auto& step : steps) {
      SCOPED_TRACE(step.what);
      step.act(*player);
      EXPECT_EQ(pause_reasons(), step.set);
      EXPECT_EQ(paused(*player), step.paused);
      EXPECT_EQ(player->overlay_paused.load(), step.overlay);
    }
    mpv::stop_and_remove_player(*player);
  }
}

TEST_F(PauseReasonsTest, WithoutAPlayerOnlyTheSetChanges_AndANewPlayerStartsPaused) {
  testing::FakeMpvScope fake;
  set_pause_reason(nullptr, kPauseCovered, true);
  EXPECT_EQ(pause_reasons(), kPauseCovered);
  set_pause_reason(nullptr, kPauseCovered, false);
  EXPECT_EQ(pause_reasons(), 0u);

  // A stored user pause becomes a reason before any player exists.
  ASSERT_TRUE(store_set_and_save("scene", {{"userPaused", true}}));
  testing::LogCapture logs;
  restore_user_pause();
  EXPECT_EQ(pause_reasons(), kPauseUser);
  EXPECT_EQ(logs.messages(log::Level::Info, kPauseTarget),
            std::vector<std::string>{"Restored user pause from settings"});
  auto state = std::make_shared<mpv::MpvState>(std::make_shared<platform::OwnWindowPlayerWindows>(),
                                               mpv::MpvProfile{.vo = "null", .ao = "null"});
  // Connecting comes before the process is started, so the new player takes up the reason already
  // set; nothing here pauses it explicitly.
  connect_player_to_pause_reasons(*state);
  ASSERT_TRUE(mpv::replace_mpv_instance(*state, {.source = "a.mp4"}));
  EXPECT_TRUE(paused(*state));
  mpv::stop_and_remove_player(*state);

  // Without this the user reason restored above would still be set and hide the result of the next
  // restore. Only a boolean counts: the string "yes" sets nothing.
  clear();
  ASSERT_TRUE(store_set_and_save("scene", {{"userPaused", "yes"}}));
  restore_user_pause();
  EXPECT_EQ(pause_reasons(), 0u);
}

}  // namespace
}  // namespace calyvane::services
