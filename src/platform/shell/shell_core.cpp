/*
 * Gives every shell adapter its common behaviour: events go through the hub, plug-in lookups
 * through the router, and main-thread work through the adapter's `post`. An emitted event enters
 * the hub, whose callback leads back to the adapter's `deliver_to_pages`. Run events go to the
 * builder's handler, and what it throws stops here.
 */
#include "platform/shell/shell_core.hpp"

#include <future>

#include "logging/log.hpp"

namespace calyvane::shell {

// `builder_` is declared before `router_`, so it is ready when the router reads it. The hub's
// callback ends in a pure virtual, so nothing may emit until the adapter is constructed.
ShellCore::ShellCore(ShellBuilder builder)
    : builder_(std::move(builder)),
      router_(builder_.permission_table(), builder_.command_handler()),
      hub_([this](const std::string& event, const nlohmann::json& payload) { deliver_to_pages(event, payload); }) {
  for (const auto& entry : builder_.plugins()) router_.add_plugin(entry.plugin);
}

void ShellCore::emit(std::string_view event, const nlohmann::json& payload) { hub_.emit(event, payload); }

ListenerId ShellCore::listen(std::string event, EventListener listener) {
  return hub_.listen(std::move(event), std::move(listener));
}

void ShellCore::unlisten(ListenerId id) { hub_.unlisten(id); }

std::shared_ptr<ShellPlugin> ShellCore::plugin(std::string_view name) { return router_.plugin(name); }

Result<void> ShellCore::run_on_main_thread(std::function<void()> f) {
  if (!post(std::move(f))) return fail_message("event loop has ended");
  return {};
}

Result<void> ShellCore::run_on_main_thread_blocking(std::function<void()> f) {
  if (is_main_thread()) {
    f();
    return {};
  }
  // std::function needs a copyable callable and a packaged_task is move-only, hence the shared
  // pointer.
  auto task = std::make_shared<std::packaged_task<void()>>(std::move(f));
  auto future = task->get_future();
  if (!post([task] { (*task)(); })) return fail_message("event loop has ended");
  // Only the queued job holds the task now: a job dropped unrun breaks the
  // promise instead of leaving this wait hanging.
  task.reset();
  try {
    future.get();  // rethrows what f threw
  } catch (const std::future_error&) {
    return fail_message("event loop ended before the job ran");
  }
  return {};
}

bool ShellCore::deliver(const RunEvent& event) {
  RunEventControl control;
  const auto& handler = builder_.run_event_handler();
  if (!handler) return false;
  try {
    handler(*this, event, control);
  } catch (const std::exception& e) {
    log::error("SHELL", "run-event handler failed", {{"error", e.what()}});
  } catch (...) {
    log::error("SHELL", "run-event handler failed", {{"error", "unknown exception"}});
  }
  // Also reached after a throw, so what the handler set on the control before throwing still
  // counts.
  return control.default_prevented();
}

}  // namespace calyvane::shell
