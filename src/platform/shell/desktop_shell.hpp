#pragma once
// The real desktop shell of this platform, as the application run builds it:
// its plug-ins, then the application itself from the builder and the
// generated context, then the event loop on the calling (main) thread.
//
// Implemented by the platform's desktop adapter (src/platform/gtk on Linux),
// which only the `calyvane` executable links.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "platform/display_info.hpp"
#include "platform/shell/builder.hpp"
#include "platform/shell/permissions.hpp"
#include "platform/shell/plugin.hpp"
#include "platform/shell/tray.hpp"
#include "platform/shell/window.hpp"

namespace calyvane::shell {

class Shell;

struct SingleInstanceOptions {
  // Where the lock file and the hand-over socket live (the application data
  // folder, so a test data folder never meets the user's own instance). The
  // first process also takes the folder from calyvane-cli tools there
  // (platform/tool_lock.hpp).
  std::filesystem::path folder;
  // Runs on the main thread of the first process when a second launch hands
  // over to it.
  std::function<void(Shell&)> on_second_instance;
  // Shows the user a desktop notification (what keeps the folder from the
  // application, or keeps it waiting). It may wait on the session bus: the
  // plug-in calls it on a thread of its own.
  std::function<std::expected<void, std::string>(const std::string& title, const std::string& body)> notify;
};

// The plug-ins this platform offers, one per slot it has.
std::shared_ptr<ShellPlugin> make_single_instance_plugin(SingleInstanceOptions options);
std::shared_ptr<ShellPlugin> make_dialog_plugin();
// The opener's two scope checks, handed in by the application (the shell
// does not read the permission grants itself). A call that carries a scope
// is refused when the check is missing.
struct OpenerScopeChecks {
  std::function<bool(const PermissionScope& scope, std::string_view url)> allows_url;
  // "$APPDATA" in a pattern stands for `app_data_dir`.
  std::function<bool(const PermissionScope& scope, std::string_view path, std::string_view app_data_dir)>
      allows_path;
};

std::shared_ptr<ShellPlugin> make_opener_plugin(OpenerScopeChecks checks);
std::shared_ptr<ShellPlugin> make_process_plugin();
std::shared_ptr<ShellPlugin> make_window_positioner_plugin();
std::shared_ptr<ShellPlugin> make_autostart_plugin();

// What the application's own scheme answers for a request path.
struct PageAnswer {
  int status = 200;
  std::string mime_type;
  std::string body;
  std::string content_security_policy;
};

// What the shell serves to its pages, handed in by the application: the
// shell knows neither the embedded page table nor the asset scope.
struct PageServing {
  // The application scheme's answer for a request path; empty when the
  // program carries no built front end (the placeholder pages answer).
  std::function<PageAnswer(std::string_view path)> app_page;
  // Whether the asset protocol (and the loopback media server with it) is on.
  bool asset_protocol = false;
  // True when a page may be given `file`: links resolved, it lies inside the
  // asset scope. Asked afresh for every request (the folders follow the
  // environment and may appear while the application runs); when missing,
  // every file is refused.
  std::function<bool(const std::filesystem::path& file)> asset_scope_allows;
};

// The generated application context: the windows the configuration creates
// (hidden) before setup runs.
struct AppContext {
  std::string product_name = "Calyvane";
  std::string version;
  std::vector<WindowOptions> windows;
  // The icon every window shows unless it sets its own (empty: the toolkit's).
  RgbaImage window_icon;
  PageServing pages;
};

// What the desktop reports about displays, sleep and the session.
struct DisplayWatchEvents {
  // The monitors were added, removed, moved or resized (main thread).
  std::function<void()> displays_changed;
  // The machine is about to sleep (true) or has woken up (false).
  std::function<void(bool suspending)> sleep;
  // This session was locked (true) or unlocked (false).
  std::function<void(bool locked)> session;
};

class DesktopShell {
 public:
  virtual ~DesktopShell() = default;
  // Runs the event loop on the calling thread until the application exits
  // and answers the exit code. A second launch hands over to the running
  // instance and answers 0 at once, before setup runs.
  virtual int run() = 0;
  // The desktop's monitors, for the application to register while it runs;
  // the source answers none once the event loop has ended.
  virtual platform::DisplaySource display_source() = 0;
  // Starts delivering display, sleep and session changes (once; call it
  // from the main thread before run). Sleep and session changes need the
  // system's session manager; without it only displays are watched.
  virtual void watch_displays(DisplayWatchEvents events) = 0;
};

Result<std::unique_ptr<DesktopShell>> build_desktop_shell(ShellBuilder builder, AppContext context);

// The name the "failed to build" line gives the shell.
std::string_view desktop_shell_name();

// Whether clicks on the tray icon itself reach the tray's icon handler.
// Where they do not (a StatusNotifier tray host opens the icon's menu, or
// does nothing on a left click), the menu offers what a double click would.
bool desktop_tray_reports_icon_clicks();

}  // namespace calyvane::shell
