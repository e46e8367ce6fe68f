// Setup step 2 against a real settings file in a data folder of its own.
#include "startup/recovery.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "settings/store_helpers.hpp"
#include "support/log_capture.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace calyvane {
namespace {

using testing::LogCapture;

constexpr std::uint64_t kNow = 1'800'000'000'000;

struct RecoveryCase {
  const char* name;
  const char* session;  // the stored `session` JSON, or nullptr for none
  bool expect_restore;
  const char* expect_line;  // a STARTUP info or warn line that must appear
  bool expect_previous_clean;
};

void PrintTo(const RecoveryCase& c, std::ostream* os) { *os << c.name; }

class RecoveryTest : public ::testing::TestWithParam<RecoveryCase> {
 protected:
  void SetUp() override {
    reset_session_start_guard();
    std::filesystem::create_directories(dir_.path() / "appdata");
  }
  void TearDown() override { reset_session_start_guard(); }
  testing::TempDir dir_;
  testing::ScopedEnv env_{"CALYVANE_DATA_DIR", dir_.path().string()};
};

TEST_P(RecoveryTest, DecidesRestoresAndMarksTheSession) {
  const auto& c = GetParam();
  if (c.session) {
    ASSERT_TRUE(store_set_and_save("session", nlohmann::json::parse(c.session)));
  }
  int restores = 0;
  LogCapture logs;
  run_recovery_step({[&] {
                       ++restores;
                       return true;
                     },
                     [] { return false; }, [] { return kNow; }});

  EXPECT_EQ(restores, c.expect_restore ? 1 : 0);
  auto all = logs.events();
  const bool found = std::any_of(all.begin(), all.end(), [&](const auto& e) { return e.message == c.expect_line; });
  EXPECT_TRUE(found) << c.expect_line;

  auto stored = read_session_info();
  ASSERT_TRUE(stored);
  EXPECT_FALSE(stored->cleanShutdown);
  EXPECT_EQ(stored->previousCleanShutdown, c.expect_previous_clean);
  EXPECT_EQ(stored->lastStartTime, kNow);
  const std::string closing = std::string("✅ [Step 2/7] Recovery complete (previous_clean_shutdown: ") +
                              (c.expect_previous_clean ? "true" : "false") + ")";
  EXPECT_EQ(logs.messages(log::Level::Info, "STARTUP").back(), closing);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecoveryTest,
    ::testing::Values(
        RecoveryCase{"first_run", nullptr, false, "SESSION: Normal startup", true},
        RecoveryCase{"crash", R"({"cleanShutdown":false,"previousCleanShutdown":true,"lastStartTime":5})", true,
                     "SESSION: Detected unclean shutdown - restoring wallpapers", false},
        RecoveryCase{"rapid_restart", R"({"cleanShutdown":true,"lastShutdownTime":1799999998000})", false,
                     "SESSION: Detected rapid restart", true},
        RecoveryCase{"three_seconds_is_normal", R"({"cleanShutdown":true,"lastShutdownTime":1799999997000})", false,
                     "SESSION: Normal startup", true},
        RecoveryCase{"clock_set_back", R"({"cleanShutdown":true,"lastShutdownTime":1800000060000})", false,
                     "SESSION: Detected rapid restart", true},
        // An unreadable record counts as an unclean end, and is stored as one.
        RecoveryCase{"malformed_record", R"({"cleanShutdown":"yes"})", true,
                     "SESSION: Detected unclean shutdown - restoring wallpapers", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RecoveryStep, MalformedRecordWarnsBeforeRestoring) {
  reset_session_start_guard();
  testing::TempDir dir;
  testing::ScopedEnv env("CALYVANE_DATA_DIR", dir.path().string());
  std::filesystem::create_directories(dir.path() / "appdata");
  ASSERT_TRUE(store_set_and_save("session", "not a record"));
  LogCapture logs;
  run_recovery_step({[] { return false; }, [] { return false; }, [] { return kNow; }});
  auto warns = logs.messages(log::Level::Warn, "STARTUP");
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_TRUE(warns[0].starts_with("SESSION: store unreadable ([E_STORE_PARSE] session: ")) << warns[0];
  EXPECT_TRUE(warns[0].ends_with("); treating as UNCLEAN and re-marking")) << warns[0];
  auto info = logs.messages(log::Level::Info, "STARTUP");
  EXPECT_NE(std::find(info.begin(), info.end(), "No saved wallpapers to restore (or already restored)"), info.end());
  reset_session_start_guard();
}

TEST(RecoveryStep, PartialRestoreIsAWarning) {
  reset_session_start_guard();
  testing::TempDir dir;
  testing::ScopedEnv env("CALYVANE_DATA_DIR", dir.path().string());
  std::filesystem::create_directories(dir.path() / "appdata");
  ASSERT_TRUE(store_set_and_save("session", {{"cleanShutdown", false}}));
  LogCapture logs;
  run_recovery_step({[] { return false; }, [] { return true; }, [] { return kNow; }});
  auto warns = logs.messages(log::Level::Warn, "STARTUP");
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_EQ(warns[0], "Partial crash-recovery restore; saved wallpapers kept for retry");
  reset_session_start_guard();
}

TEST(RecoveryStep, SessionIsMarkedOncePerProcessAndPlaybackStateCleared) {
  reset_session_start_guard();
  testing::TempDir dir;
  testing::ScopedEnv env("CALYVANE_DATA_DIR", dir.path().string());
  std::filesystem::create_directories(dir.path() / "appdata");
  ASSERT_TRUE(store_set_and_save(
      "video", {{"volume", 40}, {"currentPlayingVideoId", "abc"}, {"currentVideoState", "playing"}}));
  ASSERT_TRUE(mark_session_start(100));
  LogCapture logs;
  ASSERT_TRUE(mark_session_start(200));  // the second call in a process does nothing
  EXPECT_EQ(logs.messages(log::Level::Info, "APP").back(), "SESSION: already started this process, skipping");
  EXPECT_EQ(read_session_info()->lastStartTime, 100u);

  ASSERT_TRUE(reset_video_playback_state());
  auto store = open_settings_store();
  EXPECT_EQ(*(*store)->get("video"), (nlohmann::json{{"volume", 40}}));
  ASSERT_TRUE((*store)->remove("video"));
  ASSERT_TRUE(reset_video_playback_state());
  EXPECT_EQ(*(*store)->get("video"), nlohmann::json::object());
  reset_session_start_guard();
}

TEST(RecoveryStep, CleanShutdownIsRecorded) {
  testing::TempDir dir;
  testing::ScopedEnv env("CALYVANE_DATA_DIR", dir.path().string());
  std::filesystem::create_directories(dir.path() / "appdata");
  ASSERT_TRUE(store_set_and_save("session", {{"cleanShutdown", false}, {"lastStartTime", 7}}));
  LogCapture logs;
  ASSERT_TRUE(mark_clean_shutdown(kNow));
  auto s = read_session_info();
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->cleanShutdown);
  EXPECT_EQ(s->lastShutdownTime, kNow);
  EXPECT_EQ(s->lastStartTime, 7u);
  EXPECT_EQ(logs.messages(log::Level::Info, "APP"),
            (std::vector<std::string>{"SESSION: mark_clean_shutdown() called",
                                      "SESSION: before update: clean_shutdown=false, previous=true",
                                      "SESSION: calling store.save()...",
                                      "SESSION: mark_clean_shutdown() SUCCESS - clean_shutdown=true saved"}));
}

TEST(RecoveryStep, CleanShutdownOverAMissingOrForeignRecordAndTwiceInOneExit) {
  for (const auto& stored : {std::optional<nlohmann::json>{}, std::optional<nlohmann::json>("clean"),
                             std::optional<nlohmann::json>(42)}) {
    SCOPED_TRACE(stored ? stored->dump() : "absent");
    testing::TempDir dir;
    testing::ScopedEnv env("CALYVANE_DATA_DIR", dir.path().string());
    std::filesystem::create_directories(dir.path() / "appdata");
    if (stored) {
      ASSERT_TRUE(store_set_and_save("session", *stored));
    }
    ASSERT_TRUE(mark_clean_shutdown(kNow));
    // The exit sequence records it, then the exit request it causes again.
    ASSERT_TRUE(mark_clean_shutdown(kNow + 5));
    auto saved = nlohmann::json::parse(testing::read_text(dir.path() / "appdata" / "calyvane-settings.json"));
    EXPECT_EQ(saved["session"], (nlohmann::json{{"cleanShutdown", true},
                                                {"previousCleanShutdown", true},
                                                {"lastStartTime", 0},
                                                {"lastShutdownTime", kNow + 5}}));
  }
}

TEST(RecoveryStep, CleanShutdownWithoutASettingsFolderSaysWhy) {
  testing::TempDir dir;
  // A file where the settings folder should be: the store cannot be saved.
  testing::ScopedEnv env("CALYVANE_DATA_DIR", dir.path().string());
  testing::write_text(dir.path() / "appdata", "not a folder");
  LogCapture logs;
  auto r = mark_clean_shutdown(kNow);
  ASSERT_FALSE(r);
  const auto lines = logs.messages(log::Level::Info, "APP");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "SESSION: mark_clean_shutdown() called");
  EXPECT_EQ(lines.back(), "SESSION: " + r.error().text());
  EXPECT_TRUE(r.error().text().starts_with("Failed to ")) << r.error().text();
}

}  // namespace
}  // namespace calyvane
