// Messages and window procedures of the simulated desktop: sends (answered
// at once, through another thread's loop, or by a hung shell's time-out),
// posts delivered by pump(), window classes and creation, and subclassing,
// where a procedure reaches the one before it only through CallWindowProc.
#include "platform/sim/sim_desktop_internal.hpp"

#include <algorithm>
#include <cctype>
#include <fmt/format.h>

namespace calyvane::sim {

using namespace win;

namespace {
// Registered message and class names compare without regard to case.
std::string sim_lowercase(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char matters: std::tolower is undefined for negative values, which a
  // plain char above 127 can be.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}
}  // namespace

// Runs the procedure for one message on the calling thread. A window that has gone, or one without
// a procedure, answers 0, so a posted message whose window was destroyed in the meantime simply
// drops out.
std::intptr_t SimDesktop::deliver(Hwnd h, std::uint32_t msg, std::uintptr_t wparam, std::intptr_t lparam) {
  Win* w = find(h);
  if (!w) return 0;
  if (w->pid == explorer_pid_) return shell_proc(h, msg);
  auto it = procs_.find(w->proc);
  if (it == procs_.end() || !it->second) return 0;
  auto proc = it->second;  // the procedure may destroy its own window
  return proc(h, msg, wparam, lparam).value_or(0);
}

// Takes a unique_lock instead of SIM_LOCK because wait_for has to release the mutex while another
// thread pumps. The wait gives up one level of the recursive lock, so that thread gets in only if
// the caller held no level already.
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
    // On the window's own thread the procedure runs directly. Its answer is ignored: the text
    // comes from the stored title below.
    if (w->thread == std::this_thread::get_id()) {
      deliver(window, kWmGetText, 64, 0);
    } else {
      // The flag is shared because pump() copies the request out of the queue before setting it.
      // Its address also identifies this request when it must be withdrawn.
      auto answered = std::make_shared<bool>(false);
      cross_sends_.push_back(CrossSend{window, w->thread, answered});
      if (!answered_.wait_for(lock, kCrossThreadSendLimit, [&] { return *answered; })) {
        // Withdraws the unanswered request, so a later pump() does not deliver a message nobody
        // waits for.
        std::erase_if(cross_sends_, [&](const CrossSend& c) { return c.answered == answered; });
        note(fmt::format("send_message {:#x} msg={:#x} deadlocked: its thread never pumped", window, kWmGetText));
        last_error_ = kErrorTimeout;
        return {};
      }
    }
    // The procedure, or another thread during the wait, may have destroyed the window, so the old
    // pointer cannot be used here.
    w = find(window);
    if (!w) return {};
  }
  // A buffer of 64 units holds 63 plus the terminator, so a title of 70 comes back as its first
  // 63.
  return w->title.substr(0, 63);
}

// Delivers on the calling thread whichever thread owns the window, so unlike window_text it never
// waits for a pump. Empty means failure; a procedure that answers 0 still gives a value.
std::optional<std::uintptr_t> SimDesktop::send_message_timeout(Hwnd window, std::uint32_t msg, std::uintptr_t wparam,
                                                               std::intptr_t lparam, std::uint32_t,
                                                               std::uint32_t timeout_ms) {
  SIM_LOCK;
  if (failing("send_message_timeout")) return std::nullopt;
  Win* w;
  if (invalid(window, w)) return std::nullopt;
  note(fmt::format("send_message_timeout {:#x} msg={:#x} w={:#x} l={:#x}", window, msg, wparam, lparam));
  if (w->pid == explorer_pid_ && shell_.hung) {
    // The time-out passes on the simulated clock, so the caller sees the delay without really
    // waiting.
    clock_.advance(Clock::Duration{timeout_ms});
    last_error_ = kErrorTimeout;
    return std::nullopt;
  }
  return static_cast<std::uintptr_t>(deliver(window, msg, wparam, lparam));
}

// True means queued, not handled. The window is checked here and looked up again by deliver() when
// pump() gets to it.
bool SimDesktop::post_message(Hwnd window, std::uint32_t msg, std::uintptr_t wparam, std::intptr_t lparam) {
  SIM_LOCK;
  if (failing("post_message")) return false;
  Win* w;
  if (invalid(window, w)) return false;
  note(fmt::format("post_message {:#x} msg={:#x} w={:#x} l={:#x}", window, msg, wparam, lparam));
  posted_.push_back(Posted{window, msg, wparam, lparam});
  return true;
}

// Answers the sends waiting for the calling thread, then delivers the posted messages. Posted
// entries carry no thread, so whichever thread pumps takes the whole queue.
void SimDesktop::pump() {
  SIM_LOCK;
  std::vector<CrossSend> mine;
  // The requests are moved out before any procedure runs, because a procedure may call back into
  // the port and change cross_sends_. Those for other threads stay queued.
  std::erase_if(cross_sends_, [&](const CrossSend& c) {
    if (c.thread != std::this_thread::get_id()) return false;
    mine.push_back(c);
    return true;
  });
  for (const auto& c : mine) {
    deliver(c.window, kWmGetText, 64, 0);
    *c.answered = true;
  }
  // The waiting thread needs mu_ to go on, and this method holds it to the end, so the posted
  // messages below are delivered first.
  if (!mine.empty()) answered_.notify_all();
  // Messages posted by the procedures run here land in the emptied posted_ and wait for the next
  // pump(), so a procedure that posts to itself cannot keep this loop going.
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
  // emplace keeps an existing entry, so a name registered twice gives the same number. With an
  // empty map the first name gets 0xC000 and the next new one 0xC001.
  auto [it, added] = messages_.emplace(sim_lowercase(name), 0xC000 + static_cast<std::uint32_t>(messages_.size()));
  return it->second;
}

bool SimDesktop::register_window_class(std::string_view class_name, WindowProc proc) {
  SIM_LOCK;
  if (failing("register_window_class")) return false;
  // Checked before add_proc, so a refused duplicate leaves no unused procedure in procs_.
  if (classes_.contains(sim_lowercase(class_name))) {
    last_error_ = 1410;  // ERROR_CLASS_ALREADY_EXISTS
    return false;
  }
  classes_.emplace(sim_lowercase(class_name), add_proc(std::move(proc)));
  return true;
}

// The class, parent and style checks come before make(), so a refused call leaves no window
// behind. Only a refusal by the window's own procedure has to undo one.
Hwnd SimDesktop::create_window(const WindowCreate& params) {
  SIM_LOCK;
  if (failing("create_window")) return 0;
  auto cls = classes_.find(sim_lowercase(params.class_name));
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
  // Negative sizes count as zero: x = 10 with width = -5 gives left and right both 10.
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
    // An owner is a top-level window, so a child passed as parent is replaced by its root.
    w.owner = get_ancestor(params.parent, Ancestor::Root);
  }
  Hwnd h = make(std::move(w)).handle;
  note(fmt::format("create_window {:#x} class={} style={:#010x} ex={:#010x}", h, params.class_name, params.style,
                   params.ex_style));
  // The window already exists when its procedure hears of creation, so the procedure can use the
  // handle. An answer of -1 refuses the window, which is then removed again.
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
  // The counter only moves forward, so a later procedure cannot take over the handle a subclass
  // remembers as its predecessor.
  const ProcHandle h = next_proc_;
  next_proc_ += 0x40;
  procs_.emplace(h, std::move(proc));
  return h;
}

// Lets the window's procedure alter a proposed position. It gets the address of the local copy,
// valid only during the delivery, and the copy is returned with whatever it changed.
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
  // The caller must keep this handle: the new procedure needs it for call_window_proc, and
  // set_window_proc needs it to undo the subclassing.
  const ProcHandle previous = w->proc;
  w->proc = add_proc(std::move(proc));
  note(fmt::format("subclass_window {:#x} {:#x} -> {:#x}", window, previous, w->proc));
  // A window without a procedure also returns 0, so the cleared error tells that success from a
  // failure.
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
  // Only handles given out by add_proc are accepted, so a window cannot end up with a procedure
  // that does not exist.
  if (!procs_.contains(proc)) {
    last_error_ = kErrorInvalidParameter;
    return 0;
  }
  note(fmt::format("set_window_proc {:#x} {:#x} -> {:#x}", window, w->proc, proc));
  last_error_ = 0;
  return std::exchange(w->proc, proc);
}

// An unknown handle or a procedure that returns no value falls through to the default answer, so a
// subclass can forward everything it does not handle.
std::intptr_t SimDesktop::call_window_proc(ProcHandle proc, Hwnd window, std::uint32_t msg, std::uintptr_t wparam,
                                           std::intptr_t lparam) {
  SIM_LOCK;
  auto it = procs_.find(proc);
  if (it == procs_.end() || !it->second) return def_window_proc(window, msg, wparam, lparam);
  auto f = it->second;
  if (auto answer = f(window, msg, wparam, lparam)) return *answer;
  return def_window_proc(window, msg, wparam, lparam);
}

// The default answer of 0 also lets creation go ahead, since create_window treats only -1 as a
// refusal.
std::intptr_t SimDesktop::def_window_proc(Hwnd, std::uint32_t, std::uintptr_t, std::intptr_t) { return 0; }

}  // namespace calyvane::sim
