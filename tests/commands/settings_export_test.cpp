// The settings export saved into the Downloads folder: the first free name,
// never an existing file replaced, the folder made when missing, and no
// empty backup.
#include "commands/settings_export.hpp"

#include <gtest/gtest.h>

#include "support/command_harness.hpp"

namespace calyvane::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::CommandHarness;
using testing::err;

// Names are tried in order: the plain one, then " (1)", " (2)" and so on, until one is free.
TEST(SettingsExport, TakesTheFirstFreeNameAndNeverReplacesAFile) {
  testing::TempDir dir;
  const fs::path downloads = dir.path() / "Downloads";  // made on the first export
  const json settings = {{"theme", "light"}};
  auto first = write_settings_export(downloads, settings);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(*first, downloads / "calyvane-settings.json");
  // The exact text fixes the format: two-space indent and no newline at the end.
  EXPECT_EQ(testing::read_text(*first), "{\n  \"theme\": \"light\"\n}");

  // The plain name is taken by the first export and " (1)" by this foreign file, so the second
  // export has to land on " (2)" and leave both as they are.
  testing::write_text(downloads / "calyvane-settings (1).json", "mine");
  auto second = write_settings_export(downloads, {{"theme", "dark"}});
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, downloads / "calyvane-settings (2).json");
  EXPECT_EQ(testing::read_text(downloads / "calyvane-settings (1).json"), "mine");
  EXPECT_EQ(json::parse(testing::read_text(*first)), settings);
  // Nothing but the three files: the temporary one is gone.
  EXPECT_EQ(std::distance(fs::directory_iterator(downloads), fs::directory_iterator()), 3);
}

TEST(SettingsExport, AFolderThatCannotBeMadeFails) {
  testing::TempDir dir;
  // A regular file stands where a parent folder is needed, so creating Downloads below it fails
  // whatever rights the user running the test has.
  testing::write_text(dir.path() / "file", "x");
  EXPECT_FALSE(write_settings_export(dir.path() / "file" / "Downloads", {{"theme", "light"}}));
}

TEST(SettingsExport, TheCommandWritesTheExportIntoTheUsersDownloadsFolder) {
  CommandHarness h(R"({"theme":"light","popupBounds":{"w":1}})");
  testing::TempDir home;
  testing::ScopedEnv home_env("HOME", home.path().string());
  testing::ScopedEnv config_env("XDG_CONFIG_HOME", (home.path() / "config").string());
  fs::create_directories(home.path() / "config");
  // The folder comes from this file under XDG_CONFIG_HOME: $HOME has to be expanded and the
  // non-ASCII name kept byte for byte.
  testing::write_text(home.path() / "config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Загрузки\"\n");
  const fs::path folder = home.path() / "Загрузки";

  auto answer = h.call("save_settings_export");
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(answer.value, (folder / "calyvane-settings.json").string());
  // The same object as export_all_settings: private keys stay out.
  EXPECT_EQ(json::parse(testing::read_text(folder / "calyvane-settings.json")), (json{{"theme", "light"}}));
  // The command follows the same naming rule, so a repeated export gets " (1)".
  EXPECT_EQ(h.call("save_settings_export").value, (folder / "calyvane-settings (1).json").string());
}

TEST(SettingsExport, AnEmptyExportIsRefusedAndWritesNothing) {
  // popupBounds is a private key, so filtering leaves an empty object although the store itself is
  // not empty.
  CommandHarness h(R"({"popupBounds":{"w":1}})");
  testing::TempDir home;
  testing::ScopedEnv home_env("HOME", home.path().string());
  testing::ScopedEnv config_env("XDG_CONFIG_HOME", (home.path() / "config").string());
  EXPECT_EQ(h.call("save_settings_export"), err("[E_EXPORT_EMPTY]"));
  // No user-dirs.dirs exists here, so Downloads under HOME is the folder to watch; the refusal has
  // to come before it is made.
  EXPECT_FALSE(fs::exists(home.path() / "Downloads"));
}

}  // namespace
}  // namespace calyvane::commands
