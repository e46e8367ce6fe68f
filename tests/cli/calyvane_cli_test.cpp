// The real calyvane-cli binary, called as a reviewer would from a shell.
#include <filesystem>
#include <map>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "support/run_binary.hpp"
#include "support/temp_dir.hpp"

namespace calyvane {
namespace {

std::string cli() { return std::string(CALYVANE_BINARY_DIR) + "/calyvane-cli"; }

struct CliCase {
  std::optional<std::string> settings_file;
  std::vector<std::string> args;
  int exit_code;
  std::string out;
};

TEST(CalyvaneCli, InvokesCommandsAgainstTheDataFolder) {
  const std::vector<CliCase> cases = {
      {std::nullopt,
       {"invoke", "set_setting", R"({"key":"ui_language","value":"de"})"},
       1,
       "\"[E_SETTING_VALUE_INVALID] ui_language must be one of ru|en|zh-CN\"\n"},
      {std::nullopt, {"invoke", "get_setting", R"({"key":"theme"})"}, 0, "null\n"},
      {R"({"theme":"light"})", {"invoke", "get_setting", R"({"key":"theme"})"}, 0, "\"light\"\n"},
      {std::nullopt, {"invoke", "get_theme"}, 0, "\"dark\"\n"},
      {std::nullopt, {"invoke", "mpv_pause"}, 1, "\"[E_NOT_IMPLEMENTED] mpv_pause\"\n"},
      {std::nullopt, {"invoke", "no_such_command", "{}"}, 1, "\"command no_such_command not found\"\n"},
      {std::nullopt, {"invoke", "get_setting", "{not json"}, 2, ""},
      {std::nullopt, {"invoke", "settings_window_expand"}, 2, ""},  // needs the application's windows
      {std::nullopt, {"list"}, 2, ""},
  };
  for (const auto& c : cases) {
    testing::TempDir root;
    if (c.settings_file) {
      std::filesystem::create_directories(root / "appdata");
      testing::write_text(root / "appdata" / "calyvane-settings.json", *c.settings_file);
    }
    std::vector<std::string> argv{cli()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto run = testing::run_binary(argv, {{"CALYVANE_DATA_DIR", root.path().string()}});
    EXPECT_EQ(run.exit_code, c.exit_code) << c.args[0] << " " << (c.args.size() > 1 ? c.args[1] : "") << "\n"
                                          << run.stderr_text;
    EXPECT_EQ(run.stdout_text, c.out);
  }
}

TEST(CalyvaneCli, AWriteIsSeenByTheNextInvocation) {
  testing::TempDir root;
  const std::map<std::string, std::string> env{{"CALYVANE_DATA_DIR", root.path().string()}};
  auto set = testing::run_binary({cli(), "invoke", "set_setting", R"({"key":"theme","value":"light"})"}, env);
  ASSERT_EQ(set.exit_code, 0) << set.stderr_text;
  EXPECT_EQ(set.stdout_text, "null\n");
  auto get = testing::run_binary({cli(), "invoke", "get_setting", R"({"key":"theme"})"}, env);
  EXPECT_EQ(get.stdout_text, "\"light\"\n");
  EXPECT_TRUE(std::filesystem::exists(root / "appdata" / "calyvane-settings.json"));
}

TEST(CalyvaneCli, PassesTheStartUpGuardLikeTheApplication) {
  auto refused = testing::run_binary({cli(), "invoke", "get_setting", R"({"key":"theme"})"},
                                     {{"CALYVANE_REQUIRE_TEST_DATA_DIR", "1"}});
  EXPECT_EQ(refused.exit_code, 78);
  EXPECT_TRUE(refused.stderr_text.starts_with("Calyvane refused to start.\nCALYVANE_REQUIRE_TEST_DATA_DIR=1 is set"))
      << refused.stderr_text;
  EXPECT_EQ(refused.stdout_text, "");
}

TEST(CalyvaneCli, RunsTheLogAndDiagnosticsCommands) {
  testing::TempDir root;
  const std::map<std::string, std::string> env{{"CALYVANE_DATA_DIR", (root / "data").string()},
                                               {"CALYVANE_REQUIRE_TEST_DATA_DIR", "1"},
                                               {"HOME", (root / "home").string()}};
  auto level = testing::run_binary({cli(), "invoke", "logs_set_level", R"({"level":"warn"})"}, env);
  EXPECT_EQ(level.exit_code, 0) << level.stderr_text;
  EXPECT_EQ(level.stdout_text, "\"warn\"\n");
  auto levels = testing::run_binary({cli(), "invoke", "logs_get_levels"}, env);
  EXPECT_EQ(levels.stdout_text, "[\"debug\",\"info\",\"warn\",\"error\"]\n") << levels.stderr_text;
  auto bundle = testing::run_binary({cli(), "invoke", "diagnostics_bundle"}, env);
  ASSERT_EQ(bundle.exit_code, 0) << bundle.stderr_text << bundle.stdout_text;
  auto path = nlohmann::json::parse(bundle.stdout_text).get<std::string>();
  EXPECT_TRUE(path.starts_with(root.path().string())) << path;
  EXPECT_TRUE(std::filesystem::exists(path)) << path;
}

}  // namespace
}  // namespace calyvane
