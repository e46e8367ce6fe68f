// The settings commands as the pages call them: the allow-list, the value
// checks, import's merge and skips, export, reset with its backup, and the
// settings file's location.
#include "commands/settings.hpp"

#include <gtest/gtest.h>

#include "settings/settings_store.hpp"

#include "support/command_harness.hpp"
#include "support/held_settings_writes.hpp"
#include "support/log_capture.hpp"

namespace calyvane::commands {
namespace {

using nlohmann::json;
using testing::CommandHarness;
using testing::err;
using testing::ok;

struct Step {
  std::string command;
  json args;
  shell::CommandAnswer expected;
};

struct Case {
  std::string name;
  std::optional<std::string> file;  // the settings file before the steps
  std::vector<Step> steps;
  json saved_after = json(json::value_t::discarded);  // the file afterwards, when checked
};

TEST(SettingsCommands, AllowListValueChecksAndStoreAnswers) {
  const std::vector<Case> cases = {
      {"a private key is refused even when present",
       R"({"popupBounds":{"width":1}})",
       {{"get_setting", {{"key", "popupBounds"}}, err("[E_SETTING_KEY_NOT_ALLOWED] popupBounds")},
        {"set_setting", {{"key", "popupBounds"}, {"value", 1}}, err("[E_SETTING_KEY_NOT_ALLOWED] popupBounds")},
        {"get_setting", {{"key", "saved_monitor_wallpapers"}},
         err("[E_SETTING_KEY_NOT_ALLOWED] saved_monitor_wallpapers")}},
       json{{"popupBounds", {{"width", 1}}}}},
      {"the page's scene keeps the application's own fields as the store holds them",
       R"({"scene":{"seed":"a","userPaused":true,"freezeFrame":3}})",
       {{"set_setting", {{"key", "scene"}, {"value", {{"seed", "b"}, {"userPaused", false}}}}, ok(nullptr)},
        {"get_setting", {{"key", "scene"}}, ok(json{{"seed", "b"}, {"userPaused", true}, {"freezeFrame", 3}})}},
       json{{"scene", {{"seed", "b"}, {"userPaused", true}, {"freezeFrame", 3}}}}},
      {"a scene the application has not marked is written as the page sent it",
       R"({"scene":{"seed":"a"}})",
       {{"set_setting", {{"key", "scene"}, {"value", {{"seed", "b"}, {"userPaused", false}}}}, ok(nullptr)},
        {"get_setting", {{"key", "scene"}}, ok(json{{"seed", "b"}, {"userPaused", false}})},
        {"set_setting", {{"key", "scene"}, {"value", 7}}, ok(nullptr)}},
       json{{"scene", 7}}},
      {"keys compare exactly",
       std::nullopt,
       {{"get_setting", {{"key", "Scene"}}, err("[E_SETTING_KEY_NOT_ALLOWED] Scene")},
        {"get_setting", {{"key", "scene "}}, err("[E_SETTING_KEY_NOT_ALLOWED] scene ")},
        {"get_setting", {{"key", ""}}, err("[E_SETTING_KEY_NOT_ALLOWED]")}}},
      {"an absent key reads as null on a fresh store",
       std::nullopt,
       {{"get_setting", {{"key", "scene"}}, ok(nullptr)}},
       nullptr},
      {"monitor mode must be one of its three texts",
       std::nullopt,
       {{"set_setting", {{"key", "wallpaperMonitorMode"}, {"value", "Span"}},
         err("[E_SETTING_VALUE_INVALID] wallpaperMonitorMode must be span|clone|unique")},
        {"set_setting", {{"key", "wallpaperMonitorMode"}, {"value", 1}},
         err("[E_SETTING_VALUE_INVALID] wallpaperMonitorMode must be span|clone|unique")},
        {"set_setting", {{"key", "wallpaperMonitorMode"}, {"value", "span"}}, ok(nullptr)},
        {"get_setting", {{"key", "wallpaperMonitorMode"}}, ok("span")}},
       json{{"wallpaperMonitorMode", "span"}}},
      {"language must be one of its three texts",
       std::nullopt,
       {{"set_setting", {{"key", "ui_language"}, {"value", "zh-cn"}},
         err("[E_SETTING_VALUE_INVALID] ui_language must be one of ru|en|zh-CN")},
        {"set_setting", {{"key", "ui_language"}, {"value", "zh"}},
         err("[E_SETTING_VALUE_INVALID] ui_language must be one of ru|en|zh-CN")},
        {"set_setting", {{"key", "ui_language"}, {"value", nullptr}},
         err("[E_SETTING_VALUE_INVALID] ui_language must be one of ru|en|zh-CN")},
        {"set_setting", {{"key", "ui_language"}, {"value", "zh-CN"}}, ok(nullptr)}},
       json{{"ui_language", "zh-CN"}}},
      {"the first-run flag must be a boolean",
       std::nullopt,
       {{"set_setting", {{"key", "firstRunShown"}, {"value", 1}},
         err("[E_SETTING_VALUE_INVALID] firstRunShown must be a boolean")},
        {"set_setting", {{"key", "firstRunShown"}, {"value", false}}, ok(nullptr)}},
       json{{"firstRunShown", false}}},
      {"a written key reads back, a stored null reads as null and other keys stay",
       R"({"localVideoRoots":["/v"]})",
       {{"set_setting", {{"key", "sceneLevelMigrated2"}, {"value", true}}, ok(nullptr)},
        {"get_setting", {{"key", "sceneLevelMigrated2"}}, ok(true)},
        {"set_setting", {{"key", "scene"}, {"value", nullptr}}, ok(nullptr)},
        {"get_setting", {{"key", "scene"}}, ok(nullptr)},
        {"set_setting", {{"key", "video"}, {"value", "not a record"}}, ok(nullptr)}},
       json{{"localVideoRoots", {"/v"}}, {"sceneLevelMigrated2", true}, {"scene", nullptr}, {"video", "not a record"}}},
      {"a missing value fails before the allow-list is consulted",
       std::nullopt,
       {{"set_setting", {{"key", "popupBounds"}}, err("command set_setting missing required key value")},
        {"get_setting", json::object(), err("command get_setting missing required key key")}},
       nullptr},
      {"import takes only an object",
       R"({"theme":"light"})",
       {{"import_settings", {{"settings", json::array({1})}}, err("[E_EXPECTED_JSON_OBJECT]")},
        {"import_settings", {{"settings", "x"}}, err("[E_EXPECTED_JSON_OBJECT]")},
        {"import_settings", {{"settings", json::object()}}, ok(nullptr)}},
       json{{"theme", "light"}}},
      {"import skips unknown keys and invalid values and merges the rest",
       R"({"theme":"light","popupBounds":1})",
       {{"import_settings",
         {{"settings", {{"scene", {{"speed", 2}}}, {"popupBounds", 9}, {"ui_language", "de"}, {"nope", 1}}}},
         ok(nullptr)}},
       json{{"theme", "light"}, {"popupBounds", 1}, {"scene", {{"speed", 2}}}}},
      {"a store that cannot save answers its message and keeps the value in memory",
       "{not json",
       {{"set_setting", {{"key", "theme"}, {"value", "light"}},
         err("The settings file <path> is not valid JSON; keeping settings in memory and not saving over it this run")},
        {"get_setting", {{"key", "theme"}}, ok("light")}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CommandHarness h(c.file);
    for (const auto& step : c.steps) {
      auto answer = h.call(step.command, step.args);
      if (step.expected.value.is_string() && step.expected.value.get<std::string>().find("<path>") != std::string::npos) {
        // The store's own message names the file and the parser's complaint.
        ASSERT_FALSE(answer.ok);
        EXPECT_NE(answer.value.get<std::string>().find(h.settings_path().string()), std::string::npos) << answer.value;
        continue;
      }
      EXPECT_EQ(answer, step.expected) << step.command << " " << step.args.dump();
    }
    if (!c.saved_after.is_discarded()) {
      EXPECT_EQ(h.saved(), c.saved_after);
    }
  }
}

json nested_arrays(std::size_t depth) {
  return json::parse(std::string(depth, '[') + std::string(depth, ']'));
}

// A page's save never holds the thread that runs the commands while the file
// is written, and is answered only once the file holds it.
TEST(SettingsCommands, ASaveLeavesTheCommandThreadFreeAndAnswersOnceItsFileIsWritten) {
  using namespace std::chrono_literals;
  CommandHarness h(R"({"theme":"dark"})");
  testing::HeldSettingsWrites held;
  auto save = h.shell().invoke("settings", "set_setting", {{"key", "theme"}, {"value", "light"}});
  ASSERT_TRUE(held.wait_for_held_write(20s));
  auto read = h.shell().invoke("settings", "get_setting", {{"key", "theme"}});
  ASSERT_EQ(read.wait_for(20s), std::future_status::ready) << "the command thread waits for the disk";
  EXPECT_EQ(read.get(), ok("light"));
  EXPECT_EQ(save.wait_for(100ms), std::future_status::timeout) << "answered before its file was written";
  EXPECT_EQ(h.saved(), json::parse(R"({"theme":"dark"})"));
  held.release();
  ASSERT_EQ(save.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(save.get(), ok(nullptr));
  EXPECT_EQ(h.saved(), json::parse(R"({"theme":"light"})"));
}

TEST(SettingsCommands, DeeplyNestedArgumentsAreRefusedBeforeAnythingCopiesThem) {
  CommandHarness h(R"({"theme":"dark"})");
  for (const std::string command : {"set_setting", "import_settings"}) {
    json args = command == "set_setting" ? json{{"key", "scene"}} : json::object();
    args[command == "set_setting" ? "value" : "settings"] =
        command == "set_setting" ? nested_arrays(200000) : json{{"scene", nested_arrays(200000)}};
    const std::string key = command == "set_setting" ? "value" : "settings";
    EXPECT_EQ(h.call(command, std::move(args)),
              err("invalid args `" + key + "` for command `" + command + "`: the value nests deeper than 32 levels"));
  }
  EXPECT_EQ(h.saved(), json::parse(R"({"theme":"dark"})"));

  // The deepest value allowed is stored, and the file stays a small multiple
  // of the value's own size.
  ASSERT_EQ(h.call("set_setting", {{"key", "scene"}, {"value", nested_arrays(32)}}), ok(nullptr));
  EXPECT_EQ(h.saved()["scene"], nested_arrays(32));
  EXPECT_LT(std::filesystem::file_size(h.settings_path()), 64u * 80u);
}

TEST(SettingsCommands, ImportIsSavedWholeOrNotAtAll) {
  CommandHarness h(R"({"theme":"dark"})");
  auto store = SettingsStore::open(h.settings_path());
  ASSERT_TRUE(store);
  // Room for the first member but not for both: saving key by key would
  // leave half the import in the file.
  (*store)->set_max_file_bytes(120);
  auto answer = h.call("import_settings", {{"settings", {{"aaa_ignored", 1}, {"scene", std::string(200, 's')},
                                                        {"playlists", json::array()}, {"theme", "light"}}}});
  ASSERT_FALSE(answer.ok);
  EXPECT_TRUE(answer.value.get<std::string>().starts_with("[E_STORE_SERIALIZE] ")) << answer.value;
  EXPECT_EQ(h.saved(), json::parse(R"({"theme":"dark"})"));
  EXPECT_EQ(h.call("get_setting", {{"key", "theme"}}), ok("dark"));
  (*store)->set_max_file_bytes(SettingsStore::kMaxFileBytes);
  ASSERT_EQ(h.call("import_settings", {{"settings", {{"theme", "light"}, {"playlists", json::array()}}}}), ok(nullptr));
  EXPECT_EQ(h.saved(), json::parse(R"({"theme":"light","playlists":[]})"));
}

TEST(SettingsCommands, ImportLogsOneWarningPerSkippedMember) {
  CommandHarness h;
  testing::LogCapture logs;
  auto answer = h.call("import_settings", {{"settings", {{"theme", "light"}, {"nope", 1}, {"ui_language", "de"}}}});
  EXPECT_EQ(answer, ok(nullptr));
  EXPECT_EQ(logs.messages(log::Level::Warn, "SETTINGS"),
            (std::vector<std::string>{"import_settings: skipping disallowed key 'nope'",
                                      "import_settings: skipping invalid value for 'ui_language': "
                                      "[E_SETTING_VALUE_INVALID] ui_language must be one of ru|en|zh-CN"}));
  EXPECT_EQ(h.saved(), (json{{"theme", "light"}}));
}

TEST(SettingsCommands, ExportThenImportRestoresTheAllowedKeysAndLeavesPrivateOnesAlone) {
  CommandHarness h(R"({"theme":"light","scene":{"seed":7},"ui_language":"en","popupBounds":{"w":1},)"
                   R"("saved_monitor_wallpapers":[{"device_path":"A"}]})");
  auto exported = h.call("export_all_settings");
  ASSERT_TRUE(exported.ok);
  EXPECT_EQ(exported.value, (json{{"scene", {{"seed", 7}}}, {"theme", "light"}, {"ui_language", "en"}}));
  EXPECT_EQ(exported.value.dump(), R"({"scene":{"seed":7},"theme":"light","ui_language":"en"})");

  EXPECT_EQ(h.call("set_setting", {{"key", "theme"}, {"value", "dark"}}), ok(nullptr));
  EXPECT_EQ(h.call("set_setting", {{"key", "scene"}, {"value", {{"seed", 8}}}}), ok(nullptr));
  EXPECT_EQ(h.call("set_setting", {{"key", "playlists"}, {"value", json::array()}}), ok(nullptr));
  EXPECT_EQ(h.call("import_settings", {{"settings", exported.value}}), ok(nullptr));

  EXPECT_EQ(h.saved(), (json{{"theme", "light"},
                             {"scene", {{"seed", 7}}},
                             {"ui_language", "en"},
                             {"playlists", json::array()},  // import merges, it does not replace
                             {"popupBounds", {{"w", 1}}},
                             {"saved_monitor_wallpapers", {{{"device_path", "A"}}}}}));
}

TEST(SettingsCommands, ResetKeepsOnlyTheSavedWallpapersAndBacksUpTheFile) {
  const std::string before =
      R"({"saved_monitor_wallpapers":[{"device_path":"A","wallpaper_path":"C:/w.jpg"}],"localVideoRoots":["/v"],)"
      R"("theme":"light","session":{"cleanShutdown":true}})";
  CommandHarness h(before);
  EXPECT_EQ(h.call("reset_all_settings"), ok(nullptr));
  EXPECT_EQ(h.saved(), (json{{"saved_monitor_wallpapers", {{{"device_path", "A"}, {"wallpaper_path", "C:/w.jpg"}}}}}));
  EXPECT_EQ(json::parse(testing::read_text(h.backup_path())), json::parse(before));
  EXPECT_EQ(h.call("get_setting", {{"key", "theme"}}), ok(nullptr));
}

TEST(SettingsCommands, ResetBeforeAnySaveMakesNoBackupAndWarnsNothing) {
  CommandHarness h;
  testing::LogCapture logs;
  EXPECT_EQ(h.call("reset_all_settings"), ok(nullptr));
  EXPECT_FALSE(std::filesystem::exists(h.backup_path()));
  EXPECT_TRUE(logs.messages(log::Level::Warn, "SETTINGS").empty());
  EXPECT_EQ(h.saved(), json::object());
}

TEST(SettingsCommands, AFailedResetBackupIsLoggedAndTheResetGoesOn) {
  CommandHarness h(R"({"theme":"light"})");
  std::filesystem::create_directories(h.backup_path());  // a folder where the backup file should go
  testing::LogCapture logs;
  EXPECT_EQ(h.call("reset_all_settings"), ok(nullptr));
  auto warnings = logs.messages(log::Level::Warn, "SETTINGS");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("reset_all_settings: pre-reset backup FAILED, resetting anyway: ")) << warnings[0];
  EXPECT_EQ(h.saved(), json::object());
}

TEST(SettingsCommands, ResetWithoutTheKeptKeyClearsEverything) {
  CommandHarness h(R"({"theme":"light","appMode":"video"})");
  EXPECT_EQ(h.call("reset_all_settings"), ok(nullptr));
  EXPECT_EQ(h.saved(), json::object());
}

TEST(SettingsCommands, SettingsPathIsTheFileInTheApplicationDataFolder) {
  CommandHarness h;
  EXPECT_EQ(h.call("get_settings_path"), ok(h.settings_path().string()));
}

TEST(SettingsCommands, SettingsPathBytesThatAreNotUnicodeAreReplaced) {
  CommandHarness h;
  testing::ScopedEnv odd("CALYVANE_DATA_DIR", "/tmp/calyvane-\xff-data");
  EXPECT_EQ(h.call("get_settings_path"), ok("/tmp/calyvane-\xEF\xBF\xBD-data/appdata/calyvane-settings.json"));
}

TEST(SettingsCommands, SettingsPathWithoutAnApplicationDataFolderIsASystemDirError) {
  CommandHarness h;
  testing::ScopedEnv no_override("CALYVANE_DATA_DIR", std::nullopt);
  testing::ScopedEnv no_home("HOME", std::nullopt);
  testing::ScopedEnv no_config("XDG_CONFIG_HOME", std::nullopt);
  auto answer = h.call("get_settings_path");
  ASSERT_FALSE(answer.ok);
  EXPECT_TRUE(answer.value.get<std::string>().starts_with("[E_SYSTEM_DIR] ")) << answer.value;
  // The store answers the same instead of writing into the working folder.
  auto set = h.call("set_setting", {{"key", "theme"}, {"value", "light"}});
  ASSERT_FALSE(set.ok);
  EXPECT_TRUE(set.value.get<std::string>().starts_with("[E_SYSTEM_DIR] ")) << set.value;
  EXPECT_FALSE(std::filesystem::exists("calyvane-settings.json"));
}

}  // namespace
}  // namespace calyvane::commands
