/*
 * Runs the shell without a desktop: one loop thread carries setup, command calls, tray clicks and
 * window events, while other threads post to it and wait for results. A focus, move or size change
 * reaches the shell through the sink each window gets at creation, and is queued for
 * handle_window_event. An uncancelled close of the last window leads on to an exit request, which
 * can end the loop. mutex_ guards the windows, trays, recorded events and exit code; it is
 * released before handlers run, since they may call back into methods that lock it.
 */
#include "platform/headless/headless_shell.hpp"

#include <fmt/format.h>

#include "logging/log.hpp"

namespace calyvane::shell {

// options_ is declared before pools_ and so is filled first: the pool sizes are read from the
// member, not from the moved-from parameter.
HeadlessShell::HeadlessShell(ShellBuilder builder, HeadlessOptions options)
    : ShellCore(std::move(builder)), options_(std::move(options)), pools_(options_.pools) {}

void HeadlessShell::deliver_to_pages(const std::string& event, const nlohmann::json& payload) {
  std::lock_guard lock(mutex_);
  emitted_.push_back({event, payload});
  cv_.notify_all();
}

bool HeadlessShell::post(std::function<void()> job) { return loop_.post(std::move(job)); }

HeadlessShell::~HeadlessShell() {
  // Joined before the lock is taken: a job still running may need mutex_, and joining while
  // holding it would deadlock.
  loop_.join();
  std::lock_guard lock(mutex_);
  // Callers may hold a window longer than the shell lives. Marking it destroyed drops its sink,
  // which captures this shell's pointer.
  for (auto& [label, w] : windows_) w->mark_destroyed();
}

Result<void> HeadlessShell::start() {
  {
    std::lock_guard lock(mutex_);
    // started_ stays set even when setup fails, so a shell can be started once only.
    if (started_) return fail_message("shell already started");
    started_ = true;
  }
  auto setup_done = std::make_shared<std::promise<Result<void>>>();
  auto setup_future = setup_done->get_future();
  // Queued before the loop starts and at the front, so commands posted before start() run after
  // setup. Exceptions become an error result, because the caller below is blocked until the
  // promise is set.
  loop_.post_front([this, setup_done] {
    Result<void> result;
    try {
      if (builder_.setup_routine()) result = builder_.setup_routine()(*this);
    } catch (const std::exception& e) {
      result = fail_message(e.what());
    } catch (...) {
      result = fail_message("unknown exception");
    }
    if (!result) {
      log::error("SHELL", fmt::format("Failed to setup app: {}", result.error().text()));
      loop_.stop();
    }
    setup_done->set_value(std::move(result));
  });
  loop_.start();
  Result<void> result;
  try {
    result = setup_future.get();
  } catch (const std::future_error&) {
    result = fail_message("event loop ended before setup ran");
  }
  if (!result) return fail_message(fmt::format("Failed to setup app: {}", result.error().text()));
  return {};
}

std::future<CommandAnswer> HeadlessShell::invoke(std::string window_label, std::string name, nlohmann::json args) {
  auto promise = std::make_shared<std::promise<CommandAnswer>>();
  auto future = promise->get_future();
  CommandCall call;
  // The reply is given the name before the next line moves it away.
  call.reply = Reply([promise](CommandAnswer answer) { promise->set_value(std::move(answer)); }, name);
  call.name = std::move(name);
  call.args = std::move(args);
  call.window_label = std::move(window_label);
  // A refused post destroys the job, and with it the last copy of the reply,
  // which then answers with its "ended without an answer" error.
  loop_.post([this, call = std::move(call)]() mutable { router_.route(*this, std::move(call)); });
  return future;
}

std::vector<EmittedEvent> HeadlessShell::emitted_events() const {
  std::lock_guard lock(mutex_);
  return emitted_;
}

bool HeadlessShell::wait_for_event(std::string_view name, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The whole record is searched, so an event sent before this call counts and the wait ends at
  // once. The condition variable is shared with wait_for_exit; the predicate sorts out wake-ups
  // meant for the other.
  return cv_.wait_for(lock, timeout, [&] {
    for (const auto& e : emitted_) {
      if (e.name == name) return true;
    }
    return false;
  });
}

bool HeadlessShell::is_main_thread() const { return loop_.on_loop_thread(); }

std::shared_ptr<ShellWindow> HeadlessShell::window(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::vector<std::string> HeadlessShell::window_labels() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [label, w] : windows_) out.push_back(label);
  return out;
}

Result<std::shared_ptr<ShellWindow>> HeadlessShell::create_window(const WindowOptions& spec) {
  if (spec.label.empty()) return fail_message("a window needs a label");
  double scale = options_.primary_monitor ? options_.primary_monitor->scale_factor : 1.0;
  // Held from the duplicate check to the insertion, so two threads cannot both claim a label. A
  // refused label uses up no handle: the first window gets 0x10000, the next 0x10001.
  std::lock_guard lock(mutex_);
  if (windows_.contains(spec.label)) return fail_message(fmt::format("a window labelled {} already exists", spec.label));
  auto w = std::make_shared<HeadlessWindow>(
      spec, scale, next_handle_++, options_.primary_monitor, monitor_list(),
      [this](const std::string& label, WindowEventKind kind) { on_window_event(label, std::move(kind)); });
  windows_.emplace(spec.label, w);
  return std::shared_ptr<ShellWindow>(w);
}

// Runs on the thread that changed the window; only the posted job reaches the loop thread. If A
// has the focus and B takes it, A's lose_focus re-enters here and queues Focused{false} first,
// then B's Focused{true} is queued.
void HeadlessShell::on_window_event(const std::string& label, WindowEventKind kind) {
  // Another window loses the focus this one takes.
  if (const auto* f = std::get_if<Focused>(&kind); f && f->focused) {
    std::vector<std::shared_ptr<HeadlessWindow>> others;
    {
      // The windows are copied out so that mutex_ is not held while they call back into this
      // method.
      std::lock_guard lock(mutex_);
      for (const auto& [l, w] : windows_) {
        if (l != label) others.push_back(w);
      }
    }
    for (auto& w : others) w->lose_focus();
  }
  loop_.post([this, label, kind = std::move(kind)] { handle_window_event(label, kind); });
}

Result<std::optional<Monitor>> HeadlessShell::primary_monitor() { return options_.primary_monitor; }

std::vector<Monitor> HeadlessShell::monitor_list() const {
  if (!options_.monitors.empty()) return options_.monitors;
  if (options_.primary_monitor) return {*options_.primary_monitor};
  return {};
}

Result<std::vector<Monitor>> HeadlessShell::available_monitors() { return monitor_list(); }

Result<std::shared_ptr<ShellTray>> HeadlessShell::create_tray(TrayOptions spec) {
  // Four bytes per pixel: a 16 by 16 icon needs exactly 1024 bytes. The cast makes the
  // multiplication run in size_t.
  if (spec.icon.rgba.size() != static_cast<std::size_t>(spec.icon.width) * spec.icon.height * 4) {
    return fail_message("tray icon: pixel data does not match its size");
  }
  std::lock_guard lock(mutex_);
  if (trays_.contains(spec.id)) return fail_message(fmt::format("a tray icon with id {} already exists", spec.id));
  // Copied first, because spec is moved into the tray before the id is used as the key.
  auto id = spec.id;
  auto t = std::make_shared<HeadlessTray>(std::move(spec), options_.tray_host);
  trays_.emplace(std::move(id), t);
  return std::shared_ptr<ShellTray>(t);
}

std::shared_ptr<ShellTray> HeadlessShell::tray(std::string_view id) { return headless_tray(id); }

std::shared_ptr<HeadlessTray> HeadlessShell::headless_tray(std::string_view id) {
  std::lock_guard lock(mutex_);
  auto it = trays_.find(id);
  return it == trays_.end() ? nullptr : it->second;
}

Result<void> HeadlessShell::click_tray_icon(const std::string& tray_id, TrayIconEvent event) {
  auto t = headless_tray(tray_id);
  if (!t) return fail_message(fmt::format("no tray icon {}", tray_id));
  return run_on_main_thread_blocking([this, t, event] {
    // Read inside the job, so the click uses the handlers as they are when it runs. A tray without
    // a handler still counts as a successful click; only an unknown tray is an error.
    auto h = t->handlers();
    if (h.on_icon_event) h.on_icon_event(*this, event);
  });
}

Result<void> HeadlessShell::click_tray_menu_item(const std::string& tray_id, const std::string& item_id) {
  auto t = headless_tray(tray_id);
  if (!t) return fail_message(fmt::format("no tray icon {}", tray_id));
  // The item id goes to the handler as given, without a check that the menu has such an item.
  return run_on_main_thread_blocking([this, t, item_id] {
    auto h = t->handlers();
    if (h.on_menu_event) h.on_menu_event(*this, item_id);
  });
}

std::vector<PluginSlot> HeadlessShell::plugin_order() const {
  std::vector<PluginSlot> out;
  for (const auto& entry : builder_.plugins()) out.push_back(entry.slot);
  return out;
}

void HeadlessShell::exit(int code) {
  // Only queued: a handler that calls exit() finishes first, and the request can still be
  // cancelled.
  loop_.post([this, code] { handle_exit_request(code); });
}

Result<bool> HeadlessShell::raise_exit_requested(std::optional<int> code) {
  return calyvane::shell::run_on_main_thread_blocking(*this, [this, code] { return handle_exit_request(code); });
}

// Delivers the event without changing the window's own state: a raised Moved leaves its stored
// position as it was. Only an uncancelled CloseRequested has a further effect.
Result<bool> HeadlessShell::raise_window_event(const std::string& label, WindowEventKind kind) {
  return calyvane::shell::run_on_main_thread_blocking(*this,
                                                       [this, label, kind] { return handle_window_event(label, kind); });
}

std::optional<int> HeadlessShell::wait_for_exit(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  cv_.wait_for(lock, timeout, [&] { return exit_code_.has_value(); });
  return exit_code_;
}

// deliver() returning true means the handler cancelled the request, and the loop goes on.
// Otherwise Exit is delivered before the loop is stopped. A request without a code, as from the
// last window closing, ends with 0.
bool HeadlessShell::handle_exit_request(std::optional<int> code) {
  if (deliver(RunEvent{ExitRequested{code}})) return false;
  deliver(RunEvent{Exit{}});
  end_loop(code.value_or(0));
  return true;
}

void HeadlessShell::end_loop(int code) {
  loop_.stop();
  std::lock_guard lock(mutex_);
  // The first code wins: after 3, a later 0 changes nothing.
  if (!exit_code_) exit_code_ = code;
  cv_.notify_all();
}

// The window is still registered while CloseRequested is handled, so the handler can look it up
// and cancel. By the time Destroyed is delivered it has left the map, and its label is free again.
bool HeadlessShell::handle_window_event(const std::string& label, WindowEventKind kind) {
  const bool close = std::holds_alternative<CloseRequested>(kind);
  const bool prevented = deliver(RunEvent{WindowEvent{label, kind}});
  if (!close || prevented) return prevented;

  std::shared_ptr<HeadlessWindow> gone;
  bool last = false;
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    // A second close for the same label ends here, without another Destroyed or exit request.
    if (it == windows_.end()) return false;
    gone = it->second;
    windows_.erase(it);
    last = windows_.empty();
  }
  gone->mark_destroyed();
  deliver(RunEvent{WindowEvent{label, Destroyed{}}});
  // If this request is cancelled, the loop keeps running with no windows.
  if (last) handle_exit_request(std::nullopt);
  return false;
}

}  // namespace calyvane::shell
