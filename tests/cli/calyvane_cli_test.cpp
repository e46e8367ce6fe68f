// The real calyvane-cli binary, called as a reviewer would from a shell.
#include <filesystem>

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
      {std::nullopt, {"invoke", "mpv_pause"}, 1, "\"state not managed: MpvState\"\n"},
      {std::nullopt, {"invoke", "no_such_command", "{}"}, 1, "\"command no_such_command not found\"\n"},
      {std::nullopt, {"invoke", "get_setting", "{not json"}, 2, ""},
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

}  // namespace
}  // namespace calyvane
