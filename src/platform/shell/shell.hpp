#pragma once
// The desktop application shell as the rest of the program sees it: the
// application handle handed to the setup routine, the run-event handler,
// command handlers and services. Adapters: headless (in-memory windows and
// tray; tests and calyvane-cli) and gtk (the real desktop).
//
// Threads: the shell's event loop runs on one thread, the main thread. Setup,
// run events, window events, tray handlers and sync commands run there. Every
// member below may be called from any thread unless it says otherwise.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "platform/shell/event_hub.hpp"
#include "platform/shell/geometry.hpp"
#include "platform/shell/plugin.hpp"
#include "platform/shell/state_registry.hpp"
#include "platform/shell/tray.hpp"
#include "platform/shell/window.hpp"
#include "platform/shell/worker_pools.hpp"

namespace calyvane::shell {

class Shell {
 public:
  virtual ~Shell() = default;

  // Managed state, one object per type.
  virtual StateRegistry& state() = 0;
  template <typename T>
  Result<std::shared_ptr<T>> state_of() {
    return state().get<T>();
  }

  // The "tasks" and "blocking" worker pools.
  virtual WorkerPools& pools() = 0;

  // Sends an event to native listeners (synchronously, on this thread) and to
  // every page.
  virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;
  virtual ListenerId listen(std::string event, EventListener listener) = 0;
  virtual void unlisten(ListenerId id) = 0;

  virtual bool is_main_thread() const = 0;
  // Queues `f` on the main thread; an error when the event loop has ended.
  virtual Result<void> run_on_main_thread(std::function<void()> f) = 0;
  // Runs `f` on the main thread and waits for it. On the main thread itself
  // `f` runs inline (queuing it there and waiting would never return). An
  // error when the loop ended before `f` could run; what `f` throws is
  // rethrown to the caller.
  virtual Result<void> run_on_main_thread_blocking(std::function<void()> f) = 0;

  // Windows by label; null when there is no such window.
  virtual std::shared_ptr<ShellWindow> window(std::string_view label) = 0;
  virtual std::vector<std::string> window_labels() = 0;
  virtual Result<std::shared_ptr<ShellWindow>> create_window(const WindowOptions& spec) = 0;
  // The monitor holding the desktop's origin, when the shell knows one.
  virtual Result<std::optional<Monitor>> primary_monitor() = 0;
  // Every monitor of the desktop, with its work area.
  virtual Result<std::vector<Monitor>> available_monitors() = 0;

  virtual Result<std::shared_ptr<ShellTray>> create_tray(TrayOptions spec) = 0;
  virtual std::shared_ptr<ShellTray> tray(std::string_view id) = 0;

  // A registered plug-in by its call name ("wallpaper", "store"...), or null.
  virtual std::shared_ptr<ShellPlugin> plugin(std::string_view name) = 0;

  // Asks the event loop to end with `code`: raises an exit request carrying
  // the code (which the run-event handler may cancel), then the exit event.
  virtual void exit(int code) = 0;
};

// run_on_main_thread_blocking for a closure with a result.
template <typename F, typename R = std::invoke_result_t<F>>
  requires(!std::is_void_v<R>)
Result<R> run_on_main_thread_blocking(Shell& shell, F f) {
  std::optional<R> out;
  auto done = shell.run_on_main_thread_blocking([&] { out.emplace(f()); });
  if (!done) return fail(done.error());
  return std::move(*out);
}

}  // namespace calyvane::shell
