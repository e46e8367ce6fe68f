/*
 * Drives the functions that pick the app's data folders with lookups from a fake environment. A
 * table pairs sets of variables with the folders expected from them, and its loop also checks the
 * two settings paths, which build on the app data folder. A second test works in a temporary
 * folder, because there the answer depends on what exists on disk.
 */
#include <gtest/gtest.h>

#include "platform/data_dirs.hpp"
#include "support/fake_env.hpp"
#include "support/temp_dir.hpp"

namespace calyvane {
namespace {

using testing::FakeEnv;
using testing::TempDir;
namespace fs = std::filesystem;

TEST(DataDirsTest, RootsWithAndWithoutOverride) {
  // The relative override testdata/./a/../b must come out as testdata/b below this folder, so its
  // dots are resolved as well as the prefix added.
  const fs::path cwd = fs::current_path();
  struct Case {
    const char* name;
    std::map<std::string, std::string> vars;
    std::optional<fs::path> app;  // none: error
    fs::path local;
    std::optional<fs::path> pictures;
  };
  const Case cases[] = {
      {"defaults",
       {{"HOME", "/h"}, {"XDG_CONFIG_HOME", "/cfg"}, {"XDG_DATA_HOME", "/data"}},
       fs::path("/cfg/com.calyvane.app"),
       fs::path("/data/Calyvane"),
       fs::path("/h/Pictures/Calyvane")},
      {"empty override counts as unset",
       {{"HOME", "/h"}, {"CALYVANE_DATA_DIR", ""}},
       fs::path("/h/.config/com.calyvane.app"),
       fs::path("/h/.local/share/Calyvane"),
       fs::path("/h/Pictures/Calyvane")},
      {"absolute override",
       {{"HOME", "/h"}, {"CALYVANE_DATA_DIR", "/t/x"}},
       fs::path("/t/x/appdata"),
       fs::path("/t/x/local"),
       fs::path("/t/x/pictures")},
      {"relative override is taken against the working folder",
       {{"CALYVANE_DATA_DIR", "testdata/./a/../b"}},
       cwd / "testdata/b/appdata",
       cwd / "testdata/b/local",
       cwd / "testdata/b/pictures"},
      {"blanks are not trimmed",
       {{"CALYVANE_DATA_DIR", "/t/ x "}},
       fs::path("/t/ x /appdata"),
       fs::path("/t/ x /local"),
       fs::path("/t/ x /pictures")},
      {"override needs no known folder", {{"CALYVANE_DATA_DIR", "/o"}}, fs::path("/o/appdata"), fs::path("/o/local"),
       fs::path("/o/pictures")},
      {"no known folders", {}, std::nullopt, fs::path("./Calyvane"), std::nullopt},
  };
  for (const auto& c : cases) {
    FakeEnv env{c.vars};
    auto app = app_data_dir(env.lookup());
    // The result is turned into an optional first, so that whatever error it holds compares equal
    // to a row's nullopt.
    EXPECT_EQ(app ? std::optional<fs::path>(*app) : std::nullopt, c.app) << c.name;
    EXPECT_EQ(local_data_dir(env.lookup()), c.local) << c.name;
    EXPECT_EQ(pictures_dir(env.lookup()), c.pictures) << c.name;
    if (c.app) {
      EXPECT_EQ(*settings_file_path(env.lookup()), *c.app / "calyvane-settings.json") << c.name;
      EXPECT_EQ(settings_store_path(env.lookup()), *c.app / "calyvane-settings.json") << c.name;
    } else {
      // Without an app data folder the two paths differ: settings_file_path fails, while
      // settings_store_path falls back to the bare file name, which is relative to the working
      // folder.
      EXPECT_FALSE(settings_file_path(env.lookup())) << c.name;
      EXPECT_EQ(settings_store_path(env.lookup()), fs::path("calyvane-settings.json")) << c.name;
    }
  }
}

TEST(DataDirsTest, FindSettingsDirOnlyOnceTheFileExists) {
  TempDir root;
  FakeEnv env{{{"CALYVANE_DATA_DIR", root.path().string()}}};
  EXPECT_EQ(find_settings_dir(env.lookup()), std::nullopt);
  // The folder alone is not enough; the answer stays nullopt until the settings file is in it.
  fs::create_directories(root / "appdata");
  EXPECT_EQ(find_settings_dir(env.lookup()), std::nullopt);
  testing::write_text(root / "appdata/calyvane-settings.json", "{}");
  EXPECT_EQ(find_settings_dir(env.lookup()), root / "appdata");
  EXPECT_EQ(find_settings_dir(FakeEnv{}.lookup()), std::nullopt);
}

}  // namespace
}  // namespace calyvane
