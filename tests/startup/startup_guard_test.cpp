#include <gtest/gtest.h>

#include <algorithm>

#include "startup/data_dirs.hpp"
#include "startup/role.hpp"
#include "startup/startup_guard.hpp"
#include "support/fake_env.hpp"
#include "support/run_binary.hpp"
#include "support/temp_dir.hpp"

namespace calyvane {
namespace {

using testing::FakeEnv;
using testing::TempDir;
namespace fs = std::filesystem;

const std::string kMessageA =
    "CALYVANE_REQUIRE_TEST_DATA_DIR=1 is set but CALYVANE_DATA_DIR is not. Refusing to start: the app would have "
    "written to the user's real settings, logs and saved frames. Set CALYVANE_DATA_DIR to a throwaway directory, or "
    "unset CALYVANE_REQUIRE_TEST_DATA_DIR to launch normally.";

std::string message_b(const std::string& dir) {
  return "CALYVANE_DATA_DIR=" + dir +
         " is the user's real data (or contains it, or sits inside it). Refusing to start: a test run pointed here "
         "would destroy real settings, logs or saved frames. Use a directory of its own.";
}

std::string upper(std::string s) {
  std::ranges::transform(s, s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

TEST(StartupGuardTest, SwitchValues) {
  struct Case {
    std::optional<std::string> raw;
    bool on;
  };
  const Case cases[] = {
      {std::nullopt, false}, {"", false},        {"0", false},          {"true", false},
      {"11", false},         {"1", true},        {" 1 ", true},         {"\t1\n", true},
      {"\xC2\xA0" "1", true}, {"\xff" "1", false}, {"1 1", false},        {"l", false},
  };
  for (const auto& c : cases) EXPECT_EQ(guard_switch_on(c.raw), c.on) << (c.raw ? *c.raw : "<unset>");
}

TEST(StartupGuardTest, Normalisation) {
  EXPECT_EQ(normalize_guard_path("/Home/User/.Config/"), "\\home\\user\\.config");
  EXPECT_EQ(normalize_guard_path("/ÄRGER//"), "\\ärger");
  EXPECT_EQ(normalize_guard_path(fs::path("/a\xff")), "\\a\xEF\xBF\xBD");
}

// Switch values x where the override points, against a home of its own.
TEST(StartupGuardTest, SwitchTimesFolderRelations) {
  TempDir t;
  const fs::path home = t / "home";
  const fs::path local = home / ".local/share";
  const fs::path roaming = home / ".config" / "com.calyvane.app";
  const fs::path pictures = home / "Pictures" / "Calyvane";
  fs::create_directories(local / "Calyvane");
  fs::create_directories(roaming);
  fs::create_directories(pictures / "frames");
  fs::create_directories(t / "fresh");
  fs::create_symlink(roaming, t / "link-to-settings");
  fs::create_symlink(home, t / "link-to-home");
  fs::create_symlink(home / ".config", t / "link-to-config");
  fs::create_symlink(t / "fresh", t / "link-to-fresh");
  FakeEnv base{{{"HOME", home.string()}}};

  struct Relation {
    const char* name;
    std::optional<std::string> override_value;
    enum { Pass, A, B } on_result;
  };
  const Relation relations[] = {
      {"override unset", std::nullopt, Relation::A},
      {"override empty", "", Relation::A},
      {"fresh folder", (t / "fresh").string(), Relation::Pass},
      {"settings folder, upper case, trailing slash", upper(roaming.string()) + "/", Relation::B},
      {"local data folder itself (contains Calyvane)", local.string(), Relation::B},
      {"inside the pictures folder", (pictures / "frames").string(), Relation::B},
      {"sibling whose name only begins the same", (local / "CalyvaneTest").string(), Relation::Pass},
      {"symlink to the settings folder", (t / "link-to-settings").string(), Relation::B},
      {"symlink to a folder containing real data", (t / "link-to-home").string(), Relation::B},
      {"path through a symlink into real data", (t / "link-to-config" / "com.calyvane.app" / "x").string(),
       Relation::B},
      {"symlink to a fresh folder", (t / "link-to-fresh").string(), Relation::Pass},
      {"relative path into real data", "home/.config/com.calyvane.app/../com.calyvane.app", Relation::B},
  };
  const std::pair<std::optional<std::string>, bool> switches[] = {
      {std::nullopt, false}, {"0", false}, {"true", false}, {"11", false}, {"1", true}, {" 1 ", true}};

  const fs::path saved_cwd = fs::current_path();
  fs::current_path(t.path());  // for the relative case
  for (const auto& [sw, on] : switches) {
    for (const auto& r : relations) {
      FakeEnv env = base;
      if (sw) env.vars["CALYVANE_REQUIRE_TEST_DATA_DIR"] = *sw;
      if (r.override_value) env.vars["CALYVANE_DATA_DIR"] = *r.override_value;
      auto refusal = check_startup_guard(env.lookup());
      const std::string label = std::string(r.name) + " / switch " + (sw ? "'" + *sw + "'" : "unset");
      if (!on || r.on_result == Relation::Pass) {
        EXPECT_EQ(refusal, std::nullopt) << label;
      } else if (r.on_result == Relation::A) {
        EXPECT_EQ(refusal, kMessageA) << label;
      } else {
        EXPECT_EQ(refusal, message_b(data_dir_override(env.lookup())->string())) << label;
      }
    }
  }
  fs::current_path(saved_cwd);
}

TEST(StartupGuardTest, UnresolvableFoldersAreSkipped) {
  // No HOME: there are no real folders to compare with; the override passes.
  FakeEnv env{{{"CALYVANE_REQUIRE_TEST_DATA_DIR", "1"}, {"CALYVANE_DATA_DIR", "/tmp/x"}}};
  EXPECT_EQ(check_startup_guard(env.lookup()), std::nullopt);
  // Only the data folder known: it is still compared.
  env.vars["XDG_DATA_HOME"] = "/tmp/x/share";
  EXPECT_EQ(check_startup_guard(env.lookup()), message_b("/tmp/x"));
}

TEST(StartupGuardTest, RealFolderListOrder) {
  FakeEnv env{{{"HOME", "/h"}}};
  EXPECT_EQ(real_data_folders(env.lookup()),
            (std::vector<fs::path>{"/h/.local/share/Calyvane", "/h/.local/share/Calyvane", "/h/Pictures/Calyvane",
                                   "/h/.config/com.calyvane.app"}));
}

TEST(RoleChoiceTest, WallpaperHostSwitchAnywhereExactly) {
  struct Case {
    std::vector<std::string> args;
    Role role;
  };
  const Case cases[] = {
      {{"calyvane"}, Role::Application},
      {{"calyvane", "--wallpaper-host"}, Role::WallpaperHost},
      {{"calyvane", "--monitor=1", "--wallpaper-host"}, Role::WallpaperHost},
      {{"calyvane", "--wallpaper-host", "x"}, Role::WallpaperHost},
      {{"calyvane", "--wallpaper-host=1"}, Role::Application},
      {{"calyvane", "--Wallpaper-Host"}, Role::Application},
      {{"calyvane", " --wallpaper-host"}, Role::Application},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_role(c.args), c.role) << c.args.back();
}

// The real binary, with a home of its own.
TEST(StartupGuardBinaryTest, RefusesOrPassesEndToEnd) {
  TempDir t;
  const fs::path home = t / "home";
  const fs::path roaming = home / ".config" / "com.calyvane.app";
  fs::create_directories(roaming);
  fs::create_directories(t / "fresh");
  fs::create_symlink(roaming, t / "link");
  const std::map<std::string, std::string> base{{"HOME", home.string()}, {"PATH", "/usr/bin:/bin"}};
  const std::string heading = "Calyvane refused to start.\n";

  struct Case {
    const char* name;
    std::map<std::string, std::string> extra;
    std::vector<std::string> args;
    int code;
    std::string stderr_text;
  };
  const Case cases[] = {
      {"switch on, no override", {{"CALYVANE_REQUIRE_TEST_DATA_DIR", " 1 "}}, {}, 78, heading + kMessageA + "\n"},
      {"override = real settings folder",
       {{"CALYVANE_REQUIRE_TEST_DATA_DIR", "1"}, {"CALYVANE_DATA_DIR", roaming.string()}},
       {},
       78,
       heading + message_b(roaming.string()) + "\n"},
      {"override = symlink to it",
       {{"CALYVANE_REQUIRE_TEST_DATA_DIR", "1"}, {"CALYVANE_DATA_DIR", (t / "link").string()}},
       {"--wallpaper-host"},
       78,
       heading + message_b((t / "link").string()) + "\n"},
      // Let through, the application finds no display in this environment
      // and stops at building its shell.
      {"fresh folder", {{"CALYVANE_REQUIRE_TEST_DATA_DIR", "1"}, {"CALYVANE_DATA_DIR", (t / "fresh").string()}}, {}, 1, ""},
      {"fresh folder, host role",
       {{"CALYVANE_REQUIRE_TEST_DATA_DIR", "1"}, {"CALYVANE_DATA_DIR", (t / "fresh").string()}},
       {"--wallpaper-host"},
       0,
       ""},
  };
  for (const auto& c : cases) {
    auto env = base;
    env.insert(c.extra.begin(), c.extra.end());
    std::vector<std::string> argv{testing::calyvane_bin()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto run = testing::run_binary(argv, env);
    EXPECT_EQ(run.exit_code, c.code) << c.name;
    if (c.code == 78) {
      EXPECT_EQ(run.stderr_text, c.stderr_text) << c.name;
    }
    if (c.code == 1) {
      EXPECT_NE(run.stderr_text.find("Fatal: failed to build"), std::string::npos) << c.name << ": " << run.stderr_text;
    }
  }
  // Refusing creates nothing.
  EXPECT_TRUE(fs::is_empty(roaming));
  EXPECT_FALSE(fs::exists(home / ".local"));
}

TEST(StartupGuardTest, ARootBelowTheOverrideThatLinksIntoTheRealDataIsRefused) {
  TempDir t;
  const fs::path real = t / "home" / ".config" / "com.calyvane.app";
  fs::create_directories(real);
  const fs::path data = t / "data";
  fs::create_directories(data);
  GuardInputs in{"1", data, {real}, override_roots(data)};
  EXPECT_EQ(guard_refusal(in), std::nullopt);  // a plain folder of its own
  fs::create_symlink(real, data / "appdata");
  in.roots = override_roots(data);
  EXPECT_EQ(guard_refusal(in), message_b(data.string()));
}

}  // namespace
}  // namespace calyvane
