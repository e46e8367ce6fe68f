#pragma once
// Application updates: the updater (manifest check, capped download,
// signature check bound to the version), the pending-update slot, the
// announcement, the background check pass and the install guard.
//
// What the rest of the application provides (the event emitter, the tray
// menu rebuild, the toast, the settings store, the clock, the unpack and
// restart) comes in through UpdateHooks, so that the tray and the shell can
// plug in without this module knowing them.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "services/http/client.hpp"
#include "settings/settings_store.hpp"

namespace calyvane::app_update {

inline constexpr std::string_view kLogTarget = "UPDATER";
inline constexpr std::string_view kLastCheckedKey = "appUpdateLastChecked";
inline constexpr std::string_view kEndpointEnv = "CALYVANE_UPDATE_ENDPOINT";
inline constexpr std::string_view kPublicKeyEnv = "CALYVANE_UPDATE_PUBKEY";
// The platform entry of this build in the update manifest.
inline constexpr std::string_view kPlatformKey = "linux-x86_64";
inline constexpr std::uint64_t kManifestCap = 1u << 20;
inline constexpr std::uint64_t kDefaultPackageCap = 512ull << 20;

// An update found by a check: the version, its release notes and where the
// signed package lies.
struct Update {
  std::string version;
  std::optional<std::string> notes;
  std::string url;
  std::string signature;
};

// -1, 0 or 1: dotted numeric versions, a pre-release suffix ("-rc.1")
// ordering below its release. Nullopt when either is not a version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

struct UpdaterSettings {
  std::string endpoint;
  std::string public_key;
  std::string current_version;
  std::uint64_t max_package_bytes = kDefaultPackageCap;
  // A copy installed by a package manager: every check finds no update.
  bool managed_elsewhere = false;
};

class Updater {
 public:
  Updater(UpdaterSettings settings, http::HttpClient client);

  // No newer version (nullopt), an update, or an error text.
  std::expected<std::optional<Update>, std::string> check() const;

  using ChunkFn = std::function<void(std::uint64_t chunk, std::optional<std::uint64_t> total)>;
  using FinishFn = std::function<void()>;
  // Downloads the package and verifies its signature, whose trusted comment
  // must name this update's version, itself above the running one. Answers
  // the verified bytes; nothing is unpacked here.
  std::expected<std::string, std::string> download_verified(const Update& update, const ChunkFn& on_chunk,
                                                           const FinishFn& on_finish) const;

  const UpdaterSettings& settings() const { return settings_; }

 private:
  UpdaterSettings settings_;
  http::HttpClient client_;
};

// What the application gives the update code.
struct UpdateHooks {
  std::function<std::shared_ptr<SettingsStore>()> open_store;  // null result: cannot be opened
  std::function<std::uint64_t()> unix_now;
  std::function<std::expected<Updater, std::string>()> build_updater;
  std::function<void(std::string_view event, const nlohmann::json& payload)> emit;
  std::function<void()> rebuild_tray_menu;
  std::function<void(const std::string& title, const std::string& body, bool click_installs)> show_toast;
  // Unpacks the verified package as the new version and starts it; an
  // error text on failure.
  std::function<std::expected<void, std::string>(const Update&, const std::string& package)> apply;
  // Runs the install task (a detached thread in the application).
  std::function<void(std::function<void()>)> spawn;
};

// The pending-update slot.
class PendingUpdate {
 public:
  std::optional<Update> get() const;
  std::optional<std::string> version() const;
  void set(Update u);

 private:
  mutable std::mutex mu_;
  std::optional<Update> held_;
};

// 0 Russian, 1 English ("en"), 2 Simplified Chinese ("zh-CN").
int ui_language_index(const std::shared_ptr<SettingsStore>& store);

// The label of the install button on the update-available toast.
std::string_view install_action_label(int language_index);

std::uint64_t unix_now_secs();

struct UpdateState {
  PendingUpdate pending;
  std::atomic<bool> install_running{false};
  std::atomic<bool> teardown_done{false};
};

// The process's update state: the commands fill it, the tray menu shows
// its pending version.
UpdateState& process_update_state();

// Stores the update and, when its version is new, rebuilds the tray menu
// and emits "app-update:available". True when new.
bool announce_update(UpdateState& state, const UpdateHooks& hooks, Update update);

// One pass of the background loop: checks unless the stored stamp is less
// than a day old, then records the attempt, logs and announces.
void run_check_pass(UpdateState& state, const UpdateHooks& hooks);

// The background loop: 60 s, then a pass every 6 hours. `sleep` answers
// false to end the loop (the application's never does).
void run_update_check_loop(UpdateState& state, const UpdateHooks& hooks,
                           const std::function<bool(std::chrono::seconds)>& sleep);

// The command's check: the update's version and notes, or null.
std::expected<nlohmann::json, std::string> check_app_update(UpdateState& state, const UpdateHooks& hooks);

// Starts the install of the held update unless one runs already.
void install_pending_update(UpdateState& state, const UpdateHooks& hooks);
void install_update_task(UpdateState& state, const UpdateHooks& hooks, const Update& update);

}  // namespace calyvane::app_update
