/*
 * Moves application windows behind the desktop icons and back, and keeps what is needed to repeat
 * that when Explorer restarts. Operations named by label resolve the window on the calling thread,
 * run the native work on the main thread and then update flags and send events. Attaching also
 * creates a hidden helper window, whose procedure passes raw input on to the registered targets
 * and starts re-attachment on a thread of its own. Pinning replaces a window's procedure, and a
 * separate thread polls for occlusion. Shared tables have their own mutexes, released before
 * waiting on the main thread or calling a callback.
 */
#include "wallpaper/plugin/wallpaper_state.hpp"

#include <algorithm>
#include <thread>

namespace calyvane::wallpaper {

using namespace win;

namespace {
// The pause comes only between tries, so three tries sleep 200 ms in total. Each try can also wait
// up to kSpawnTimeoutMs for the shell's answer, and all of it happens on the main thread.
constexpr int kWorkerSearchTries = 3;
constexpr std::chrono::milliseconds kWorkerSearchPause{100};
constexpr std::uint32_t kSpawnTimeoutMs = 1000;
constexpr std::uint32_t kCornerDoNotRound = 1;
constexpr std::uint32_t kCornerDefault = 0;
// A pause precedes each pass, the first included, so five failing passes take at least 2.5 seconds
// before re-attachment gives up.
constexpr int kReattachPasses = 5;
constexpr std::chrono::milliseconds kReattachPause{500};
constexpr std::string_view kHelperClass = "wallpaper_helper_window";
}  // namespace

std::string_view default_window_label() { return "main"; }

void emit_window_event(shell::Shell& shell, std::string_view event, const std::string& label) {
  try {
    shell.emit(event, nlohmann::json{{"windowLabel", label}});
  } catch (...) {
    // Emit failures never fail an operation.
  }
}

// Fills in the hooks that were left unset, so the other methods call them without a null check.
// The two desktops stay as given, possibly null, which is why operations begin with
// require_desktop.
Wallpaper::Wallpaper(WallpaperDeps deps) : deps_(std::move(deps)) {
  if (!deps_.handle_of) {
    deps_.handle_of = [](shell::ShellWindow& w) -> std::optional<Hwnd> {
      auto h = w.native_handle();
      if (!h) return std::nullopt;
      return static_cast<Hwnd>(*h);
    };
  }
  // std::thread throws when the system cannot start a thread. Turning that into false lets callers
  // take back the flags and counters they set beforehand.
  if (!deps_.start_thread) {
    deps_.start_thread = [](std::function<void()> body) {
      try {
        std::thread(std::move(body)).detach();
        return true;
      } catch (const std::system_error&) {
        return false;
      }
    };
  }
  if (!deps_.sleep) deps_.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  if (!deps_.clock) deps_.clock = &steady_clock();
}

Clock::TimePoint Wallpaper::now() const { return deps_.clock->now(); }

namespace {
// Carries the platform desktop's error text over into an Io error; success passes through with no
// value.
PluginResult<> from_other_desktop(const Result<void>& r) {
  if (r) return {};
  return std::unexpected(WallpaperError::io(r.error().text()));
}
}  // namespace

// Either desktop is enough to pass. Callers then test deps_.desktop themselves to choose between
// the Windows path and the platform's own.
PluginResult<> Wallpaper::require_desktop(std::string_view feature) const {
  if (deps_.desktop || deps_.other_desktop) return {};
  return std::unexpected(WallpaperError::unsupported(
      std::string(feature), deps_.platform_name + " has no Windows desktop to attach windows to"));
}

PluginResult<std::shared_ptr<shell::ShellWindow>> Wallpaper::window_by_label(shell::Shell& shell,
                                                                             const std::string& label) const {
  auto w = shell.window(label);
  if (!w) return std::unexpected(WallpaperError::window_not_found(label));
  return w;
}

// A handle of 0 counts as missing, so callers can pass the result on without checking it again.
PluginResult<Hwnd> Wallpaper::native_handle(shell::ShellWindow& window) const {
  auto h = deps_.handle_of(window);
  if (!h || *h == 0) return std::unexpected(WallpaperError::shell("the window has no native handle"));
  return *h;
}

// The optional tells three outcomes apart: the shell refused the call (Shell error), the call
// returned but `f` left no result (MainThread), or `f` ran and its own result is handed back.
// Capturing locals by reference works because the call blocks until the main-thread part is over.
PluginResult<> Wallpaper::on_main_thread(shell::Shell& shell, const std::function<PluginResult<>()>& f) const {
  std::optional<PluginResult<>> out;
  auto ran = shell.run_on_main_thread_blocking([&] { out.emplace(f()); });
  if (!ran) return std::unexpected(WallpaperError::shell(ran.error().text()));
  if (!out) return std::unexpected(WallpaperError::of(WallpaperError::Kind::MainThread));
  return std::move(*out);
}

// The window and monitor are looked up first, so a wrong name fails before any window is touched.
// The flag and the event follow only after success.
PluginResult<> Wallpaper::attach(shell::Shell& shell, const std::string& label,
                                 const std::optional<std::string>& monitor, bool forward_mouse,
                                 bool forward_keyboard) {
  auto window = window_by_label(shell, label);
  if (!window) return std::unexpected(window.error());
  if (auto ok = require_desktop("attach"); !ok) return ok;
  AttachOptions options{std::nullopt, forward_mouse, forward_keyboard};
  // Without a Windows desktop the monitor's name is compared with the names the shell reports; the
  // other branch compares it with the Windows device names, such as \\.\DISPLAY1.
  if (monitor && !deps_.desktop) {
    auto monitors = shell.available_monitors();
    if (!monitors) return std::unexpected(WallpaperError::shell(monitors.error().text()));
    for (const auto& m : *monitors) {
      // Nameless monitors are skipped, so asking for an empty name ends in monitor_not_found
      // instead of picking one of them.
      if (m.name.empty() || m.name != *monitor) continue;
      options.rect = AttachRect{m.position.x, m.position.y, m.size.width, m.size.height};
      break;
    }
    if (!options.rect) return std::unexpected(WallpaperError::monitor_not_found(*monitor));
  } else if (monitor) {
    auto& d = *deps_.desktop;
    for (const auto& entry : d.enum_display_monitors()) {
      auto info = d.monitor_info(entry.monitor);
      if (!info || info->device_name.empty() || info->device_name != *monitor) continue;
      // Coordinates can be negative: a monitor left of the primary one, from -1920 to 0, gives x =
      // -1920 and width 1920. place() later makes them relative to the parent.
      options.rect = AttachRect{info->monitor.left, info->monitor.top,
                                static_cast<std::uint32_t>(info->monitor.width()),
                                static_cast<std::uint32_t>(info->monitor.height())};
      break;
    }
    if (!options.rect) return std::unexpected(WallpaperError::monitor_not_found(*monitor));
  }
  auto w = *window;
  auto done = on_main_thread(shell, [&] { return attach_window(*w, options); });
  if (!done) return done;
  // set_attached answers whether the flag changed. Attaching an attached window again applies the
  // new options but sends no second event.
  if (set_attached(label, true)) emit_window_event(shell, kEventAttached, label);
  return {};
}

// Mirrors attach: the flag is cleared and the event sent only once the main-thread part has
// succeeded, and a window that was not marked attached causes no event.
PluginResult<> Wallpaper::detach(shell::Shell& shell, const std::string& label) {
  auto window = window_by_label(shell, label);
  if (!window) return std::unexpected(window.error());
  if (auto ok = require_desktop("detach"); !ok) return ok;
  auto w = *window;
  auto done = on_main_thread(shell, [&] { return detach_window(*w); });
  if (!done) return done;
  if (set_attached(label, false)) emit_window_event(shell, kEventDetached, label);
  return {};
}

// The top-level window with a SHELLDLL_DefView child hosts the desktop icons. The WorkerW that
// follows it in z-order is the layer behind them, so the search for "WorkerW" starts after that
// host. If several hosts match, the last one found wins.
std::optional<Hwnd> Wallpaper::find_wallpaper_workerw(WinDesktop& d) const {
  Hwnd found = 0;
  for (Hwnd top : d.enum_windows()) {
    if (d.find_window_ex(top, 0, "SHELLDLL_DefView") == 0) continue;
    if (Hwnd next = d.find_window_ex(0, top, "WorkerW")) found = next;
  }
  if (found) return found;
  return std::nullopt;
}

// Makes the client area, not the outer frame, cover `r`. A child window is positioned relative to
// its parent, so the virtual screen's origin is subtracted: with an origin of x = -1920, a monitor
// at x = 0 is placed at 1920.
PluginResult<> Wallpaper::place(WinDesktop& d, Hwnd hwnd, const AttachRect& r) const {
  const int vx = d.system_metric(kSmXVirtualScreen);
  const int vy = d.system_metric(kSmYVirtualScreen);
  const auto width = static_cast<std::int32_t>(r.width);
  const auto height = static_cast<std::int32_t>(r.height);
  constexpr std::uint32_t flags = kSwpNoActivate | kSwpNoZOrder;
  if (!d.set_window_pos(hwnd, 0, r.x - vx, r.y - vy, width, height, flags))
    return std::unexpected(WallpaperError::windows_last_error(d.last_error()));
  auto outer = d.window_rect(hwnd);
  if (!outer) return std::unexpected(WallpaperError::windows_last_error(d.last_error()));
  auto client = d.client_rect(hwnd);
  if (!client) return std::unexpected(WallpaperError::windows_last_error(d.last_error()));
  auto origin = d.client_to_screen(hwnd, Point{0, 0});
  if (!origin) return std::unexpected(WallpaperError::windows_last_error(d.last_error()));
  const int cx = origin->x;
  const int cy = origin->y;
  // A window without a frame has equal outer and client rectangles and is already right after the
  // first move.
  const bool framed = outer->left != cx || outer->top != cy || outer->right != cx + client->width() ||
                      outer->bottom != cy + client->height();
  if (framed) {
    // Moves the window out by its border and grows it by the frame's size. For x = 100, width 800
    // and 8-pixel side borders, the first move leaves the client at 108 and 784 wide; this one
    // asks for x = 92 and width 816, which puts the client at 100 with width 800.
    if (!d.set_window_pos(hwnd, 0, r.x + (outer->left - cx) - vx, r.y + (outer->top - cy) - vy,
                          width + (outer->width() - client->width()), height + (outer->height() - client->height()),
                          flags))
      return std::unexpected(WallpaperError::windows_last_error(d.last_error()));
  }
  return {};
}

// Also used by reattach_all, so it must work on a window that was attached before. It records the
// options but leaves the label's flag and the events to its callers.
PluginResult<> Wallpaper::attach_window(shell::ShellWindow& window, const AttachOptions& options) {
  if (auto ok = require_desktop("attach"); !ok) return ok;
  if (!deps_.desktop) {
    auto handle = native_handle(window);
    if (!handle) return std::unexpected(handle.error());
    std::optional<platform::AttachArea> area;
    if (options.rect) area = platform::AttachArea{options.rect->x, options.rect->y, options.rect->width, options.rect->height};
    if (auto r = from_other_desktop(
            deps_.other_desktop->attach(*handle, area, options.forward_mouse, options.forward_keyboard));
        !r)
      return r;
    std::lock_guard lock(registry_mu_);
    registry_[window.label()] = options;
    return {};
  }
  auto& d = *deps_.desktop;
  auto hwnd = native_handle(window);
  if (!hwnd) return std::unexpected(hwnd.error());
  // Progman is the shell's own top-level window; without it there is nobody to ask for a WorkerW.
  const Hwnd progman = d.find_window_ex(0, 0, "Progman");
  if (!progman) return std::unexpected(WallpaperError::of(WallpaperError::Kind::ProgmanWindowNotFound));
  Hwnd workerw = 0;
  // The message asks Progman to create the WorkerW. Its result is ignored because the search that
  // follows decides. The timeout keeps a hanging Explorer from blocking the main thread for good.
  for (int attempt = 0; attempt < kWorkerSearchTries && !workerw; ++attempt) {
    if (attempt > 0) deps_.sleep(kWorkerSearchPause);
    (void)d.send_message_timeout(progman, kWmSpawnWorker, 0xD, 1, kSmtoNormal, kSpawnTimeoutMs);
    if (auto found = find_wallpaper_workerw(d)) {
      workerw = *found;
    } else {
      // On some desktops the WorkerW is a child of Progman and not a top-level window, so the
      // first search finds nothing there.
      workerw = d.find_window_ex(progman, 0, "WorkerW");
    }
  }
  if (!workerw) return std::unexpected(WallpaperError::of(WallpaperError::Kind::WorkerWindowNotFound));
  // A 0 from set_parent is taken as failure, and nothing has been recorded at this point.
  if (d.set_parent(*hwnd, workerw) == 0) return std::unexpected(WallpaperError::windows_last_error(d.last_error()));
  (void)d.set_window_corner_preference(*hwnd, kCornerDoNotRound);
  // Must come after set_parent, since place() computes coordinates relative to the new parent.
  if (options.rect) {
    if (auto placed = place(d, *hwnd, *options.rect); !placed) return placed;
  }
  // The helper hears of Explorer restarts, so it has to exist before the registry entry that a
  // restart would replay.
  if (auto helper = ensure_helper(); !helper) return helper;
  {
    std::lock_guard lock(registry_mu_);
    registry_[window.label()] = options;
  }
  if (options.forward_mouse || options.forward_keyboard)
    return register_input_target(window.label(), *hwnd, options.forward_mouse, options.forward_keyboard);
  // An earlier attachment may have asked for input; with both flags off now, its target has to go
  // or the window would keep receiving messages.
  remove_input_targets(*hwnd);
  return {};
}

PluginResult<> Wallpaper::detach_window(shell::ShellWindow& window) {
  if (auto ok = require_desktop("detach"); !ok) return ok;
  if (!deps_.desktop) {
    auto handle = native_handle(window);
    if (!handle) return std::unexpected(handle.error());
    if (auto r = from_other_desktop(deps_.other_desktop->detach(*handle)); !r) return r;
    forget_attachment(window.label());
    return {};
  }
  auto& d = *deps_.desktop;
  auto hwnd = native_handle(window);
  if (!hwnd) return std::unexpected(hwnd.error());
  // Parent 0 makes the window top-level again. On failure the method returns here with the
  // registry entry and input targets kept, so the window still counts for re-attachment.
  if (d.set_parent(*hwnd, 0) == 0) return std::unexpected(WallpaperError::windows_last_error(d.last_error()));
  (void)d.set_window_corner_preference(*hwnd, kCornerDefault);
  forget_attachment(window.label());
  remove_input_targets(*hwnd);
  return {};
}

// Looks the label up without creating an entry, so an unknown label simply answers false.
bool Wallpaper::is_attached(const std::string& label) const {
  std::lock_guard lock(labels_mu_);
  auto it = labels_.find(label);
  return it != labels_.end() && it->second.attached;
}

bool Wallpaper::is_pinned(const std::string& label) const {
  std::lock_guard lock(labels_mu_);
  auto it = labels_.find(label);
  return it != labels_.end() && it->second.pinned;
}

// std::exchange returns the old value. On a new label, setting true answers true, setting true
// again answers false; setting false on a new label answers false but still creates the entry.
bool Wallpaper::set_attached(const std::string& label, bool value) {
  std::lock_guard lock(labels_mu_);
  auto& s = labels_[label];
  return std::exchange(s.attached, value) != value;
}

bool Wallpaper::set_pinned(const std::string& label, bool value) {
  std::lock_guard lock(labels_mu_);
  auto& s = labels_[label];
  return std::exchange(s.pinned, value) != value;
}

void Wallpaper::forget_label_state(const std::string& label) {
  std::lock_guard lock(labels_mu_);
  labels_.erase(label);
}

void Wallpaper::forget_attachment(const std::string& label) {
  std::lock_guard lock(registry_mu_);
  registry_.erase(label);
}

// Returns a copy, so reattach_all can walk it while attach_window and forget_attachment change the
// registry under the same mutex.
std::vector<std::pair<std::string, AttachOptions>> Wallpaper::attachments() const {
  std::lock_guard lock(registry_mu_);
  return {registry_.begin(), registry_.end()};
}

// The outer loop runs over the class names, so a Chrome_WidgetWin_1 anywhere among the children
// wins over a Chrome_RenderWidgetHostHWND listed earlier. With neither present, messages go to the
// window itself.
Hwnd Wallpaper::find_render_widget(WinDesktop& d, Hwnd window) const {
  auto children = d.enum_child_windows(window);
  for (std::string_view wanted : {"Chrome_WidgetWin_1", "Chrome_RenderWidgetHostHWND"}) {
    for (Hwnd c : children) {
      if (d.class_name(c) == wanted) return c;
    }
  }
  return window;
}

PluginResult<> Wallpaper::register_input_target(const std::string& label, Hwnd window, bool forward_mouse,
                                                bool forward_keyboard) {
  if (auto ok = require_desktop("inputForwarding"); !ok) return ok;
  if (auto helper = ensure_helper(); !helper) return helper;
  auto& d = *deps_.desktop;
  const Hwnd widget = find_render_widget(d, window);
  {
    // A window has at most one target. Registering it again overwrites the entry in place; a
    // second one would deliver each message twice.
    std::lock_guard lock(targets_mu_);
    auto it = std::ranges::find(targets_, window, &InputTarget::window);
    if (it != targets_.end()) {
      *it = InputTarget{label, window, widget, forward_mouse, forward_keyboard};
    } else {
      targets_.push_back(InputTarget{label, window, widget, forward_mouse, forward_keyboard});
    }
  }
  // The helper registers for raw input when it gets this (a failed post is
  // retried by the next registration).
  (void)d.post_message(helper_window(), kWmApp + 1, 0, 0);
  return {};
}

void Wallpaper::remove_input_targets(Hwnd window) {
  std::lock_guard lock(targets_mu_);
  std::erase_if(targets_, [&](const InputTarget& t) { return t.window == window; });
}

std::vector<InputTarget> Wallpaper::input_targets() const {
  std::lock_guard lock(targets_mu_);
  return targets_;
}

// Returns at once while the helper is alive, and creates a new one if the old window has been
// destroyed.
PluginResult<> Wallpaper::ensure_helper() {
  if (auto ok = require_desktop("attach"); !ok) return ok;
  auto& d = *deps_.desktop;
  std::lock_guard lock(helper_mu_);
  if (helper_ && d.is_window(helper_)) return {};
  // Set before the window is created, because messages already reach the procedure during
  // create_window and it compares them with this id.
  taskbar_created_ = d.register_window_message("TaskbarCreated");
  const bool registered = d.register_window_class(
      kHelperClass, [this](Hwnd h, std::uint32_t msg, std::uintptr_t w, std::intptr_t l) {
        return helper_window_proc(h, msg, w, l);
      });
  // The class outlives its window, so it exists already when a lost helper is replaced; that case
  // is no error.
  if (!registered && d.last_error() != kErrorClassAlreadyExists)
    return std::unexpected(WallpaperError::of(WallpaperError::Kind::HelperWindow));
  // An invisible tool window: it only listens.
  WindowCreate params;
  params.ex_style = kWsExToolWindow | kWsExNoActivate;
  params.class_name = std::string(kHelperClass);
  params.title = std::string(kHelperClass);
  // A popup is top-level, which matters here: Explorer broadcasts "TaskbarCreated", and broadcasts
  // do not reach child windows.
  params.style = kWsPopup;
  const Hwnd h = d.create_window(params);
  if (!h) return std::unexpected(WallpaperError::of(WallpaperError::Kind::HelperWindow));
  helper_ = h;
  return {};
}

Hwnd Wallpaper::helper_window() const {
  std::lock_guard lock(helper_mu_);
  return helper_;
}

// Runs inside the helper's window procedure, so it only starts a thread: reattach_all sleeps and
// waits for the main thread, which must stay free to process messages.
std::intptr_t Wallpaper::on_taskbar_created() {
  {
    std::lock_guard lock(registry_mu_);
    if (registry_.empty()) return 0;
  }
  bool expected = false;
  // Only the caller that turns the flag from false to true goes on. A further "TaskbarCreated"
  // during a running re-attachment is dropped.
  if (!reattaching_.compare_exchange_strong(expected, true)) return 0;
  shell::Shell* shell = shell_.load();
  if (!shell) {
    reattaching_ = false;
    return 0;
  }
  // The thread is not joined and uses this object and the shell through plain pointers, so both
  // must outlive it.
  const bool started = deps_.start_thread([this, shell] {
    reattach_all(*shell);
    reattaching_ = false;
  });
  // A thread that never started never clears the flag itself; without this
  // every later Explorer restart would be ignored.
  if (!started) reattaching_ = false;
  return 0;
}

// A failure in one window repeats the pass for all registered windows, including those that
// succeeded. If A succeeds and B fails in pass 1, both are attached again in pass 2, and only then
// does each get its event. When the last pass fails too, it ends without any event.
void Wallpaper::reattach_all(shell::Shell& shell) {
  for (int pass = 0; pass < kReattachPasses; ++pass) {
    deps_.sleep(kReattachPause);
    auto entries = attachments();
    if (entries.empty()) return;
    std::vector<std::string> done;
    bool failed = false;
    for (const auto& [label, options] : entries) {
      auto window = shell.window(label);
      if (!window) {
        // A window that no longer exists is dropped from the registry and does not count as a
        // failure, so it cannot force more passes.
        forget_attachment(label);
        continue;
      }
      auto opts = options;
      auto r = on_main_thread(shell, [&] { return attach_window(*window, opts); });
      if (r) {
        done.push_back(label);
      } else {
        failed = true;
      }
    }
    if (!failed) {
      for (const auto& label : done) emit_window_event(shell, kEventReattached, label);
      return;
    }
  }
}

// The foreground window may be a child of the desktop, so its root is checked. If there is no
// root, the window itself is used.
bool Wallpaper::desktop_in_foreground(WinDesktop& d) const {
  const Hwnd fg = d.foreground_window();
  if (!fg) return false;
  Hwnd root = d.get_ancestor(fg, Ancestor::Root);
  if (!root) root = fg;
  auto cls = d.class_name(root);
  return cls && (*cls == "WorkerW" || *cls == "Progman");
}

// Answers whether the target should be kept, not whether the message arrived. A failed post may
// mean that the web view replaced its child window, so the widget is searched again and the post
// repeated once. If that fails too, the target stays as long as its window exists.
bool Wallpaper::post_to_target(WinDesktop& d, InputTarget& t, std::uint32_t msg, std::uintptr_t wparam,
                               std::intptr_t lparam) const {
  if (d.post_message(t.render_widget, msg, wparam, lparam)) return true;
  if (!d.is_window(t.window)) return false;
  t.render_widget = find_render_widget(d, t.window);
  if (d.post_message(t.render_widget, msg, wparam, lparam)) return true;
  return d.is_window(t.window);
}

std::optional<std::intptr_t> Wallpaper::helper_window_proc(Hwnd hwnd, std::uint32_t msg, std::uintptr_t,
                                                           std::intptr_t lparam) {
  if (!deps_.desktop) return std::nullopt;
  auto& d = *deps_.desktop;
  if (msg == kWmApp + 1) {
    bool expected = false;
    // Registration is needed once, though each new input target posts this message. A failed
    // attempt resets the flag so that the next post tries again.
    if (raw_input_registered_.compare_exchange_strong(expected, true)) {
      // Input sinks: raw input arrives while the helper is not in front.
      const std::vector<RawInputDevice> devices = {{1, 2, kRidevInputSink, hwnd}, {1, 6, kRidevInputSink, hwnd}};
      if (!d.register_raw_input_devices(devices)) raw_input_registered_ = false;
    }
    return 0;
  }
  if (msg == kWmInput) {
    on_raw_input(d, lparam);
    return 0;
  }
  // The id is 0 until ensure_helper has set it; without the first test, message 0 would match it.
  if (msg != 0 && msg == taskbar_created_) return on_taskbar_created();
  return std::nullopt;
}

// Held in a shared_ptr so that focus_step can copy it under the lock and call it after unlocking,
// even if it is replaced meanwhile. An empty function removes the callback.
void Wallpaper::set_focus_callback(std::function<void(const std::string&)> callback) {
  std::lock_guard lock(focus_cb_mu_);
  focus_callback_ = callback ? std::make_shared<std::function<void(const std::string&)>>(std::move(callback)) : nullptr;
}

// Focus usually sits in a child of the target, so the parents are walked too. The limit of 12
// windows, the foreground one included, and the test for a window that is its own parent keep the
// walk finite.
bool Wallpaper::foreground_is_target(WinDesktop& d) const {
  Hwnd w = d.foreground_window();
  if (!w) return false;
  std::lock_guard lock(targets_mu_);
  for (int i = 0; i < 12 && w; ++i) {
    if (std::ranges::find(targets_, w, &InputTarget::window) != targets_.end()) return true;
    const Hwnd parent = d.get_ancestor(w, Ancestor::Parent);
    if (parent == 0 || parent == w) break;
    w = parent;
  }
  return false;
}

void Wallpaper::focus_step(WinDesktop&) {
  {
    // The time is stored before a target is looked for, so a call that finds none still uses up
    // the second. After one at 0.0 s, input at 0.5 s is ignored and input at 1.0 s goes on.
    std::lock_guard lock(focus_mu_);
    const auto t = now();
    if (last_focus_ && t - *last_focus_ < std::chrono::seconds(1)) return;
    last_focus_ = t;
  }
  std::optional<std::string> label;
  {
    std::lock_guard lock(targets_mu_);
    auto it = std::ranges::find_if(targets_, &InputTarget::forward_keyboard);
    // The label is copied so the callback runs without targets_mu_ held; it may then register or
    // remove targets without a deadlock.
    if (it != targets_.end()) label = it->label;
  }
  if (!label) return;
  std::shared_ptr<std::function<void(const std::string&)>> callback;
  {
    std::lock_guard lock(focus_cb_mu_);
    callback = focus_callback_;
  }
  if (callback && *callback) (*callback)(*label);
}

void Wallpaper::on_raw_input(WinDesktop& d, std::intptr_t raw) {
  if (!desktop_in_foreground(d)) return;
  // Read before focus_step, which can change the foreground. The key that triggers the focus
  // change is thus still forwarded, while later keys reach the focused window directly.
  const bool target_in_front = foreground_is_target(d);
  if (!target_in_front) focus_step(d);
  auto record = d.raw_input_data(raw);
  if (!record) return;
  if (record->type == kRimTypeMouse) {
    // Messages need an absolute position, so the cursor is asked for it instead of using the raw
    // record.
    auto cursor = d.cursor_pos();
    if (!cursor) return;
    auto message = mouse_message_for(record->button_flags);
    if (!message) return;
    // Only moves are throttled. Other mouse messages must not be dropped, since a lost button
    // release would leave the page with a button held down.
    if (message->msg == kWmMouseMove) {
      std::lock_guard lock(move_mu_);
      if (!move_throttle_.allow(now())) return;
    }
    forward_mouse_message(d, message->msg, *cursor, message->wparam);
    return;
  }
  if (record->type == kRimTypeKeyboard) {
    // The window has the focus itself: it hears the key already.
    if (target_in_front) return;
    forward_key_message(d, record->message, record->vkey, make_key_lparam(record->make_code, record->key_flags));
  }
}

// Sends the position relative to each target's widget: a cursor at (500, 300) over a widget whose
// client area starts at (100, 50) becomes (400, 250). If the origin cannot be read, the screen
// position is used unchanged. Targets whose window is gone are erased on the way.
void Wallpaper::forward_mouse_message(WinDesktop& d, std::uint32_t msg, Point screen, std::uintptr_t wparam) {
  std::lock_guard lock(targets_mu_);
  std::erase_if(targets_, [&](InputTarget& t) {
    if (!t.forward_mouse) return false;
    auto origin = d.client_to_screen(t.render_widget, Point{0, 0});
    if (!origin) origin = Point{0, 0};
    const auto lparam = make_point_lparam(screen.x - origin->x, screen.y - origin->y);
    return !post_to_target(d, t, msg, wparam, lparam);
  });
}

// Works like forward_mouse_message, but the same parameters suit every keyboard target because a
// key carries no position.
void Wallpaper::forward_key_message(WinDesktop& d, std::uint32_t msg, std::uintptr_t wparam, std::intptr_t lparam) {
  std::lock_guard lock(targets_mu_);
  std::erase_if(targets_, [&](InputTarget& t) {
    if (!t.forward_keyboard) return false;
    return !post_to_target(d, t, msg, wparam, lparam);
  });
}

// --- pinning

bool Wallpaper::is_pinned_window(Hwnd window) const {
  std::lock_guard lock(pins_mu_);
  return pins_.contains(window);
}

// Looks up and removes in one locked step, so two callers cannot both get the procedure and
// restore it twice.
std::optional<ProcHandle> Wallpaper::take_saved_proc(Hwnd window) {
  std::lock_guard lock(pins_mu_);
  auto it = pins_.find(window);
  if (it == pins_.end()) return std::nullopt;
  const ProcHandle proc = it->second;
  pins_.erase(it);
  return proc;
}

std::intptr_t Wallpaper::pin_subclass_proc(Hwnd hwnd, std::uint32_t msg, std::uintptr_t wparam, std::intptr_t lparam) {
  auto& d = *deps_.desktop;
  // Windows sends this message before it applies a change and reads the structure back afterwards,
  // so editing it here alters the move itself.
  if (msg == kWmWindowPosChanging && lparam != 0) {
    auto* pos = reinterpret_cast<WindowPos*>(lparam);
    // Minimising moves a window to -32000: a pinned one stays where it is.
    if (pos->x == -32000) pos->flags |= kSwpNoMove | kSwpNoSize;
    pos->insert_after = kHwndTopmost;
  }
  // The saved procedure is copied and the lock released before the call, because that procedure
  // can cause further messages that come back here on the same thread. Without an entry, as
  // between subclassing and the store in pin_window, the default procedure answers.
  std::optional<ProcHandle> saved;
  {
    std::lock_guard lock(pins_mu_);
    if (auto it = pins_.find(hwnd); it != pins_.end()) saved = it->second;
  }
  if (saved) return d.call_window_proc(*saved, hwnd, msg, wparam, lparam);
  return d.def_window_proc(hwnd, msg, wparam, lparam);
}

// Switches mouse and keyboard together. It changes the input targets only, not the options kept
// for re-attachment.
PluginResult<> Wallpaper::set_interactive_window(shell::ShellWindow& window, bool interactive) {
  if (auto ok = require_desktop("interactive"); !ok) return ok;
  auto hwnd = native_handle(window);
  if (!hwnd) return std::unexpected(hwnd.error());
  if (!deps_.desktop) return from_other_desktop(deps_.other_desktop->set_input(*hwnd, interactive, interactive));
  if (interactive) return register_input_target(window.label(), *hwnd, true, true);
  remove_input_targets(*hwnd);
  return {};
}

PluginResult<> Wallpaper::pin_window(shell::ShellWindow& window) {
  if (auto ok = require_desktop("pin"); !ok) return ok;
  if (!deps_.desktop) {
    auto handle = native_handle(window);
    if (!handle) return std::unexpected(handle.error());
    return from_other_desktop(deps_.other_desktop->pin(*handle));
  }
  auto& d = *deps_.desktop;
  auto hwnd = native_handle(window);
  if (!hwnd) return std::unexpected(hwnd.error());
  // Subclassing twice would save pin_subclass_proc as its own predecessor, and each message would
  // then call itself without end.
  if (is_pinned_window(*hwnd)) return {};
  const ProcHandle previous = d.subclass_window(
      *hwnd, [this](Hwnd h, std::uint32_t msg, std::uintptr_t w, std::intptr_t l) -> std::optional<std::intptr_t> {
        return pin_subclass_proc(h, msg, w, l);
      });
  if (previous == 0) return std::unexpected(WallpaperError::of(WallpaperError::Kind::SubclassFailed));
  {
    // Stored before set_window_pos, whose messages already go through the new procedure and need
    // the saved one to pass them on.
    std::lock_guard lock(pins_mu_);
    pins_[*hwnd] = previous;
  }
  if (d.set_window_pos(*hwnd, kHwndTopmost, 0, 0, 0, 0, kSwpNoMove | kSwpNoSize)) return {};
  // Roll back: the window gets its own procedure again and is not pinned.
  const std::uint32_t error = d.last_error();
  // The error code was read first because restoring the procedure can overwrite it.
  if (auto saved = take_saved_proc(*hwnd)) (void)d.set_window_proc(*hwnd, *saved);
  return std::unexpected(WallpaperError::windows_last_error(error));
}

PluginResult<> Wallpaper::unpin_window(shell::ShellWindow& window) {
  if (auto ok = require_desktop("unpin"); !ok) return ok;
  if (!deps_.desktop) {
    auto handle = native_handle(window);
    if (!handle) return std::unexpected(handle.error());
    return from_other_desktop(deps_.other_desktop->unpin(*handle));
  }
  auto& d = *deps_.desktop;
  auto hwnd = native_handle(window);
  if (!hwnd) return std::unexpected(hwnd.error());
  // Unpinning a window that is not pinned succeeds and leaves its z-order alone.
  if (!is_pinned_window(*hwnd)) return {};
  // The procedure goes back first: the subclass would keep the window topmost.
  if (auto saved = take_saved_proc(*hwnd)) (void)d.set_window_proc(*hwnd, *saved);
  if (!d.set_window_pos(*hwnd, kHwndNoTopmost, 0, 0, 0, 0, kSwpNoMove | kSwpNoSize))
    return std::unexpected(WallpaperError::windows_last_error(d.last_error()));
  return {};
}

PluginResult<bool> Wallpaper::probe_occlusion() {
  if (auto ok = require_desktop("occlusion"); !ok) return std::unexpected(ok.error());
  if (!deps_.desktop) {
    auto covered = deps_.other_desktop->occluded();
    if (!covered) return std::unexpected(WallpaperError::io(covered.error().text()));
    return *covered;
  }
  auto state = deps_.desktop->query_user_notification_state();
  if (!state)
    return std::unexpected(
        WallpaperError{WallpaperError::Kind::Windows, "the notification state could not be read", {}, state.error()});
  // These states describe the whole session, not one monitor or window, so the windows checked in
  // one cycle normally get the same value.
  return *state == kQunsBusy || *state == kQunsRunningD3dFullScreen || *state == kQunsPresentationMode;
}

void Wallpaper::occlusion_cycle(shell::Shell& shell, std::map<std::string, bool>& seen) {
  std::vector<std::string> labels;
  {
    // Labels are copied and the lock released before waiting for the main thread; if code there
    // asked is_attached meanwhile, the two would block each other.
    std::lock_guard lock(labels_mu_);
    for (const auto& [label, st] : labels_)
      if (st.attached) labels.push_back(label);
  }
  for (const auto& label : labels) {
    if (!shell.window(label)) continue;
    std::optional<bool> value;
    auto ran = on_main_thread(shell, [&]() -> PluginResult<> {
      auto v = probe_occlusion();
      if (!v) return std::unexpected(v.error());
      value = *v;
      return {};
    });
    // A failed probe leaves `seen` alone, so the next good reading is compared with the last known
    // value.
    if (!ran || !value) continue;
    auto it = seen.find(label);
    if (it != seen.end() && it->second == *value) continue;
    // A label not yet in `seen` is reported whatever its value. The value is stored before the
    // emit, so a failed emit is not repeated in the next cycle.
    seen[label] = *value;
    try {
      shell.emit(kEventOcclusion, nlohmann::json{{"windowLabel", label}, {"occluded", *value}});
    } catch (...) {
    }
  }
}

void Wallpaper::start_occlusion_monitor(shell::Shell& shell) {
  bool expected = false;
  if (!occlusion_running_.compare_exchange_strong(expected, true)) return;
  // A stop and a start within one pause would otherwise leave the old thread
  // reporting beside the new one: each thread runs only while its generation
  // is the current one.
  const std::uint64_t generation = ++occlusion_generation_;
  // Counted before the start, so occlusion_threads() includes a thread that has not run yet; a
  // failed start takes it back below.
  ++occlusion_threads_;
  const bool started = deps_.start_thread([this, &shell, generation] {
    std::map<std::string, bool> seen;
    // If generation 1 is stopped and generation 2 started during one pause, the old thread wakes
    // to find the flag true again but 2 instead of 1, and ends. A stop is noticed only after the
    // current pause, up to a second later.
    while (occlusion_running_ && occlusion_generation_ == generation) {
      occlusion_cycle(shell, seen);
      deps_.sleep(std::chrono::milliseconds(1000));
    }
    --occlusion_threads_;
  });
  if (!started) {
    --occlusion_threads_;
    occlusion_running_ = false;
  }
}

// Input targets are found by window handle and not by label, so they are not touched here;
// forwarding drops them once a post fails and the window no longer exists.
void Wallpaper::on_window_destroyed(const std::string& label) {
  forget_label_state(label);
  forget_attachment(label);
}

}  // namespace calyvane::wallpaper
