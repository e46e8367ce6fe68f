#include "platform/gtk/gtk_shell.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <stdexcept>

#include <fmt/format.h>

#include "core/json_text.hpp"
#include "logging/log.hpp"
#include "platform/gtk/app_scheme.hpp"
#include "platform/gtk/asset_protocol.hpp"
#include "platform/gtk/core_modules.hpp"
#include "platform/gtk/display_watch.hpp"
#include "platform/gtk/silent_buses.hpp"
#include "platform/gtk/x11_errors.hpp"
#include "platform/gtk/display_loss.hpp"
#include "platform/gtk/gdk_displays.hpp"
#include "platform/gtk/gtk_tray.hpp"
#include "platform/gtk/randr_monitors.hpp"
#include "platform/gtk/gtk_window.hpp"
#include "platform/gtk/single_instance.hpp"
#include "platform/linux/terminal_signals.hpp"

namespace calyvane::shell {

namespace {

// Every window without an icon of its own shows the application's.
void set_default_window_icon(const RgbaImage& icon) {
  if (icon.width == 0 || icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) return;
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                                static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
  g_bytes_unref(bytes);
  if (!pixbuf) return;
  gtk_window_set_default_icon(pixbuf);
  g_object_unref(pixbuf);
}

}  // namespace

namespace {
constexpr std::string_view kGtkShellLog = "SHELL";

gboolean on_termination_signal(gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  if (const auto& handler = shell->termination_handler()) {
    log::info(kGtkShellLog, "termination signal received; starting the graceful exit");
    handler(*shell);
  } else {
    log::info(kGtkShellLog, "termination signal received; exiting with code 0");
    shell->exit(0);
  }
  return G_SOURCE_CONTINUE;
}
// The held terminal signals, read from their descriptor (open for the
// process's life: the event loop reads it until the end).
gboolean on_terminal_signal(gint fd, GIOCondition, gpointer data) {
  if (platform::take_terminal_signals(fd) > 0) on_termination_signal(data);
  return G_SOURCE_CONTINUE;
}
}  // namespace

std::string_view desktop_shell_name() { return "GTK desktop shell"; }

// An AppIndicator icon is given no clicks: a tray host shows its menu.
bool desktop_tray_reports_icon_clicks() { return false; }

GtkShell::GtkShell(ShellBuilder builder, AppContext context)
    : ShellCore(std::move(builder)),
      context_(std::move(context)),
      main_thread_(std::this_thread::get_id()),
      pools_(std::make_unique<WorkerPools>()) {
  for (auto& module : make_core_modules()) router_.add_plugin(std::move(module));
}

GtkShell::~GtkShell() {
  ended_ = true;
  pools_.reset();
}

Result<std::unique_ptr<DesktopShell>> build_desktop_shell(ShellBuilder builder, AppContext context) {
  auto shell = std::make_unique<GtkShell>(std::move(builder), std::move(context));
  CALYVANE_TRY_VOID(shell->build());
  return std::unique_ptr<DesktopShell>(std::move(shell));
}

Result<void> GtkShell::build() {
  main_thread_ = std::this_thread::get_id();
  // A second launch hands over, and a start kept out of its data folder ends,
  // before anything of the desktop is touched.
  for (const auto& entry : builder_.plugins()) {
    if (auto single = std::dynamic_pointer_cast<SingleInstancePlugin>(entry.plugin)) {
      const auto claim = single->claim(*this);
      if (claim != SingleInstancePlugin::Claim::First) {
        ended_at_claim_ = true;
        exit_code_ = claim == SingleInstancePlugin::Claim::Refused ? 1 : 0;
        return {};
      }
    }
  }
  // Xlib is used from more than one thread (the monitor list, the player's
  // desktop window), each on a connection of its own: Xlib must know that
  // before its first call.
  XInitThreads();
  platform::leave_silent_buses();
  if (!gtk_init_check(nullptr, nullptr)) return fail_message("cannot open the display");
  // The toolkit has put its X error handler in: ours goes over it and hands
  // it every error that is not on a connection of ours.
  GdkDisplay* display = gdk_display_get_default();
  platform::install_x11_error_router(display && GDK_IS_X11_DISPLAY(display) ? gdk_x11_display_get_xdisplay(display)
                                                                            : nullptr);
  set_default_window_icon(context_.window_icon);
  watch_display_loss();
  start_monitor_cache();
  register_app_scheme(webkit_web_context_get_default(), context_.pages.app_page);
  register_asset_protocol(webkit_web_context_get_default(), context_.pages);
  media_server_ = start_media_server(context_.pages);
  for (const auto& spec : context_.windows) {
    CALYVANE_TRY(auto w, create_window(spec));
    (void)w;
  }
  // SIGINT and SIGHUP are held blocked where main held them and arrive
  // through a descriptor; the handlers stay for any thread that has them
  // open.
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(sig, on_termination_signal, this);
  errno = 0;
  if (int fd = platform::held_terminal_signal_fd(); fd >= 0) {
    g_unix_fd_add(fd, G_IO_IN, on_terminal_signal, this);
  } else if (errno != 0) {
    log::warn(kGtkShellLog, "cannot watch Ctrl+C and hang-up: they stay pending");
  }
  return {};
}

int GtkShell::run() {
  if (ended_at_claim_) return exit_code_;
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer self) -> gboolean {
        static_cast<GtkShell*>(self)->run_setup();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  loop_running_ = true;
  gtk_main();
  loop_running_ = false;
  ended_ = true;
  // The process ends without destructors after this: the trays' icon
  // folders in the temporary folder go now, or each start would leave one.
  std::vector<std::shared_ptr<GtkShellTray>> trays;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, tray] : trays_) trays.push_back(tray);
  }
  for (const auto& tray : trays) tray->remove_icon_folder();
  std::deque<std::function<void()>> leftover;
  {
    std::lock_guard lock(queue_mutex_);
    leftover.swap(queue_);
  }
  leftover.clear();
  return exit_code_;
}

platform::DisplaySource GtkShell::display_source() {
  // The server's own monitor list, or the cache the main thread keeps: a
  // reader on another thread never waits on the main thread, which may be
  // waiting on that reader's lock.
  return [this] {
    if (ended_) return std::vector<platform::DisplayRect>{};  // the loop has ended: no monitors to report
    if (auto monitors = randr_monitor_rects(); monitors && !monitors->empty()) return *monitors;
    return cached_monitor_rects();
  };
}

void GtkShell::watch_displays(DisplayWatchEvents events) {
  if (ended_at_claim_) return;  // a second launch ends at once
  start_display_watch(std::move(events));
}

void GtkShell::run_setup() {
  Result<void> result;
  try {
    if (builder_.setup_routine()) result = builder_.setup_routine()(*this);
  } catch (const std::exception& e) {
    result = fail_message(e.what());
  } catch (...) {
    result = fail_message("unknown exception");
  }
  if (result) return;
  // A failed setup ends the start like any other crash: the terminate
  // handler reports the text and the process dies.
  try {
    throw std::runtime_error(fmt::format("Failed to setup app: {}", result.error().text()));
  } catch (...) {
    std::terminate();
  }
}

bool GtkShell::post(std::function<void()> job) {
  {
    std::lock_guard lock(queue_mutex_);
    if (!ended_) {
      queue_.push_back(std::move(job));
      if (!drain_scheduled_) {
        drain_scheduled_ = true;
        g_idle_add_full(G_PRIORITY_DEFAULT, reinterpret_cast<GSourceFunc>(&GtkShell::drain_source), this, nullptr);
      }
      return true;
    }
  }
  job = nullptr;  // outside the lock: its captures may wake waiters
  return false;
}

int GtkShell::drain_source(void* self) {
  static_cast<GtkShell*>(self)->drain();
  return G_SOURCE_REMOVE;
}

void GtkShell::drain() {
  std::deque<std::function<void()>> jobs;
  {
    std::lock_guard lock(queue_mutex_);
    jobs.swap(queue_);
    drain_scheduled_ = false;
  }
  while (!jobs.empty()) {
    auto job = std::move(jobs.front());
    jobs.pop_front();
    if (ended_) continue;  // dropped unrun; waiters learn it from the broken promise
    try {
      job();
    } catch (const std::exception& e) {
      log::error(kGtkShellLog, "main-thread job failed", {{"error", e.what()}});
    } catch (...) {
      log::error(kGtkShellLog, "main-thread job failed", {{"error", "unknown exception"}});
    }
  }
}

bool GtkShell::is_main_thread() const { return std::this_thread::get_id() == main_thread_; }

void GtkShell::add_page_listener(const std::string& window_label, const std::string& event, std::int64_t handler) {
  std::lock_guard lock(mutex_);
  page_listeners_.insert({window_label, event, handler});
}

void GtkShell::remove_page_listener(const std::string& window_label, const std::string& event, std::int64_t handler) {
  std::lock_guard lock(mutex_);
  page_listeners_.erase({window_label, event, handler});
}

void GtkShell::deliver_to_pages(const std::string& event, const nlohmann::json& payload) {
  std::vector<PageListener> targets;
  {
    std::lock_guard lock(mutex_);
    for (const auto& l : page_listeners_) {
      if (l.event == event) targets.push_back(l);
    }
  }
  for (const auto& l : targets) {
    nlohmann::json message = {{"kind", "event"}, {"handler", l.handler}, {"event", event}, {"payload", payload}};
    // ASCII-only JSON is a valid script expression whatever the payload holds.
    std::string script = "window.__calyvane_ipc_receive && window.__calyvane_ipc_receive(" +
                         message.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + ");";
    (void)run_on_main_thread([this, label = l.window, script = std::move(script)] {
      if (auto w = gtk_window(label)) w->evaluate_script(script);
    });
  }
}

void GtkShell::on_page_call(const std::string& window_label, const std::string& message,
                            std::function<void(std::string)> answer) {
  nlohmann::json parsed = nlohmann::json::parse(message, nullptr, false);
  const bool valid = parsed.is_object() && parsed.value("kind", std::string()) == "invoke" &&
                     parsed.contains("id") && parsed["id"].is_number_integer() && parsed.contains("cmd") &&
                     parsed["cmd"].is_string();
  if (!valid) {
    answer(dump_json({{"kind", "reply"}, {"id", nullptr}, {"ok", false}, {"error", "malformed call"}}));
    return;
  }
  const auto id = parsed["id"].get<std::int64_t>();
  CommandCall call;
  call.name = parsed["cmd"].get<std::string>();
  // Moved, never copied: the router checks the arguments' depth before
  // anything copies them.
  if (auto args = parsed.find("args"); args != parsed.end() && args->is_object()) call.args = std::move(*args);
  call.window_label = window_label;
  call.reply = Reply(
      [id, answer = std::move(answer), name = call.name, label = window_label](CommandAnswer a) {
        log::debug(kGtkShellLog, "IPC call answered", {{"command", name}, {"window", label}, {"ok", a.ok}});
        nlohmann::json reply = {{"kind", "reply"}, {"id", id}, {"ok", a.ok}};
        reply[a.ok ? "value" : "error"] = std::move(a.value);
        answer(dump_json(reply));
      },
      call.name);
  router_.route(*this, std::move(call));
}

std::shared_ptr<GtkShellWindow> GtkShell::gtk_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::shared_ptr<ShellWindow> GtkShell::window(std::string_view label) { return gtk_window(label); }

std::vector<std::string> GtkShell::window_labels() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [label, w] : windows_) out.push_back(label);
  return out;
}

Result<std::shared_ptr<ShellWindow>> GtkShell::create_window(const WindowOptions& spec) {
  if (spec.label.empty()) return fail_message("a window needs a label");
  Result<std::shared_ptr<ShellWindow>> out = fail_message("not created");
  auto done = run_on_main_thread_blocking([&] {
    WebKitWebView* related = nullptr;
    {
      std::lock_guard lock(mutex_);
      if (windows_.contains(spec.label)) {
        out = fail_message(fmt::format("a window labelled {} already exists", spec.label));
        return;
      }
      for (const auto& [label, w] : windows_) {
        if ((related = w->view())) break;
      }
    }
    auto w = GtkShellWindow::create(*this, spec, related);
    if (!w) {
      out = fail(w.error());
      return;
    }
    std::lock_guard lock(mutex_);
    windows_.emplace(spec.label, *w);
    out = std::shared_ptr<ShellWindow>(*w);
  });
  if (!done) return fail(done.error());
  return out;
}

namespace {

// The monitors with the geometry of the server's RandR list (primary
// first), which follows every change, monitors set with `xrandr
// --setmonitor` included; GDK's list, which misses those, gives each its
// scale and the work area its panels leave (met with the monitor). GDK's
// own list where the server has no RandR monitors. Main thread.
std::vector<Monitor> shell_monitors() {
  auto rects = randr_monitor_rects();
  if (!rects || rects->empty()) return gdk_monitor_records();
  GdkDisplay* display = gdk_display_get_default();
  std::vector<Monitor> out;
  for (const auto& r : *rects) {
    Monitor m;
    m.scale_factor = gdk_font_dpi_factor();
    if (GdkMonitor* g = display ? gdk_display_get_monitor_at_point(display, 0, 0) : nullptr) {
      const int scale = std::max(1, gdk_monitor_get_scale_factor(g));
      g = gdk_display_get_monitor_at_point(display, (r.x + r.w / 2) / scale, (r.y + r.h / 2) / scale);
      if (g) m = gdk_monitor_record(g);
    }
    m.position = {r.x, r.y};
    m.size = {static_cast<std::uint32_t>(r.w), static_cast<std::uint32_t>(r.h)};
    const std::int64_t left = std::max<std::int64_t>(r.x, m.work_area.x);
    const std::int64_t top = std::max<std::int64_t>(r.y, m.work_area.y);
    const std::int64_t right = std::min<std::int64_t>(std::int64_t{r.x} + r.w, std::int64_t{m.work_area.x} + m.work_area.width);
    const std::int64_t bottom =
        std::min<std::int64_t>(std::int64_t{r.y} + r.h, std::int64_t{m.work_area.y} + m.work_area.height);
    m.work_area = right > left && bottom > top
                      ? PhysicalRect{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
                                     static_cast<std::uint32_t>(right - left), static_cast<std::uint32_t>(bottom - top)}
                      : PhysicalRect{r.x, r.y, static_cast<std::uint32_t>(r.w), static_cast<std::uint32_t>(r.h)};
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace

Result<std::optional<Monitor>> GtkShell::primary_monitor() {
  return calyvane::shell::run_on_main_thread_blocking(*this, []() -> std::optional<Monitor> {
    auto monitors = shell_monitors();
    if (monitors.empty()) return std::nullopt;
    return monitors.front();
  });
}

Result<std::vector<Monitor>> GtkShell::available_monitors() {
  return calyvane::shell::run_on_main_thread_blocking(*this, [] { return shell_monitors(); });
}

Result<std::shared_ptr<ShellTray>> GtkShell::create_tray(TrayOptions spec) {
  Result<std::shared_ptr<ShellTray>> out = fail_message("not created");
  auto done = run_on_main_thread_blocking([&] {
    {
      std::lock_guard lock(mutex_);
      if (trays_.contains(spec.id)) {
        out = fail_message(fmt::format("a tray icon with id {} already exists", spec.id));
        return;
      }
    }
    auto id = spec.id;
    auto t = GtkShellTray::create(*this, std::move(spec));
    if (!t) {
      out = fail(t.error());
      return;
    }
    std::lock_guard lock(mutex_);
    trays_.emplace(id, *t);
    out = std::shared_ptr<ShellTray>(*t);
  });
  if (!done) return fail(done.error());
  return out;
}

std::shared_ptr<ShellTray> GtkShell::tray(std::string_view id) {
  std::lock_guard lock(mutex_);
  auto it = trays_.find(id);
  return it == trays_.end() ? nullptr : it->second;
}

void GtkShell::on_tray_menu_item(const std::string& tray_id, const std::string& item_id) {
  std::shared_ptr<GtkShellTray> t;
  {
    std::lock_guard lock(mutex_);
    auto it = trays_.find(tray_id);
    if (it != trays_.end()) t = it->second;
  }
  if (!t || !t->menu_handler()) return;
  try {
    t->menu_handler()(*this, item_id);
  } catch (const std::exception& e) {
    log::error(kGtkShellLog, "tray menu handler failed", {{"error", e.what()}});
  }
}

void GtkShell::exit(int code) {
  (void)post([this, code] { handle_exit_request(code); });
}

void GtkShell::handle_exit_request(std::optional<int> code) {
  if (ended_) return;
  if (deliver(RunEvent{ExitRequested{code}})) return;
  deliver(RunEvent{Exit{}});
  end_loop(code.value_or(0));
}

void GtkShell::end_loop(int code) {
  exit_code_ = code;
  ended_ = true;
  if (loop_running_) gtk_main_quit();
}

bool GtkShell::on_window_event(const std::string& label, WindowEventKind kind) {
  return deliver(RunEvent{WindowEvent{label, std::move(kind)}});
}

void GtkShell::on_window_destroyed(const std::string& label) {
  std::shared_ptr<GtkShellWindow> gone;
  bool last = false;
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    gone = it->second;
    windows_.erase(it);
    last = windows_.empty();
    std::erase_if(page_listeners_, [&](const PageListener& l) { return l.window == label; });
  }
  gone->forget_widgets();
  deliver(RunEvent{WindowEvent{label, Destroyed{}}});
  if (last) handle_exit_request(std::nullopt);
}

}  // namespace calyvane::shell
