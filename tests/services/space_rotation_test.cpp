// New universes: the seed's form, the roll keeping the rest of `scene`, and
// the rotation's countdown driven tick by tick on a virtual clock.
#include "services/space_rotation.hpp"

#include <regex>

#include <gtest/gtest.h>

#include "settings/store_helpers.hpp"
#include "support/command_harness.hpp"
#include "support/log_capture.hpp"

namespace calyvane {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

TEST(SpaceRotation, SeedsAreAutoAndEightHexDigitsAndDifferPerInput) {
  const std::regex form("auto-[0-9a-f]{8}");
  // Only the last argument differs between the two calls, so the seeds differ even when time and
  // process number are equal. The last check repeats the first call and must give the same seed.
  const auto a = universe_seed(1'700'000'000'000'000'000ULL, 4242, 0);
  const auto b = universe_seed(1'700'000'000'000'000'000ULL, 4242, 1);
  EXPECT_TRUE(std::regex_match(a, form)) << a;
  // Small inputs must still fill all eight digits.
  EXPECT_TRUE(std::regex_match(universe_seed(0, 0, 0), form));
  EXPECT_NE(a, b);
  EXPECT_EQ(a, universe_seed(1'700'000'000'000'000'000ULL, 4242, 0));
}

TEST(SpaceRotation, ARollChangesOnlyTheSeedOfTheScene) {
  testing::LogCapture logs;
  {
    // Starts from an empty store, so the roll has to create the scene itself and put nothing but
    // the seed in it.
    testing::CommandHarness h("{}");
    ASSERT_TRUE(roll_new_universe());
    auto scene = h.saved()["scene"];
    ASSERT_EQ(scene.size(), 1u);
    EXPECT_TRUE(std::regex_match(scene["seed"].get<std::string>(), std::regex("auto-[0-9a-f]{8}")));
  }
  {
    testing::CommandHarness h(R"({"scene":{"seed":"old","quality":"high","userPaused":true}})");
    ASSERT_TRUE(roll_new_universe());
    ASSERT_TRUE(roll_new_universe());
    auto scene = h.saved()["scene"];
    EXPECT_EQ(scene["quality"], "high");
    EXPECT_EQ(scene["userPaused"], true);
    EXPECT_NE(scene["seed"], "old");
  }
  auto lines = logs.messages(log::Level::Info, "SCENE");
  // One roll in the first block and two in the second. The capture is declared outside both blocks
  // so that it sees them all.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].starts_with("🎲 Rolled new universe seed: auto-"));
}

// The ticker's callback holds a pointer to this object, so a Rotation must not be copied or moved
// once built.
struct Rotation {
  testing::CommandHarness h{"{}"};
  int rolls = 0;
  bool fail = false;
  SpaceRotationTicker ticker{[this]() -> Result<void> {
    // Counts the attempt before it can fail, so rolls includes failed ones.
    ++rolls;
    if (fail) return fail_message("Failed to save store: disk full");
    return {};
  }};
  Clock::TimePoint t{};  // the first tick comes a minute after start
  void set(std::string_view key, json value) { ASSERT_TRUE(store_set_value(key, value)); }
  // Ticks once a minute for `span`; the rolls counted meanwhile.
  int run(std::chrono::minutes span) {
    const int before = rolls;
    for (auto end = t + span; t < end;) {
      // Time moves before the tick, so a run of 60 minutes ticks at minutes 1 to 60 after the
      // previous run.
      t += std::chrono::minutes(1);
      ticker.tick(t);
    }
    return rolls - before;
  }
};

TEST(SpaceRotation, RollsEveryIntervalWhileTheSpaceSceneShows) {
  Rotation r;
  EXPECT_EQ(r.run(300min), 0) << "no rotation stored";
  r.set("spaceRotation", {{"enabled", true}, {"hours", 0}});
  EXPECT_EQ(r.run(300min), 0) << "zero hours never roll";
  r.set("spaceRotation", {{"enabled", true}, {"hours", 1}});
  // The first tick after the change only starts the countdown. The 60th tick is thus 59 minutes
  // into it, and the 61st completes the hour.
  EXPECT_EQ(r.run(60min), 0);
  EXPECT_EQ(r.run(1min), 1) << "the first roll: the first tick an hour after the rotation became active";
  EXPECT_EQ(r.run(59min), 0);
  EXPECT_EQ(r.run(1min), 1);
  r.set("spaceRotation", {{"enabled", true}, {"hours", 0.5}});
  // The rolls fall 31, 61 and 91 minutes after the change; a fourth would need minute 121.
  EXPECT_EQ(r.run(120min), 3) << "a new interval restarts the countdown (first roll after 31 minutes)";
}

TEST(SpaceRotation, AModeAwayFromSpaceOrAnUnreadableRecordStopsTheCountdown) {
  Rotation r;
  r.set("spaceRotation", {{"enabled", true}, {"hours", 1}});
  EXPECT_EQ(r.run(50min), 0);
  r.set("appMode", "video");
  EXPECT_EQ(r.run(120min), 0);
  r.set("appMode", "space");
  EXPECT_EQ(r.run(60min), 0) << "back in space: the countdown starts again";
  EXPECT_EQ(r.run(1min), 1);
  // Here enabled is the string true and not a boolean, which makes the record unreadable and stops
  // the rolls.
  r.set("spaceRotation", {{"enabled", "true"}, {"hours", 1}});
  EXPECT_EQ(r.run(180min), 0);
}

TEST(SpaceRotation, AFailedRollIsLoggedAndTheCountdownRestarts) {
  testing::LogCapture logs;
  Rotation r;
  r.fail = true;
  r.set("spaceRotation", {{"enabled", true}, {"hours", 1}});
  EXPECT_EQ(r.run(61min), 1);
  // The failed attempt counts as the new start, so the next one comes a full hour later and not on
  // the next tick.
  EXPECT_EQ(r.run(59min), 0);
  EXPECT_EQ(r.run(1min), 1);
  EXPECT_EQ(logs.messages(log::Level::Warn, "SCENE"),
            std::vector<std::string>(2, "auto-rotation roll failed: Failed to save store: disk full"));
}

}  // namespace
}  // namespace calyvane
