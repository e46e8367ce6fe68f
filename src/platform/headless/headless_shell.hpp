#pragma once
// The headless adapter of the shell: an event loop on a thread of its own
// (that thread is the "main thread"), in-memory windows and tray, a record of
// every event sent to the pages, and the controls tests and calyvane-cli use
// to call commands and to raise run and window events.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/headless/headless_tray.hpp"
#include "platform/headless/headless_window.hpp"
#include "platform/headless/main_loop.hpp"
#include "platform/shell/builder.hpp"
#include "platform/shell/shell_core.hpp"

namespace calyvane::shell {

struct HeadlessOptions {
  WorkerPools::Sizes pools;
  std::optional<Monitor> primary_monitor = Monitor{"HEADLESS-1", {0, 0}, {1920, 1080}, 1.0};
  // Every monitor of the desktop; empty: the primary monitor alone.
  std::vector<Monitor> monitors;
  // Whether the desktop has a tray host that shows the tray icon.
  bool tray_host = true;
};

struct EmittedEvent {
  std::string name;
  nlohmann::json payload;
};

class HeadlessShell final : public ShellCore {
 public:
  explicit HeadlessShell(ShellBuilder builder, HeadlessOptions options = {});
  ~HeadlessShell() override;

  // Starts the event loop and runs the setup routine on it before anything
  // else. A failing setup ends the loop and comes back as
  // "Failed to setup app: " and its text.
  Result<void> start();

  // A page in window `window_label` calls command `name`.
  std::future<CommandAnswer> invoke(std::string window_label, std::string name,
                                    nlohmann::json args = nlohmann::json::object());

  std::vector<EmittedEvent> emitted_events() const;
  // Waits until an event of that name has been sent to the pages.
  bool wait_for_event(std::string_view name, std::chrono::milliseconds timeout) const;

  // Raises an exit request (with or without a code) as the desktop would;
  // true when the exit went ahead. Waits for the main thread.
  Result<bool> raise_exit_requested(std::optional<int> code);
  // Raises a window event as the desktop would. A close request that is not
  // cancelled destroys the window; the last window going raises an exit
  // request without a code. True when the handler cancelled the event.
  Result<bool> raise_window_event(const std::string& label, WindowEventKind kind);
  Result<void> click_tray_icon(const std::string& tray_id, TrayIconEvent event);
  Result<void> click_tray_menu_item(const std::string& tray_id, const std::string& item_id);
  std::shared_ptr<HeadlessTray> headless_tray(std::string_view id);

  // The code the event loop ended with, once it has ended.
  std::optional<int> wait_for_exit(std::chrono::milliseconds timeout) const;

  // Shell
  WorkerPools& pools() override { return pools_; }
  bool is_main_thread() const override;
  std::shared_ptr<ShellWindow> window(std::string_view label) override;
  std::vector<std::string> window_labels() override;
  Result<std::shared_ptr<ShellWindow>> create_window(const WindowOptions& spec) override;
  Result<std::optional<Monitor>> primary_monitor() override;
  Result<std::vector<Monitor>> available_monitors() override;
  Result<std::shared_ptr<ShellTray>> create_tray(TrayOptions spec) override;
  std::shared_ptr<ShellTray> tray(std::string_view id) override;
  void exit(int code) override;

  // The plug-ins in the order they were registered.
  std::vector<PluginSlot> plugin_order() const;

 private:
  // ShellCore: the loop's queue; page events are recorded.
  bool post(std::function<void()> job) override;
  void deliver_to_pages(const std::string& event, const nlohmann::json& payload) override;

  std::vector<Monitor> monitor_list() const;
  // All on the main thread.
  bool handle_exit_request(std::optional<int> code);
  bool handle_window_event(const std::string& label, WindowEventKind kind);
  void end_loop(int code);
  void on_window_event(const std::string& label, WindowEventKind kind);

  HeadlessOptions options_;
  MainLoop loop_;

  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::vector<EmittedEvent> emitted_;
  std::map<std::string, std::shared_ptr<HeadlessWindow>, std::less<>> windows_;
  std::map<std::string, std::shared_ptr<HeadlessTray>, std::less<>> trays_;
  std::uintptr_t next_handle_ = 0x10000;
  std::optional<int> exit_code_;
  bool started_ = false;

  // Last member: its destructor joins the pool threads first, while
  // everything a running job may touch still exists.
  WorkerPools pools_;
};

}  // namespace calyvane::shell
