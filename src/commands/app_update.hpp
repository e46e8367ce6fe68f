#pragma once
// The application's side of updates: the updater built from the compiled-in
// configuration, the background loop started by setup, the commands, and
// the install into a new versioned folder of the install root.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>
#include <functional>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "platform/process.hpp"
#include "platform/shell/shell.hpp"
#include "services/app_update/app_update.hpp"

namespace calyvane::commands {

// The process's update state (slot and install guard): app_update::process_update_state().
app_update::UpdateState& update_state();

// The tray's install item and version come from the slot; the tray
// registers here to rebuild its menu when a new version is announced.
void set_update_tray_rebuilder(std::function<void()> rebuild);

app_update::UpdateHooks make_update_hooks(shell::Shell& shell);

// A fire-and-forget start of `program` once the process `pid` has ended.
platform::ProcessSpec start_after_exit_spec(int pid, const std::filesystem::path& program);

// Test-hook builds only: the first wait of the background loop, in whole
// seconds, which also runs it on a test data root (where it is otherwise
// off), so that a run of the whole application can meet its toast.
inline constexpr std::string_view kCheckAfterEnv = "CALYVANE_TEST_UPDATE_CHECK_AFTER";
std::optional<std::chrono::seconds> update_check_test_delay();

// Starts the background check loop on a thread of its own.
void start_update_checks(shell::Shell& shell);

// A click on the update-available toast: the held update's install.
void on_toast_activated(shell::Shell& shell);

Result<nlohmann::json> check_app_update(shell::Shell& shell);
Result<nlohmann::json> get_pending_update();
Result<nlohmann::json> install_app_update(shell::Shell& shell);

}  // namespace calyvane::commands
