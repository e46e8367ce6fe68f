// SimDesktop's world: monitors and their taskbars, the shell's desktop
// windows in each layout, Explorer restarts and the test applications.
#include <algorithm>
#include <fmt/format.h>
#include <limits>

#include "platform/sim/sim_desktop_internal.hpp"

namespace calyvane::sim {

using namespace win;

namespace {
constexpr std::uint32_t kDesktopStyle = kWsPopup | kWsVisible | kWsClipSiblings | kWsClipChildren;
constexpr std::uint32_t kChildStyle = kWsChild | kWsVisible | kWsClipSiblings | kWsClipChildren;

// Shared area of two rectangles, 0 if they only touch. Spans 0 to 1920 and 1820 to 3740 share 100
// columns, which over 1080 rows makes 108000. The product is taken in 64 bits so large rectangles
// do not overflow.
std::int64_t overlap(const Rect& a, const Rect& b) {
  std::int64_t w = std::min(a.right, b.right) - std::max(a.left, b.left);
  std::int64_t h = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
  return (w > 0 && h > 0) ? w * h : 0;
}

// Squared distance to the nearest pixel inside. Right and bottom are exclusive, hence the + 1:
// with right = 1920, x = 1920 is 1 away and x = 1919 is 0. Squares are enough for comparing, so no
// root is taken.
std::int64_t distance2(const Rect& r, Point p) {
  std::int64_t dx = p.x < r.left ? r.left - p.x : (p.x >= r.right ? p.x - r.right + 1 : 0);
  std::int64_t dy = p.y < r.top ? r.top - p.y : (p.y >= r.bottom ? p.y - r.bottom + 1 : 0);
  return dx * dx + dy * dy;
}
}  // namespace

SimDesktop::SimDesktop(SimConfig config) : shell_(config.shell), process_dpi_context_(config.process_dpi_context) {
  // A configuration without monitors still gets one, because the shell's windows take their size
  // from the virtual screen.
  if (config.monitors.empty()) config.monitors.push_back(MonitorSpec{Rect{0, 0, 1920, 1080}, 96, true, true});
  bool any_primary = std::any_of(config.monitors.begin(), config.monitors.end(), [](auto& m) { return m.primary; });
  for (auto spec : config.monitors) {
    // If no monitor is marked primary, the first one becomes it; monitors_ is empty only on that
    // first pass.
    spec.primary = spec.primary || (!any_primary && monitors_.empty());
    Monitor m = make_monitor(spec, next_monitor_index_++);
    monitors_.push_back(m);
    monitor_order_.push_back(m.handle);
    if (m.primary) system_dpi_ = m.dpi;  // fixed for the session, as Windows fixes it at sign-in
  }
  desktop_ = next_handle_;
  next_handle_ += 4;
  // Comes last because the taskbars and desktop windows are laid out from the monitors added
  // above.
  build_shell();
}

SimDesktop::Monitor SimDesktop::make_monitor(const MonitorSpec& spec, int index) {
  Monitor m;
  m.handle = next_monitor_;
  next_monitor_ += 4;
  m.rect = spec.rect;
  m.dpi = spec.dpi;
  m.primary = spec.primary;
  m.taskbar = spec.taskbar;
  m.work = m.rect;
  // The taskbar is 48 pixels high at 96 DPI and grows with the DPI: at 144 it takes 48 * 144 / 96
  // = 72, so a monitor ending at 1080 has a work area ending at 1008.
  if (m.taskbar) m.work.bottom -= static_cast<std::int32_t>(48 * m.dpi / 96);
  m.device_name = fmt::format("\\\\.\\DISPLAY{}", index);
  // The index makes the path differ per monitor: index 1 gives SIM0001 and UID4353.
  m.device_path = fmt::format("\\\\?\\DISPLAY#SIM{:04}#{}&0&UID{}#{{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7}}", index,
                              index, 4352 + index);
  return m;
}

Rect SimDesktop::virtual_screen() const {
  // Starts inside out so that the first monitor replaces all four edges. Monitors at -1920 to 0
  // and 0 to 1920 give left -1920 and width 3840.
  Rect r{std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::max(),
         std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::min()};
  for (auto& m : monitors_) {
    r.left = std::min(r.left, m.rect.left);
    r.top = std::min(r.top, m.rect.top);
    r.right = std::max(r.right, m.rect.right);
    r.bottom = std::max(r.bottom, m.rect.bottom);
  }
  // Without monitors the inside-out start value would leak out, so an empty rectangle is returned
  // instead.
  return monitors_.empty() ? Rect{} : r;
}

// The pointer goes into monitors_, so it must not be kept across adding or removing a monitor.
SimDesktop::Monitor* SimDesktop::monitor(Hmonitor h) {
  for (auto& m : monitors_)
    if (m.handle == h) return &m;
  return nullptr;
}

// --- the shell

void SimDesktop::build_shell() {
  // Each build counts as a new Explorer, with its own generation and process id, so work scheduled
  // for an earlier shell can tell that it is stale.
  ++explorer_gen_;
  explorer_pid_ = next_pid_++;
  // Cleared first because not every configuration creates all of these, and request_workerw takes
  // a nonzero shell_workerw_ as already there.
  progman_ = defview_ = shell_workerw_ = icon_workerw_ = taskbar_ = 0;
  workerw_pending_ = false;

  for (auto& m : monitors_) {
    if (!m.taskbar) continue;
    Win bar;
    bar.cls = m.primary ? "Shell_TrayWnd" : "Shell_SecondaryTrayWnd";
    bar.pid = explorer_pid_;
    bar.style = kDesktopStyle;
    bar.ex_style = kWsExTopmost | kWsExToolWindow;
    bar.pos = Rect{m.rect.left, m.work.bottom, m.rect.right, m.rect.bottom};
    Hwnd h = make(std::move(bar)).handle;
    // Only the primary monitor's bar is remembered; the secondary ones are found by class.
    if (m.primary) taskbar_ = h;
  }
  // The taskbars above exist even when the shell is configured without a desktop window.
  if (!shell_.progman) return;

  const Rect vs = virtual_screen();
  Win pm;
  pm.cls = "Progman";
  pm.title = "Program Manager";
  pm.pid = explorer_pid_;
  pm.style = kDesktopStyle;
  pm.ex_style = kWsExToolWindow | (shell_.layout == ShellLayout::Raised ? kWsExNoRedirectionBitmap : 0);
  pm.pos = vs;
  progman_ = make(std::move(pm), /*at_bottom=*/true).handle;

  Win dv;
  dv.cls = "SHELLDLL_DefView";
  dv.pid = explorer_pid_;
  dv.style = kChildStyle;
  dv.parent = progman_;
  // A child's position is relative to its parent, so it starts at 0,0 even when the virtual screen
  // starts at -1920.
  dv.pos = Rect{0, 0, vs.width(), vs.height()};
  defview_ = make(std::move(dv), true).handle;

  Win list;
  list.cls = "SysListView32";
  list.title = "FolderView";
  list.pid = explorer_pid_;
  // Hiding the icons hides only this list; the view that holds it stays visible.
  list.style = shell_.icons_hidden ? (kChildStyle & ~kWsVisible) : kChildStyle;
  list.parent = defview_;
  list.pos = Rect{0, 0, vs.width(), vs.height()};
  make(std::move(list), true);

  if (shell_.layout != ShellLayout::Classic) {
    // These hidden windows share the class and parent of the wallpaper WorkerW but are not
    // recorded in shell_workerw_, so code that searches by class alone can pick the wrong one.
    for (int i = 0; i < shell_.hidden_workerw_before; ++i) {
      Win extra;
      extra.cls = "WorkerW";
      extra.pid = explorer_pid_;
      extra.style = kChildStyle & ~kWsVisible;
      extra.parent = progman_;
      extra.pos = Rect{0, 0, vs.width(), vs.height()};
      make(std::move(extra), true);
    }
  }
  // Unless the configuration says otherwise, the Classic layout has no WorkerW until Progman gets
  // kWmSpawnWorker, while the other layouts start with one.
  if (shell_.spawned.value_or(shell_.layout != ShellLayout::Classic)) request_workerw();
}

void SimDesktop::request_workerw() {
  // Repeated requests are harmless: a WorkerW that exists or is on its way is not made twice.
  if (shell_workerw_ != 0 || workerw_pending_) return;
  if (shell_.workerw_delay.count() <= 0) {
    create_shell_workerw();
    return;
  }
  workerw_pending_ = true;
  const std::uint64_t gen = explorer_gen_;
  // Runs later from the clock, so it takes the lock itself. If it was scheduled in generation 3
  // and Explorer has restarted since, the numbers differ and nothing is created.
  clock_.schedule(shell_.workerw_delay, [this, gen] {
    SIM_LOCK;
    if (gen == explorer_gen_) create_shell_workerw();
  });
}

void SimDesktop::create_shell_workerw() {
  // Cleared before the check on Progman, so that giving up here does not block later requests.
  workerw_pending_ = false;
  if (!find(progman_)) return;
  const Rect vs = virtual_screen();
  const std::uint32_t visible = shell_.workerw_hidden ? 0 : kWsVisible;
  if (shell_.layout == ShellLayout::Classic) {
    // The icon view moves into a new top-level WorkerW, and an empty WorkerW
    // for the wallpaper goes right behind it, both above Progman.
    Win icons;
    icons.cls = "WorkerW";
    icons.pid = explorer_pid_;
    icons.style = kDesktopStyle;
    icons.ex_style = kWsExToolWindow;
    icons.pos = vs;
    // Copied before icons is moved into make(); the two differ only in visibility.
    Win empty = icons;
    empty.style = (kDesktopStyle & ~kWsVisible) | visible;
    icon_workerw_ = make(std::move(icons)).handle;
    shell_workerw_ = make(std::move(empty)).handle;
    // Each window is inserted directly before Progman, so the order of this list is the order from
    // front to back: an order of app, Progman becomes app, icons, Progman and then app, icons,
    // empty, Progman.
    for (Hwnd h : {icon_workerw_, shell_workerw_}) {
      unlink(wins_.at(h));
      auto pos = std::find(top_.begin(), top_.end(), progman_);
      top_.insert(pos, h);
    }
    // The link is kept on both sides, so the view leaves its old list, gets a new parent and joins
    // that parent's children. Missing one of these would leave the tree contradicting itself.
    Win& dv = wins_.at(defview_);
    unlink(dv);
    dv.parent = icon_workerw_;
    wins_.at(icon_workerw_).children.push_back(defview_);
    return;
  }
  // In the other layouts the icon view stays where it is and the WorkerW becomes a child of
  // Progman, placed at the bottom, behind the icons.
  Win ww;
  ww.cls = "WorkerW";
  ww.pid = explorer_pid_;
  ww.style = (kChildStyle & ~kWsVisible) | visible;
  ww.parent = progman_;
  ww.pos = Rect{0, 0, vs.width(), vs.height()};
  shell_workerw_ = make(std::move(ww), /*at_bottom=*/true).handle;
}

std::intptr_t SimDesktop::shell_proc(Hwnd h, std::uint32_t msg) {
  // Only Progman reacts, and only to this message. The answer is 0 either way, so a sender cannot
  // tell from it whether a WorkerW was made.
  if (h == progman_ && msg == kWmSpawnWorker) request_workerw();
  return 0;
}

void SimDesktop::set_shell_hung(bool hung) {
  SIM_LOCK;
  // send_message_timeout reads this flag for Explorer's windows. Posted messages do not go through
  // that check.
  shell_.hung = hung;
}

void SimDesktop::restart_explorer(Clock::Duration gap) {
  SIM_LOCK;
  note("restart_explorer");
  // Collected first because destroy_tree changes top_, which would upset a loop running over it.
  std::vector<Hwnd> roots;
  for (Hwnd h : top_)
    if (wins_.at(h).pid == explorer_pid_) roots.push_back(h);
  for (Hwnd h : roots) destroy_tree(h);
  progman_ = defview_ = shell_workerw_ = icon_workerw_ = taskbar_ = 0;
  workerw_pending_ = false;
  const std::uint64_t gen = ++explorer_gen_;  // a pending WorkerW of the old shell never appears
  // Captures by value because it may run long after this method has returned. With generation 1
  // before the restart, it expects 2, and build_shell then moves on to 3.
  auto come_back = [this, gen] {
    SIM_LOCK;
    if (gen != explorer_gen_) return;  // restarted again meanwhile
    build_shell();
    // Each window hears of the new taskbar through its own message loop.
    const std::uint32_t msg = register_window_message("TaskbarCreated");
    for (Hwnd h : top_)
      if (wins_.at(h).pid != explorer_pid_) posted_.push_back(Posted{h, msg, 0, 0});
  };
  if (gap.count() <= 0) {
    // Without a gap the shell is back before this method returns; the lock taken again inside is
    // fine because the mutex is recursive.
    come_back();
  } else {
    clock_.schedule(gap, come_back);
  }
}

// --- applications

Hwnd SimDesktop::add_window(const WindowOptions& spec) {
  SIM_LOCK;
  Win w;
  w.cls = spec.class_name;
  w.title = spec.title;
  // A zero process id means an application of its own, so two such windows never share a process.
  w.pid = spec.pid != 0 ? spec.pid : next_pid_++;
  w.style = spec.style;
  w.ex_style = spec.ex_style;
  w.pos = spec.rect;
  w.cloaked = spec.cloaked;
  w.dpi_context = spec.dpi_context;
  // The one parent field serves both relations: a child gets a parent, any other window an owner.
  // Unlike create_window, nothing is checked and no creation message is delivered.
  if (spec.style & kWsChild)
    w.parent = spec.parent;
  else
    w.owner = spec.parent;
  return make(std::move(w)).handle;
}

Hwnd SimDesktop::add_app_window(AppKind kind, std::size_t index, std::uint32_t pid) {
  SIM_LOCK;
  // at() throws std::out_of_range for an index without a monitor, before any window is made.
  const Monitor& m = monitors_.at(index);
  WindowOptions spec;
  spec.pid = pid;
  spec.title = "Application";
  // The kinds that a user would not be working in clear this, and fg_ then keeps the window it
  // had.
  bool foreground = true;
  switch (kind) {
    case AppKind::Normal:
      spec.style = kWsOverlappedWindow | kWsVisible;
      spec.rect = Rect{m.rect.left + 100, m.rect.top + 100, m.rect.left + 900, m.rect.top + 700};
      break;
    case AppKind::Maximized:
      spec.style = kWsOverlappedWindow | kWsVisible | kWsMaximize;
      // A maximized window's borders reach 8 pixels past the work area. On a 1920x1080 monitor
      // with a 48 pixel taskbar that is -8, -8 to 1928, 1040, so it also touches a neighbouring
      // monitor.
      spec.rect = Rect{m.work.left - 8, m.work.top - 8, m.work.right + 8, m.work.bottom + 8};
      break;
    case AppKind::BorderlessFullscreen: spec.rect = m.rect; break;
    case AppKind::Minimized:
      spec.style = kWsOverlappedWindow | kWsVisible | kWsMinimize;
      // Minimized windows are parked far off screen, here 160 by 28 pixels in size, so they
      // normally overlap no monitor.
      spec.rect = Rect{-32000, -32000, -31840, -31972};
      foreground = false;
      break;
    case AppKind::Cloaked:
      spec.rect = m.rect;
      spec.cloaked = true;
      foreground = false;
      break;
    case AppKind::Transparent:
      // Covers the whole monitor like a full-screen window, but lets input through and does not
      // take the foreground.
      spec.ex_style = kWsExTransparent | kWsExLayered | kWsExTopmost;
      spec.rect = m.rect;
      foreground = false;
      break;
    case AppKind::ExclusiveD3d:
      spec.ex_style = kWsExTopmost;
      spec.rect = m.rect;
      break;
  }
  Hwnd h = add_window(spec);
  // add_window does not set this mark, so it is put on the stored window afterwards.
  if (kind == AppKind::ExclusiveD3d) wins_.at(h).d3d_exclusive = true;
  if (foreground) fg_ = h;
  return h;
}

// --- Displays

std::vector<MonitorEntry> SimDesktop::enum_display_monitors() {
  SIM_LOCK;
  std::vector<MonitorEntry> out;
  if (failing("enum_display_monitors")) return out;
  // Listed in the order the monitors were added, so the primary one need not come first.
  for (auto& m : monitors_) out.push_back(MonitorEntry{m.handle, m.rect});
  return out;
}

std::optional<MonitorInfo> SimDesktop::monitor_info(Hmonitor h) {
  SIM_LOCK;
  if (failing("monitor_info")) return std::nullopt;
  Monitor* m = monitor(h);
  if (!m) {
    last_error_ = kErrorInvalidParameter;
    return std::nullopt;
  }
  return MonitorInfo{m->rect, m->work, m->primary, m->device_name};
}

Hmonitor SimDesktop::monitor_from_window(Hwnd window, std::uint32_t flags) {
  SIM_LOCK;
  if (window == 0) {
    // No window: the primary monitor, unless the caller asked for none.
    if (flags == kMonitorDefaultToNull) return 0;
    for (auto& m : monitors_)
      if (m.primary) return m.handle;
    return 0;
  }
  Win* w = find(window);
  // An unknown window gives 0 even when the flags ask for a default monitor.
  if (!w) return 0;
  const Rect r = screen_rect(*w);
  Hmonitor best = 0;
  std::int64_t best_area = 0;
  for (auto& m : monitors_) {
    std::int64_t a = overlap(r, m.rect);
    // The largest shared area wins: a window with 300 columns on one monitor and 500 on the next
    // belongs to the second. An equal area does not replace the earlier monitor.
    if (a > best_area) best_area = a, best = m.handle;
  }
  if (best != 0) return best;
  // A window that is off every monitor is judged by its centre, and the flags decide what happens
  // then.
  return monitor_from_point(Point{r.left + r.width() / 2, r.top + r.height() / 2}, flags);
}

Hmonitor SimDesktop::monitor_from_point(Point p, std::uint32_t flags) {
  SIM_LOCK;
  // A monitor that contains the point wins whatever the flags say; they matter only for a point
  // outside all of them.
  for (auto& m : monitors_)
    if (m.rect.contains(p.x, p.y)) return m.handle;
  if (flags == kMonitorDefaultToPrimary) {
    for (auto& m : monitors_)
      if (m.primary) return m.handle;
  }
  if (flags == kMonitorDefaultToNearest) {
    Hmonitor best = 0;
    std::int64_t best_d = std::numeric_limits<std::int64_t>::max();
    for (auto& m : monitors_) {
      std::int64_t d = distance2(m.rect, p);
      // Equal distances keep the monitor that was added first.
      if (d < best_d) best_d = d, best = m.handle;
    }
    return best;
  }
  return 0;
}

std::optional<std::uint32_t> SimDesktop::monitor_dpi(Hmonitor h) {
  SIM_LOCK;
  Monitor* m = monitor(h);
  if (!m) return std::nullopt;
  return m->dpi;
}

std::uint32_t SimDesktop::window_dpi(Hwnd window) {
  SIM_LOCK;
  Win* w;
  if (invalid(window, w)) return 0;
  return dpi_of(*w);
}

std::optional<std::string> SimDesktop::display_device_path(std::string_view device_name) {
  SIM_LOCK;
  for (auto& m : monitors_)
    if (m.device_name == device_name) return m.device_path;
  return std::nullopt;
}

int SimDesktop::system_metric(int index) {
  SIM_LOCK;
  // Worked out from the current monitors on each call, so the metrics follow monitors being added,
  // removed or changed.
  const Rect vs = virtual_screen();
  const Monitor* primary = nullptr;
  for (auto& m : monitors_)
    if (m.primary) primary = &m;
  switch (index) {
    case kSmXVirtualScreen: return vs.left;
    case kSmYVirtualScreen: return vs.top;
    case kSmCxVirtualScreen: return vs.width();
    case kSmCyVirtualScreen: return vs.height();
    case kSmCMonitors: return static_cast<int>(monitors_.size());
    case kSmCxScreen: return primary ? primary->rect.width() : 0;
    case kSmCyScreen: return primary ? primary->rect.height() : 0;
    default: return 0;
  }
}

std::intptr_t SimDesktop::set_thread_dpi_awareness_context(std::intptr_t context) {
  SIM_LOCK;
  if (failing("set_thread_dpi_awareness_context")) return 0;
  // Accepts the five predefined contexts, -1 to -5. None of them is 0, so a return of 0 can only
  // mean failure.
  if (context > -1 || context < -5) {
    last_error_ = kErrorInvalidParameter;
    return 0;
  }
  note(fmt::format("set_thread_dpi_awareness_context {}", context));
  // Returns the replaced context so that the caller can put it back afterwards.
  return std::exchange(thread_context(), context);
}

std::intptr_t SimDesktop::thread_dpi_context() {
  SIM_LOCK;
  return thread_context();
}

std::int32_t SimDesktop::thread_dpi_awareness() {
  SIM_LOCK;
  return dpi_awareness_of(thread_context());
}

std::int32_t SimDesktop::window_dpi_awareness(Hwnd window) {
  SIM_LOCK;
  Win* w = find(window);
  // Uses the context stored with the window, which create_window takes from its thread; switching
  // the thread later does not change it.
  return w ? dpi_awareness_of(w->dpi_context) : kDpiAwarenessInvalid;
}

// --- displays at run time

std::map<Hwnd, std::uint32_t> SimDesktop::own_top_level_dpis() {
  // A snapshot for displays_changed to compare with. It must be taken before monitors_ is touched,
  // or the old DPI values are lost.
  std::map<Hwnd, std::uint32_t> out;
  for (Hwnd h : top_)
    if (wins_.at(h).pid == kOwnPid) out[h] = dpi_of(wins_.at(h));
  return out;
}

// The shell's desktop windows cover the new virtual screen.
void SimDesktop::fit_shell_to_screen() {
  const Rect vs = virtual_screen();
  for (Hwnd h : {progman_, icon_workerw_}) {
    if (Win* w = find(h)) w->pos = vs;
  }
  // In the Classic layout this WorkerW is top-level and takes screen coordinates. In the others it
  // is a child of Progman, and the loop below sizes it from 0,0.
  if (shell_.layout == ShellLayout::Classic) {
    if (Win* w = find(shell_workerw_)) w->pos = vs;
  }
  for (auto& [h, w] : wins_) {
    if (w.pid != explorer_pid_ || w.parent == 0) continue;
    if (w.parent == progman_ || w.parent == defview_ || w.parent == icon_workerw_) w.pos = Rect{0, 0, vs.width(), vs.height()};
  }
}

void SimDesktop::displays_changed(const std::map<Hwnd, std::uint32_t>& dpi_before) {
  fit_shell_to_screen();
  const Rect vs = virtual_screen();
  const Monitor* primary = nullptr;
  for (auto& m : monitors_)
    if (m.primary) primary = &m;
  // Width in the low 16 bits and height in the high ones: 1920 by 1080 becomes 0x04380780.
  const auto size = primary ? (static_cast<std::uint32_t>(primary->rect.width()) |
                               (static_cast<std::uint32_t>(primary->rect.height()) << 16))
                            : static_cast<std::uint32_t>(vs.width());
  for (auto& [h, before] : dpi_before) {
    // Windows in the snapshot may be gone by now, so each one is looked up again.
    Win* w = find(h);
    if (!w) continue;
    posted_.push_back(Posted{h, kWmDisplayChange, 32, static_cast<std::intptr_t>(size)});
    const std::uint32_t after = dpi_of(*w);
    // Only windows that are aware per monitor hear of a new DPI. Both halves carry the same value:
    // 144 becomes 0x00900090. Like the message above, it is queued and arrives with the next
    // pump().
    if (after != before && dpi_awareness_of(w->dpi_context) == kDpiAwarenessPerMonitorAware)
      posted_.push_back(Posted{h, kWmDpiChanged, after | (after << 16), 0});
  }
}

Hmonitor SimDesktop::add_monitor(const MonitorSpec& spec) {
  SIM_LOCK;
  const auto before = own_top_level_dpis();
  MonitorSpec s = spec;
  if (s.primary) {
    // The old primary steps down first, so that there is only one after the new monitor joins.
    for (auto& m : monitors_) m.primary = false;
  }
  Monitor m = make_monitor(s, next_monitor_index_++);
  monitors_.push_back(m);
  monitor_order_.push_back(m.handle);
  note(fmt::format("add_monitor {:#x}", m.handle));
  displays_changed(before);
  return m.handle;
}

bool SimDesktop::remove_monitor(Hmonitor handle) {
  SIM_LOCK;
  auto it = std::find_if(monitors_.begin(), monitors_.end(), [&](auto& m) { return m.handle == handle; });
  // The last monitor cannot be removed, so the front() below exists and the desktop keeps a
  // screen.
  if (it == monitors_.end() || monitors_.size() == 1) return false;
  const auto before = own_top_level_dpis();
  // Read before the erase, which invalidates the iterator.
  const bool was_primary = it->primary;
  monitors_.erase(it);
  std::erase(monitor_order_, handle);
  // The longest-standing of the remaining monitors takes over as primary.
  if (was_primary) monitors_.front().primary = true;
  note(fmt::format("remove_monitor {:#x}", handle));
  displays_changed(before);
  return true;
}

bool SimDesktop::change_monitor(Hmonitor handle, Rect rect, std::uint32_t dpi) {
  SIM_LOCK;
  Monitor* m = monitor(handle);
  if (!m) return false;
  const auto before = own_top_level_dpis();
  m->rect = rect;
  m->dpi = dpi;
  // The work area is rebuilt from the new rectangle by the same rule as in make_monitor. Handle,
  // device name and path stay, so callers still recognise the monitor.
  m->work = rect;
  if (m->taskbar) m->work.bottom -= static_cast<std::int32_t>(48 * dpi / 96);
  note(fmt::format("change_monitor {:#x} {},{},{},{} dpi={}", handle, rect.left, rect.top, rect.right, rect.bottom, dpi));
  displays_changed(before);
  return true;
}

}  // namespace calyvane::sim
