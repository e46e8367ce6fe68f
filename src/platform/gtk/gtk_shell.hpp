#pragma once
// The GTK adapter of the shell port: the GTK main loop on the main thread,
// one GtkWindow with a WebKitGTK web view per shell window, pages served from
// the application's own URI scheme, the IPC message handler, events to pages
// and the run and window events of the builder's handler.
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/media_server.hpp"
#include "platform/shell/desktop_shell.hpp"
#include "platform/shell/shell_core.hpp"

typedef struct _GtkWidget GtkWidget;

namespace calyvane::shell {

class GtkShellWindow;
class GtkShellTray;

inline constexpr std::string_view kAppScheme = "calyvane";

class GtkShell final : public ShellCore, public DesktopShell {
 public:
  GtkShell(ShellBuilder builder, AppContext context);
  ~GtkShell() override;

  // Claims the single instance, opens the display and creates the
  // configured windows (hidden).
  Result<void> build();

  const std::function<void(Shell&)>& termination_handler() const { return builder_.termination_handler(); }

  // DesktopShell
  int run() override;
  platform::DisplaySource display_source() override;
  void watch_displays(DisplayWatchEvents events) override;

  // Shell
  WorkerPools& pools() override { return *pools_; }
  bool is_main_thread() const override;
  std::shared_ptr<ShellWindow> window(std::string_view label) override;
  std::vector<std::string> window_labels() override;
  Result<std::shared_ptr<ShellWindow>> create_window(const WindowOptions& spec) override;
  Result<std::optional<Monitor>> primary_monitor() override;
  Result<std::vector<Monitor>> available_monitors() override;
  Result<std::shared_ptr<ShellTray>> create_tray(TrayOptions spec) override;
  std::shared_ptr<ShellTray> tray(std::string_view id) override;
  void exit(int code) override;

  // --- for the adapter's own pieces (main thread unless said otherwise)
  std::shared_ptr<GtkShellWindow> gtk_window(std::string_view label);
  // A page called a command; `answer` is called once with the reply JSON text.
  void on_page_call(const std::string& window_label, const std::string& message,
                    std::function<void(std::string)> answer);
  // Page listeners of the core "event" module (any thread).
  void add_page_listener(const std::string& window_label, const std::string& event, std::int64_t handler);
  void remove_page_listener(const std::string& window_label, const std::string& event, std::int64_t handler);
  // A window event from GTK; answers true when the handler cancelled it.
  bool on_window_event(const std::string& label, WindowEventKind kind);
  void on_window_destroyed(const std::string& label);
  // A tray menu item was chosen (main thread).
  void on_tray_menu_item(const std::string& tray_id, const std::string& item_id);
  // "http://127.0.0.1:PORT/TOKEN/" of the loopback media server, or empty
  // when it does not run.
  std::string media_base_url() const { return media_server_ ? media_server_->base_url() : std::string(); }

 private:
  // ShellCore: GLib idle sources drain the queue; page events become scripts.
  bool post(std::function<void()> job) override;
  void deliver_to_pages(const std::string& event, const nlohmann::json& payload) override;
  void drain();
  static int drain_source(void* self);
  void handle_exit_request(std::optional<int> code);
  void run_setup();
  void end_loop(int code);

  AppContext context_;
  std::thread::id main_thread_;

  std::mutex queue_mutex_;
  std::deque<std::function<void()>> queue_;
  bool drain_scheduled_ = false;
  std::atomic<bool> ended_{false};
  bool loop_running_ = false;
  bool ended_at_claim_ = false;  // a second launch, or a start the folder's tools kept out
  int exit_code_ = 0;
  std::unique_ptr<MediaServer> media_server_;

  mutable std::mutex mutex_;  // windows_, trays_, page_listeners_
  std::map<std::string, std::shared_ptr<GtkShellWindow>, std::less<>> windows_;
  std::map<std::string, std::shared_ptr<GtkShellTray>, std::less<>> trays_;
  struct PageListener {
    std::string window;
    std::string event;
    std::int64_t handler;
    auto operator<=>(const PageListener&) const = default;
  };
  std::set<PageListener> page_listeners_;

  // Last: joined first on destruction, while everything a job touches exists.
  std::unique_ptr<WorkerPools> pools_;
};

}  // namespace calyvane::shell
