#include "commands/app_update.hpp"

#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "commands/system.hpp"
#include "manifest/app_manifest.hpp"
#include "logging/log.hpp"
#include "platform/known_folders.hpp"
#include "platform/notifications.hpp"
#include "platform/process.hpp"
#include "services/app_update/install_folder.hpp"
#include "services/http/url.hpp"
#include "settings/store_helpers.hpp"

namespace calyvane::commands {
namespace fs = std::filesystem;
using app_update::kLogTarget;

namespace {

std::mutex g_tray_mu;
std::function<void()> g_tray_rebuild;

// The install root when this copy runs from "<root>/<version>/" with
// "<root>/current" naming that folder; none for a copy a package manager
// installed, which is updated by that package manager instead.
std::optional<fs::path> install_root() {
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  auto version_dir = exe.parent_path();
  auto root = version_dir.parent_path();
  auto current = fs::canonical(root / "current", ec);
  if (ec || !fs::is_symlink(root / "current") || current != fs::canonical(version_dir, ec)) return std::nullopt;
  return root;
}

std::shared_ptr<SettingsStore> open_store() {
  auto store = open_settings_store();
  return store ? *store : nullptr;
}

std::expected<app_update::Updater, std::string> build_updater() {
  const auto& config = manifest::app_manifest().updater;
  app_update::UpdaterSettings settings;
  settings.endpoint = config.endpoints.empty() ? std::string() : config.endpoints.front();
  settings.public_key = config.pubkey;
  settings.current_version = manifest::app_manifest().version;
#if defined(CALYVANE_TEST_HOOKS)
  // Test builds sign their own packages and serve them from loopback.
  if (auto endpoint = platform::process_env(std::string(app_update::kEndpointEnv).c_str());
      endpoint && !endpoint->empty()) {
    auto url = http::parse_url(*endpoint);
    if (!url) return std::unexpected(fmt::format("{}: {}", app_update::kEndpointEnv, url.error()));
    settings.endpoint = *endpoint;
    log::info(kLogTarget, "endpoint overridden: " + *endpoint);
  }
  if (auto key = platform::process_env(std::string(app_update::kPublicKeyEnv).c_str()); key && !key->empty())
    settings.public_key = *key;
#endif
  settings.managed_elsewhere = !install_root().has_value();
  auto client = http::build_media_client(600);
  if (!client) return std::unexpected(client.error().text);
  return app_update::Updater(std::move(settings), std::move(*client));
}

// A click on the update-available toast (on the notification itself or on
// its install button) starts the same install as the tray's item.
void show_toast(shell::Shell& shell, const std::string& title, const std::string& body, bool click_installs) {
  std::vector<platform::NotificationAction> actions;
  std::function<void(const std::string&)> on_action;
  if (click_installs) {
    auto label = std::string(app_update::install_action_label(app_update::ui_language_index(open_store())));
    actions = {{"default", label}, {"install", label}};
    on_action = [&shell](const std::string&) { on_toast_activated(shell); };
  }
  auto shown = platform::show_notification("com.calyvane.app", title, body, actions, std::move(on_action));
  if (!shown) log::warn(kLogTarget, "toast failed: " + shown.error());
}

}  // namespace

platform::ProcessSpec start_after_exit_spec(int pid, const std::filesystem::path& program) {
  // Started earlier, the new version would find this instance still running
  // and hand over to it. The waiting runs in a subshell in the background:
  // the shell itself is ended with this process like every child, while a
  // process it forks carries no such tie and outlives it. The pid and the
  // path are arguments, never spliced into the script.
  platform::ProcessSpec spec;
  spec.program = "/bin/sh";
  spec.args = {"-c", "(while kill -0 \"$1\" 2>/dev/null; do sleep 0.2; done; exec \"$2\") &", "calyvane-restart",
               std::to_string(pid), program.string()};
  return spec;
}

app_update::UpdateState& update_state() { return app_update::process_update_state(); }

void set_update_tray_rebuilder(std::function<void()> rebuild) {
  std::lock_guard lock(g_tray_mu);
  g_tray_rebuild = std::move(rebuild);
}

app_update::UpdateHooks make_update_hooks(shell::Shell& shell) {
  app_update::UpdateHooks hooks;
  hooks.open_store = open_store;
  hooks.unix_now = app_update::unix_now_secs;
  hooks.build_updater = build_updater;
  hooks.emit = [&shell](std::string_view event, const nlohmann::json& payload) { shell.emit(event, payload); };
  hooks.rebuild_tray_menu = [] {
    std::function<void()> rebuild;
    {
      std::lock_guard lock(g_tray_mu);
      rebuild = g_tray_rebuild;
    }
    if (rebuild) rebuild();
  };
  hooks.show_toast = [&shell](const std::string& title, const std::string& body, bool click_installs) {
    show_toast(shell, title, body, click_installs);
  };
  hooks.spawn = [&shell](std::function<void()> task) { shell.pools().spawn(std::move(task), "update install"); };
  hooks.apply = [&shell](const app_update::Update& update,
                         const std::string& package) -> std::expected<void, std::string> {
    auto root = install_root();
    if (!root) return std::unexpected(std::string("this copy is not updated by the application"));
    auto installed = app_update::unpack_and_switch(*root, update.version, package);
    if (!installed) return std::unexpected(installed.error());
    auto spec = start_after_exit_spec(::getpid(), *root / "current" / "calyvane");
    if (auto started = platform::start_detached_process(spec); !started)
      return std::unexpected(fmt::format("starting the new version: {}", started.error().message));
    // The desktop gets its own wallpapers back and the session its clean
    // end before the new version takes over.
    update_state().teardown_done = true;
    teardown_before_update(shell);
    shell.exit(0);
    return {};
  };
  return hooks;
}

void on_toast_activated(shell::Shell& shell) { app_update::install_pending_update(update_state(), make_update_hooks(shell)); }

std::optional<std::chrono::seconds> update_check_test_delay() {
#if defined(CALYVANE_TEST_HOOKS)
  auto text = platform::process_env(std::string(kCheckAfterEnv).c_str());
  if (!text || text->empty()) return std::nullopt;
  unsigned seconds = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), seconds);
  if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return std::chrono::seconds(seconds);
#else
  return std::nullopt;
#endif
}

void start_update_checks(shell::Shell& shell) {
  auto first_wait = update_check_test_delay();
  if (first_wait)
    log::info(kLogTarget, fmt::format("auto-check on for a test run: first check after {} s", first_wait->count()));
  // A thread of its own: the loop sleeps for hours and must not hold a
  // worker of the task pool.
  std::thread([&shell, first_wait] {
    auto hooks = make_update_hooks(shell);
    bool first = true;
    app_update::run_update_check_loop(update_state(), hooks, [&](std::chrono::seconds s) {
      std::this_thread::sleep_for(first && first_wait ? *first_wait : s);
      first = false;
      return true;
    });
  }).detach();
}

Result<nlohmann::json> check_app_update(shell::Shell& shell) {
  auto reply = app_update::check_app_update(update_state(), make_update_hooks(shell));
  if (!reply) return fail_message(reply.error());
  return *reply;
}

Result<nlohmann::json> get_pending_update() {
  auto version = update_state().pending.version();
  return version ? nlohmann::json(*version) : nlohmann::json(nullptr);
}

Result<nlohmann::json> install_app_update(shell::Shell& shell) {
  if (!update_state().pending.version()) return fail_message("no update pending");
  app_update::install_pending_update(update_state(), make_update_hooks(shell));
  return nlohmann::json(nullptr);
}

}  // namespace calyvane::commands
