#include "wallpaper/plugin/wallpaper_state.hpp"

#include <thread>

namespace calyvane::wallpaper {

using namespace win;

namespace {
constexpr int kWorkerSearchTries = 3;
constexpr std::chrono::milliseconds kWorkerSearchPause{100};
constexpr std::uint32_t kSpawnTimeoutMs = 1000;
constexpr std::uint32_t kCornerDoNotRound = 1;
constexpr std::uint32_t kCornerDefault = 0;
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

Wallpaper::Wallpaper(WallpaperDeps deps) : deps_(std::move(deps)) {
  if (!deps_.handle_of) {
    deps_.handle_of = [](shell::ShellWindow& w) -> std::optional<Hwnd> {
      auto h = w.native_handle();
      if (!h) return std::nullopt;
      return static_cast<Hwnd>(*h);
    };
  }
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
}

PluginResult<> Wallpaper::require_desktop(std::string_view feature) const {
  if (deps_.desktop) return {};
  return std::unexpected(WallpaperError::unsupported(
      std::string(feature), deps_.platform_name + " has no Windows desktop to attach windows to"));
}

PluginResult<std::shared_ptr<shell::ShellWindow>> Wallpaper::window_by_label(shell::Shell& shell,
                                                                             const std::string& label) const {
  auto w = shell.window(label);
  if (!w) return std::unexpected(WallpaperError::window_not_found(label));
  return w;
}

PluginResult<Hwnd> Wallpaper::native_handle(shell::ShellWindow& window) const {
  auto h = deps_.handle_of(window);
  if (!h || *h == 0) return std::unexpected(WallpaperError::shell("the window has no native handle"));
  return *h;
}

PluginResult<> Wallpaper::on_main_thread(shell::Shell& shell, const std::function<PluginResult<>()>& f) const {
  std::optional<PluginResult<>> out;
  auto ran = shell.run_on_main_thread_blocking([&] { out.emplace(f()); });
  if (!ran) return std::unexpected(WallpaperError::shell(ran.error().text()));
  if (!out) return std::unexpected(WallpaperError::of(WallpaperError::Kind::MainThread));
  return std::move(*out);
}

PluginResult<> Wallpaper::attach(shell::Shell& shell, const std::string& label,
                                 const std::optional<std::string>& monitor, bool forward_mouse,
                                 bool forward_keyboard) {
  auto window = window_by_label(shell, label);
  if (!window) return std::unexpected(window.error());
  if (auto ok = require_desktop("attach"); !ok) return ok;
  AttachOptions options{std::nullopt, forward_mouse, forward_keyboard};
  if (monitor) {
    auto& d = *deps_.desktop;
    for (const auto& entry : d.enum_display_monitors()) {
      auto info = d.monitor_info(entry.monitor);
      if (!info || info->device_name.empty() || info->device_name != *monitor) continue;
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
  if (set_attached(label, true)) emit_window_event(shell, kEventAttached, label);
  return {};
}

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

std::optional<Hwnd> Wallpaper::find_wallpaper_workerw(WinDesktop& d) const {
  Hwnd found = 0;
  for (Hwnd top : d.enum_windows()) {
    if (d.find_window_ex(top, 0, "SHELLDLL_DefView") == 0) continue;
    if (Hwnd next = d.find_window_ex(0, top, "WorkerW")) found = next;
  }
  if (found) return found;
  return std::nullopt;
}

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
  const bool framed = outer->left != cx || outer->top != cy || outer->right != cx + client->width() ||
                      outer->bottom != cy + client->height();
  if (framed) {
    if (!d.set_window_pos(hwnd, 0, r.x + (outer->left - cx) - vx, r.y + (outer->top - cy) - vy,
                          width + (outer->width() - client->width()), height + (outer->height() - client->height()),
                          flags))
      return std::unexpected(WallpaperError::windows_last_error(d.last_error()));
  }
  return {};
}

PluginResult<> Wallpaper::attach_window(shell::ShellWindow& window, const AttachOptions& options) {
  if (auto ok = require_desktop("attach"); !ok) return ok;
  auto& d = *deps_.desktop;
  auto hwnd = native_handle(window);
  if (!hwnd) return std::unexpected(hwnd.error());
  const Hwnd progman = d.find_window_ex(0, 0, "Progman");
  if (!progman) return std::unexpected(WallpaperError::of(WallpaperError::Kind::ProgmanWindowNotFound));
  Hwnd workerw = 0;
  for (int attempt = 0; attempt < kWorkerSearchTries && !workerw; ++attempt) {
    if (attempt > 0) deps_.sleep(kWorkerSearchPause);
    (void)d.send_message_timeout(progman, kWmSpawnWorker, 0xD, 1, kSmtoNormal, kSpawnTimeoutMs);
    if (auto found = find_wallpaper_workerw(d)) {
      workerw = *found;
    } else {
      workerw = d.find_window_ex(progman, 0, "WorkerW");
    }
  }
  if (!workerw) return std::unexpected(WallpaperError::of(WallpaperError::Kind::WorkerWindowNotFound));
  if (d.set_parent(*hwnd, workerw) == 0) return std::unexpected(WallpaperError::windows_last_error(d.last_error()));
  (void)d.set_window_corner_preference(*hwnd, kCornerDoNotRound);
  if (options.rect) {
    if (auto placed = place(d, *hwnd, *options.rect); !placed) return placed;
  }
  if (auto helper = ensure_helper(); !helper) return helper;
  {
    std::lock_guard lock(registry_mu_);
    registry_[window.label()] = options;
  }
  if (options.forward_mouse || options.forward_keyboard)
    return register_input_target(window.label(), *hwnd, options.forward_mouse, options.forward_keyboard);
  remove_input_targets(*hwnd);
  return {};
}

PluginResult<> Wallpaper::detach_window(shell::ShellWindow& window) {
  if (auto ok = require_desktop("detach"); !ok) return ok;
  auto& d = *deps_.desktop;
  auto hwnd = native_handle(window);
  if (!hwnd) return std::unexpected(hwnd.error());
  if (d.set_parent(*hwnd, 0) == 0) return std::unexpected(WallpaperError::windows_last_error(d.last_error()));
  (void)d.set_window_corner_preference(*hwnd, kCornerDefault);
  forget_attachment(window.label());
  remove_input_targets(*hwnd);
  return {};
}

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

std::vector<std::pair<std::string, AttachOptions>> Wallpaper::attachments() const {
  std::lock_guard lock(registry_mu_);
  return {registry_.begin(), registry_.end()};
}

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
  const Hwnd widget = find_render_widget(*deps_.desktop, window);
  std::lock_guard lock(targets_mu_);
  for (auto& t : targets_) {
    if (t.window == window) {
      t = InputTarget{label, window, widget, forward_mouse, forward_keyboard};
      return {};
    }
  }
  targets_.push_back(InputTarget{label, window, widget, forward_mouse, forward_keyboard});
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

PluginResult<> Wallpaper::ensure_helper() {
  if (auto ok = require_desktop("attach"); !ok) return ok;
  auto& d = *deps_.desktop;
  std::lock_guard lock(helper_mu_);
  if (helper_ && d.is_window(helper_)) return {};
  taskbar_created_ = d.register_window_message("TaskbarCreated");
  const bool registered = d.register_window_class(
      kHelperClass, [this](Hwnd, std::uint32_t msg, std::uintptr_t, std::intptr_t) -> std::optional<std::intptr_t> {
        if (msg != 0 && msg == taskbar_created_) return on_taskbar_created();
        return std::nullopt;
      });
  if (!registered && d.last_error() != kErrorClassAlreadyExists)
    return std::unexpected(WallpaperError::of(WallpaperError::Kind::HelperWindow));
  // An invisible tool window: it only listens.
  WindowCreate params;
  params.ex_style = kWsExToolWindow | kWsExNoActivate;
  params.class_name = std::string(kHelperClass);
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

std::intptr_t Wallpaper::on_taskbar_created() {
  {
    std::lock_guard lock(registry_mu_);
    if (registry_.empty()) return 0;
  }
  bool expected = false;
  if (!reattaching_.compare_exchange_strong(expected, true)) return 0;
  shell::Shell* shell = shell_.load();
  if (!shell) {
    reattaching_ = false;
    return 0;
  }
  const bool started = deps_.start_thread([this, shell] {
    reattach_all(*shell);
    reattaching_ = false;
  });
  // A thread that never started never clears the flag itself; without this
  // every later Explorer restart would be ignored.
  if (!started) reattaching_ = false;
  return 0;
}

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

bool Wallpaper::desktop_in_foreground(WinDesktop& d) const {
  const Hwnd fg = d.foreground_window();
  if (!fg) return false;
  Hwnd root = d.get_ancestor(fg, Ancestor::Root);
  if (!root) root = fg;
  auto cls = d.class_name(root);
  return cls && (*cls == "WorkerW" || *cls == "Progman");
}

bool Wallpaper::post_to_target(WinDesktop& d, InputTarget& t, std::uint32_t msg, std::uintptr_t wparam,
                               std::intptr_t lparam) const {
  if (d.post_message(t.render_widget, msg, wparam, lparam)) return true;
  if (!d.is_window(t.window)) return false;
  t.render_widget = find_render_widget(d, t.window);
  if (d.post_message(t.render_widget, msg, wparam, lparam)) return true;
  return d.is_window(t.window);
}

void Wallpaper::on_raw_mouse(std::uint16_t button_flags, Point cursor, Clock::TimePoint now) {
  if (!deps_.desktop) return;
  auto& d = *deps_.desktop;
  if (!desktop_in_foreground(d)) return;
  auto message = mouse_message_for(button_flags);
  if (!message) return;
  if (message->msg == kWmMouseMove && !move_throttle_.allow(now)) return;
  std::lock_guard lock(targets_mu_);
  std::erase_if(targets_, [&](InputTarget& t) {
    if (!t.forward_mouse) return false;
    auto origin = d.client_to_screen(t.render_widget, Point{0, 0});
    if (!origin) origin = Point{0, 0};
    const auto lparam = make_point_lparam(cursor.x - origin->x, cursor.y - origin->y);
    return !post_to_target(d, t, message->msg, message->wparam, lparam);
  });
}

PluginResult<bool> Wallpaper::probe_occlusion() {
  if (auto ok = require_desktop("occlusion"); !ok) return std::unexpected(ok.error());
  auto state = deps_.desktop->query_user_notification_state();
  if (!state)
    return std::unexpected(
        WallpaperError{WallpaperError::Kind::Windows, "the notification state could not be read", {}, state.error()});
  return *state == kQunsBusy || *state == kQunsRunningD3dFullScreen || *state == kQunsPresentationMode;
}

void Wallpaper::occlusion_cycle(shell::Shell& shell, std::map<std::string, bool>& seen) {
  std::vector<std::string> labels;
  {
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
    if (!ran || !value) continue;
    auto it = seen.find(label);
    if (it != seen.end() && it->second == *value) continue;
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
  ++occlusion_threads_;
  const bool started = deps_.start_thread([this, &shell, generation] {
    std::map<std::string, bool> seen;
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

void Wallpaper::on_window_destroyed(const std::string& label) {
  forget_label_state(label);
  forget_attachment(label);
}

}  // namespace calyvane::wallpaper
