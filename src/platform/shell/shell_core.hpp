#pragma once
// What every shell adapter shares: the builder, managed state, the command
// router, the event hub, the run-event handler call and the main-thread
// hand-over built on the adapter's own queue. An adapter supplies the queue
// (`post`), the main-thread test, where page events go, and everything of its
// windows and tray.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/shell/builder.hpp"
#include "platform/shell/command_router.hpp"
#include "platform/shell/event_hub.hpp"
#include "platform/shell/run_events.hpp"
#include "platform/shell/shell.hpp"
#include "platform/shell/state_registry.hpp"

namespace calyvane::shell {

class ShellCore : public Shell {
 public:
  StateRegistry& state() override { return registry_; }
  void emit(std::string_view event, const nlohmann::json& payload) override;
  ListenerId listen(std::string event, EventListener listener) override;
  void unlisten(ListenerId id) override;
  Result<void> run_on_main_thread(std::function<void()> f) override;
  Result<void> run_on_main_thread_blocking(std::function<void()> f) override;
  std::shared_ptr<ShellPlugin> plugin(std::string_view name) override;

 protected:
  // Registers the builder's plug-ins with the router, in their order.
  explicit ShellCore(ShellBuilder builder);

  // Queues `job` on the main thread; false (and `job` dropped) once the
  // event loop has ended. Any thread.
  virtual bool post(std::function<void()> job) = 0;
  // An emitted event on its way to the pages (the thread that emitted).
  virtual void deliver_to_pages(const std::string& event, const nlohmann::json& payload) = 0;

  // Main thread: hands `event` to the builder's run-event handler (what it
  // throws is logged) and answers whether the handler prevented the default.
  bool deliver(const RunEvent& event);

  ShellBuilder builder_;
  StateRegistry registry_;
  CommandRouter router_;
  EventHub hub_;
};

}  // namespace calyvane::shell
