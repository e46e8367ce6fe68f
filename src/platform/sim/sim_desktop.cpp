// SimDesktop's port methods for messages, window procedures, raw input and
// a window's look. The window tree is in sim_window_tree.cpp, z-order in
// sim_zorder.cpp, the shell, the monitors and the test applications in
// sim_shell.cpp.
#include "platform/sim/sim_desktop_internal.hpp"

#include <algorithm>
#include <cctype>
#include <fmt/format.h>

namespace calyvane::sim {

using namespace win;

namespace {
std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}
}  // namespace

// --- table helpers

void SimDesktop::note(std::string line) { journal_.push_back(std::move(line)); }

bool SimDesktop::failing(std::string_view op) {
  auto it = failures_.find(op);
  if (it == failures_.end() || it->second.count <= 0) return false;
  --it->second.count;
  last_error_ = it->second.error;
  note(fmt::format("{} failed {}", op, it->second.error));
  return true;
}

std::intptr_t& SimDesktop::thread_context() {
  auto [it, added] = thread_dpi_contexts_.try_emplace(std::this_thread::get_id(), process_dpi_context_);
  return it->second;
}

std::intptr_t SimDesktop::deliver(Hwnd h, std::uint32_t msg, std::uintptr_t wparam, std::intptr_t lparam) {
  Win* w = find(h);
  if (!w) return 0;
  if (w->pid == explorer_pid_) return shell_proc(h, msg);
  auto it = procs_.find(w->proc);
  if (it == procs_.end() || !it->second) return 0;
  auto proc = it->second;  // the procedure may destroy its own window
  return proc(h, msg, wparam, lparam).value_or(0);
}

std::string SimDesktop::window_text(Hwnd window) {
  std::unique_lock<std::recursive_mutex> lock(mu_);
  if (failing("window_text")) return {};
  Win* w;
  if (invalid(window, w)) return {};
  if (w->pid == kOwnPid) {
    // Windows asks an own window for its title: WM_GETTEXT through the
    // window's thread. From another thread the call waits until that thread
    // runs its message loop; if it never does, Windows waits forever.
    note(fmt::format("send_message {:#x} msg={:#x}", window, kWmGetText));
    if (w->thread == std::this_thread::get_id()) {
      deliver(window, kWmGetText, 64, 0);
    } else {
      auto answered = std::make_shared<bool>(false);
      cross_sends_.push_back(CrossSend{window, w->thread, answered});
      if (!answered_.wait_for(lock, kCrossThreadSendLimit, [&] { return *answered; })) {
        std::erase_if(cross_sends_, [&](const CrossSend& c) { return c.answered == answered; });
        note(fmt::format("send_message {:#x} msg={:#x} deadlocked: its thread never pumped", window, kWmGetText));
        last_error_ = kErrorTimeout;
        return {};
      }
    }
    w = find(window);
    if (!w) return {};
  }
  return w->title.substr(0, 63);
}

bool SimDesktop::set_layered_window_attributes(Hwnd window, std::uint32_t color_key, std::uint8_t alpha,
                                               std::uint32_t flags) {
  SIM_LOCK;
  if (failing("set_layered_window_attributes")) return false;
  Win* w;
  if (invalid(window, w)) return false;
  if (!(w->ex_style & kWsExLayered)) {
    last_error_ = kErrorInvalidParameter;
    return false;
  }
  note(fmt::format("set_layered_window_attributes {:#x} key={:#x} alpha={} flags={:#x}", window, color_key, alpha,
                   flags));
  if (flags & kLwaAlpha) w->alpha = alpha;
  return true;
}

Hrgn SimDesktop::create_rect_region(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom) {
  SIM_LOCK;
  if (failing("create_rect_region")) return 0;
  Hrgn h = next_region_;
  next_region_ += 4;
  // A region with no area is the empty region.
  Rect r = (right <= left || bottom <= top) ? Rect{} : Rect{left, top, right, bottom};
  regions_.emplace(h, r);
  note(fmt::format("create_rect_region {:#x} {},{},{},{}", h, left, top, right, bottom));
  return h;
}

bool SimDesktop::set_window_region(Hwnd window, Hrgn region, bool redraw) {
  SIM_LOCK;
  if (failing("set_window_region")) return false;
  Win* w;
  if (invalid(window, w)) return false;
  if (region != 0 && !regions_.contains(region)) {
    last_error_ = kErrorInvalidParameter;
    return false;
  }
  note(fmt::format("set_window_region {:#x} {:#x} redraw={}", window, region, redraw));
  if (region == 0) {
    w->region.reset();
  } else {
    w->region = regions_.at(region);
    regions_.erase(region);  // the window owns it now
  }
  return true;
}

bool SimDesktop::delete_region(Hrgn region) {
  SIM_LOCK;
  if (regions_.erase(region) == 0) {
    last_error_ = kErrorInvalidParameter;
    return false;
  }
  note(fmt::format("delete_region {:#x}", region));
  return true;
}

bool SimDesktop::set_window_corner_preference(Hwnd window, std::uint32_t preference) {
  SIM_LOCK;
  if (failing("set_window_corner_preference")) return false;
  Win* w;
  if (invalid(window, w)) return false;
  note(fmt::format("set_window_corner_preference {:#x} {}", window, preference));
  w->corner = preference;
  return true;
}

std::optional<std::uint32_t> SimDesktop::cloaked(Hwnd window) {
  SIM_LOCK;
  if (failing("cloaked")) return std::nullopt;
  Win* w;
  if (invalid(window, w)) return std::nullopt;
  return w->cloaked ? 2u : 0u;  // DWM_CLOAKED_SHELL
}

bool SimDesktop::invalidate(Hwnd window, bool) {
  SIM_LOCK;
  Win* w;
  return !invalid(window, w);
}

bool SimDesktop::update_window(Hwnd window) {
  SIM_LOCK;
  Win* w;
  return !invalid(window, w);
}

std::optional<std::uintptr_t> SimDesktop::send_message_timeout(Hwnd window, std::uint32_t msg, std::uintptr_t wparam,
                                                               std::intptr_t lparam, std::uint32_t,
                                                               std::uint32_t timeout_ms) {
  SIM_LOCK;
  if (failing("send_message_timeout")) return std::nullopt;
  Win* w;
  if (invalid(window, w)) return std::nullopt;
  note(fmt::format("send_message_timeout {:#x} msg={:#x} w={:#x} l={:#x}", window, msg, wparam, lparam));
  if (w->pid == explorer_pid_ && shell_.hung) {
    clock_.advance(Clock::Duration{timeout_ms});
    last_error_ = kErrorTimeout;
    return std::nullopt;
  }
  return static_cast<std::uintptr_t>(deliver(window, msg, wparam, lparam));
}

bool SimDesktop::post_message(Hwnd window, std::uint32_t msg, std::uintptr_t wparam, std::intptr_t lparam) {
  SIM_LOCK;
  if (failing("post_message")) return false;
  Win* w;
  if (invalid(window, w)) return false;
  note(fmt::format("post_message {:#x} msg={:#x} w={:#x} l={:#x}", window, msg, wparam, lparam));
  posted_.push_back(Posted{window, msg, wparam, lparam});
  return true;
}

void SimDesktop::pump() {
  SIM_LOCK;
  std::vector<CrossSend> mine;
  std::erase_if(cross_sends_, [&](const CrossSend& c) {
    if (c.thread != std::this_thread::get_id()) return false;
    mine.push_back(c);
    return true;
  });
  for (const auto& c : mine) {
    deliver(c.window, kWmGetText, 64, 0);
    *c.answered = true;
  }
  if (!mine.empty()) answered_.notify_all();
  auto queue = std::move(posted_);
  posted_.clear();
  for (const auto& m : queue) deliver(m.window, m.msg, m.wparam, m.lparam);
}

std::uint32_t SimDesktop::register_window_message(std::string_view name) {
  SIM_LOCK;
  if (name.empty()) {
    last_error_ = kErrorInvalidParameter;
    return 0;
  }
  auto [it, added] = messages_.emplace(lower(name), 0xC000 + static_cast<std::uint32_t>(messages_.size()));
  return it->second;
}

bool SimDesktop::register_window_class(std::string_view class_name, WindowProc proc) {
  SIM_LOCK;
  if (failing("register_window_class")) return false;
  if (classes_.contains(lower(class_name))) {
    last_error_ = 1410;  // ERROR_CLASS_ALREADY_EXISTS
    return false;
  }
  classes_.emplace(lower(class_name), add_proc(std::move(proc)));
  return true;
}

Hwnd SimDesktop::create_window(const WindowCreate& params) {
  SIM_LOCK;
  if (failing("create_window")) return 0;
  auto cls = classes_.find(lower(params.class_name));
  if (cls == classes_.end()) {
    last_error_ = kErrorCannotFindWndClass;
    return 0;
  }
  Win w;
  w.cls = params.class_name;
  w.title = params.title;
  w.pid = kOwnPid;
  w.style = params.style;
  w.ex_style = params.ex_style;
  w.pos = Rect{params.x, params.y, params.x + std::max(0, params.width), params.y + std::max(0, params.height)};
  w.proc = cls->second;
  w.dpi_context = thread_context();
  w.thread = std::this_thread::get_id();
  if (params.parent != 0 && !find(params.parent)) {
    last_error_ = kErrorInvalidWindowHandle;
    return 0;
  }
  if (params.style & kWsChild) {
    if (params.parent == 0) {
      last_error_ = 1406;  // ERROR_TLW_WITH_WSCHILD
      return 0;
    }
    w.parent = params.parent;
  } else if (params.parent != 0) {
    w.owner = get_ancestor(params.parent, Ancestor::Root);
  }
  Hwnd h = make(std::move(w)).handle;
  note(fmt::format("create_window {:#x} class={} style={:#010x} ex={:#010x}", h, params.class_name, params.style,
                   params.ex_style));
  if (deliver(h, kWmCreate, 0, 0) == -1) {
    destroy_tree(h);
    last_error_ = 1400;
    return 0;
  }
  return h;
}

bool SimDesktop::destroy_window(Hwnd window) {
  SIM_LOCK;
  if (failing("destroy_window")) return false;
  Win* w;
  if (invalid(window, w)) return false;
  if (w->pid != kOwnPid) {
    last_error_ = kErrorAccessDenied;
    return false;
  }
  note(fmt::format("destroy_window {:#x}", window));
  destroy_tree(window);
  return true;
}

// --- subclassing

ProcHandle SimDesktop::add_proc(WindowProc proc) {
  const ProcHandle h = next_proc_;
  next_proc_ += 0x40;
  procs_.emplace(h, std::move(proc));
  return h;
}

WindowPos SimDesktop::window_pos_changing(Win& w, WindowPos pos) {
  if (w.pid != kOwnPid || w.proc == 0) return pos;
  deliver(w.handle, kWmWindowPosChanging, 0, reinterpret_cast<std::intptr_t>(&pos));
  return pos;
}

ProcHandle SimDesktop::subclass_window(Hwnd window, WindowProc proc) {
  SIM_LOCK;
  if (failing("subclass_window")) return 0;
  Win* w;
  if (invalid(window, w)) return 0;
  // Another process's window procedure cannot be replaced from here.
  if (w->pid != kOwnPid) {
    last_error_ = kErrorAccessDenied;
    return 0;
  }
  const ProcHandle previous = w->proc;
  w->proc = add_proc(std::move(proc));
  note(fmt::format("subclass_window {:#x} {:#x} -> {:#x}", window, previous, w->proc));
  last_error_ = 0;
  return previous;
}

ProcHandle SimDesktop::set_window_proc(Hwnd window, ProcHandle proc) {
  SIM_LOCK;
  if (failing("set_window_proc")) return 0;
  Win* w;
  if (invalid(window, w)) return 0;
  if (w->pid != kOwnPid) {
    last_error_ = kErrorAccessDenied;
    return 0;
  }
  if (!procs_.contains(proc)) {
    last_error_ = kErrorInvalidParameter;
    return 0;
  }
  note(fmt::format("set_window_proc {:#x} {:#x} -> {:#x}", window, w->proc, proc));
  last_error_ = 0;
  return std::exchange(w->proc, proc);
}

std::intptr_t SimDesktop::call_window_proc(ProcHandle proc, Hwnd window, std::uint32_t msg, std::uintptr_t wparam,
                                           std::intptr_t lparam) {
  SIM_LOCK;
  auto it = procs_.find(proc);
  if (it == procs_.end() || !it->second) return def_window_proc(window, msg, wparam, lparam);
  auto f = it->second;
  if (auto answer = f(window, msg, wparam, lparam)) return *answer;
  return def_window_proc(window, msg, wparam, lparam);
}

std::intptr_t SimDesktop::def_window_proc(Hwnd, std::uint32_t, std::uintptr_t, std::intptr_t) { return 0; }

// --- raw input

bool SimDesktop::register_raw_input_devices(const std::vector<RawInputDevice>& devices) {
  SIM_LOCK;
  if (failing("register_raw_input_devices")) return false;
  for (const auto& d : devices) {
    // A sink receives input while it is not in the foreground, so it must
    // name the window that gets it.
    if ((d.flags & kRidevInputSink) && d.target == 0) {
      last_error_ = kErrorInvalidParameter;
      return false;
    }
    if (d.target != 0 && !find(d.target)) {
      last_error_ = kErrorInvalidWindowHandle;
      return false;
    }
  }
  for (const auto& d : devices) {
    note(fmt::format("register_raw_input_devices page={} usage={} flags={:#x} target={:#x}", d.usage_page, d.usage,
                     d.flags, d.target));
    std::erase_if(raw_devices_, [&](const RawInputDevice& r) {
      return r.usage_page == d.usage_page && r.usage == d.usage;
    });
    raw_devices_.push_back(d);
  }
  return true;
}

std::vector<RawInputDevice> SimDesktop::raw_input_registrations() {
  SIM_LOCK;
  return raw_devices_;
}

void SimDesktop::post_raw(std::uint16_t usage, const RawInput& record) {
  for (const auto& d : raw_devices_) {
    if (d.usage_page != 1 || d.usage != usage) continue;
    Win* target = find(d.target);
    if (!target) continue;
    const Hwnd root = get_ancestor(d.target, Ancestor::Root);
    const bool foreground = root != 0 && root == fg_;
    if (!(d.flags & kRidevInputSink) && !foreground) continue;
    const std::intptr_t h = next_raw_;
    next_raw_ += 4;
    raw_records_.emplace(h, record);
    // wParam: RIM_INPUT (0) while the sink is in the foreground, RIM_INPUTSINK (1) otherwise.
    posted_.push_back(Posted{d.target, kWmInput, foreground ? 0u : 1u, h});
  }
}

void SimDesktop::raw_mouse(std::uint16_t button_flags, Point cursor) {
  SIM_LOCK;
  const Point before = cursor_;
  cursor_ = cursor;
  RawInput r;
  r.type = kRimTypeMouse;
  r.button_flags = button_flags;
  r.last_x = cursor.x - before.x;
  r.last_y = cursor.y - before.y;
  post_raw(2, r);
}

void SimDesktop::raw_key(std::uint16_t vkey, std::uint16_t make_code, std::uint32_t message, std::uint16_t key_flags) {
  SIM_LOCK;
  RawInput r;
  r.type = kRimTypeKeyboard;
  r.vkey = vkey;
  r.make_code = make_code;
  r.message = message;
  r.key_flags = key_flags;
  post_raw(6, r);
}

std::optional<RawInput> SimDesktop::raw_input_data(std::intptr_t raw_input) {
  SIM_LOCK;
  if (failing("raw_input_data")) return std::nullopt;
  auto it = raw_records_.find(raw_input);
  if (it == raw_records_.end()) {
    last_error_ = 6;  // ERROR_INVALID_HANDLE
    return std::nullopt;
  }
  return it->second;
}

std::optional<Point> SimDesktop::cursor_pos() {
  SIM_LOCK;
  if (failing("cursor_pos")) return std::nullopt;
  return cursor_;
}

std::uint32_t SimDesktop::last_error() {
  SIM_LOCK;
  return last_error_;
}

// --- inspection

std::optional<Rect> SimDesktop::window_region(Hwnd window) {
  SIM_LOCK;
  Win* w = find(window);
  return w ? w->region : std::nullopt;
}

std::optional<std::uint8_t> SimDesktop::layered_alpha(Hwnd window) {
  SIM_LOCK;
  Win* w = find(window);
  return w ? w->alpha : std::nullopt;
}

std::optional<std::uint32_t> SimDesktop::corner_preference(Hwnd window) {
  SIM_LOCK;
  Win* w = find(window);
  return w ? w->corner : std::nullopt;
}

ProcHandle SimDesktop::window_proc(Hwnd window) {
  SIM_LOCK;
  Win* w = find(window);
  return w ? w->proc : 0;
}

std::vector<std::string> SimDesktop::journal() {
  SIM_LOCK;
  return journal_;
}

void SimDesktop::clear_journal() {
  SIM_LOCK;
  journal_.clear();
}

void SimDesktop::fail_next(std::string op, int count, std::uint32_t error) {
  SIM_LOCK;
  failures_[std::move(op)] = Failure{count, error};
}

void SimDesktop::set_cloaked(Hwnd window, bool cloaked) {
  SIM_LOCK;
  if (Win* w = find(window)) w->cloaked = cloaked;
}

void SimDesktop::set_notification_state(std::optional<std::uint32_t> state) {
  SIM_LOCK;
  notification_override_ = state;
}

std::expected<std::uint32_t, std::int32_t> SimDesktop::query_user_notification_state() {
  SIM_LOCK;
  if (failing("query_user_notification_state")) return std::unexpected(static_cast<std::int32_t>(last_error_));
  if (notification_override_) return *notification_override_;
  // An exclusive-mode game counts only while it is shown: minimised or
  // hidden, it has left exclusive mode.
  for (auto& [h, w] : wins_)
    if (w.d3d_exclusive && (w.style & kWsVisible) && !(w.style & kWsMinimize)) return kQunsRunningD3dFullScreen;
  // A foreground application covering its whole monitor, not in exclusive
  // mode: the shell holds notifications back.
  if (Win* f = find(fg_); f && f->pid != explorer_pid_ && (f->style & kWsVisible) && !(f->style & kWsMinimize)) {
    const Rect r = screen_rect(*f);
    if (const Monitor* m = monitor_of(*f); m && r.left <= m->rect.left && r.top <= m->rect.top &&
                                           r.right >= m->rect.right && r.bottom >= m->rect.bottom)
      return kQunsBusy;
  }
  return kQunsAcceptsNotifications;
}

}  // namespace calyvane::sim
