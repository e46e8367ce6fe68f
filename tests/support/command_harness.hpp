#pragma once
// The application's command table behind a running headless shell, with a
// data folder of its own: what a page meets when it calls a command.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/command_table.hpp"
#include "platform/headless/headless_shell.hpp"
#include "support/scoped_env.hpp"
#include "support/shell_printers.hpp"
#include "support/temp_dir.hpp"

namespace calyvane::testing {

class CommandHarness {
 public:
  // `settings_file`: the settings file's content before the first command,
  // or none for a first run (the application data folder exists either way,
  // as it does once the application has started).
  explicit CommandHarness(std::optional<std::string> settings_file = std::nullopt)
      : env_("CALYVANE_DATA_DIR", root_.path().string()) {
    std::filesystem::create_directories(app_data());
    if (settings_file) write_text(settings_path(), *settings_file);
    shell::ShellBuilder b;
    b.invoke_handler(app::dispatch_command);
    sh_ = std::make_unique<shell::HeadlessShell>(std::move(b), shell::HeadlessOptions{{2, 2}});
    EXPECT_TRUE(sh_->start());
  }

  std::filesystem::path app_data() const { return root_.path() / "appdata"; }
  std::filesystem::path settings_path() const { return app_data() / "calyvane-settings.json"; }
  std::filesystem::path backup_path() const { return app_data() / "calyvane-settings.bak.json"; }

  shell::CommandAnswer call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    auto f = sh_->invoke("settings", name, std::move(args));
    if (f.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << name << ": no answer within 10 s";
      return shell::CommandAnswer::failure_text("no answer");
    }
    return f.get();
  }

  // The settings file as saved, or null when there is none.
  nlohmann::json saved() const {
    if (!std::filesystem::exists(settings_path())) return nullptr;
    return nlohmann::json::parse(read_text(settings_path()));
  }

  shell::HeadlessShell& shell() { return *sh_; }

 private:
  TempDir root_;
  ScopedEnv env_;
  std::unique_ptr<shell::HeadlessShell> sh_;
};

inline shell::CommandAnswer ok(nlohmann::json v) { return shell::CommandAnswer::success(std::move(v)); }
inline shell::CommandAnswer err(std::string text) { return shell::CommandAnswer::failure_text(std::move(text)); }

}  // namespace calyvane::testing
