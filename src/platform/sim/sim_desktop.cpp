// What every piece of SimDesktop leans on: the journal of mutating calls,
// failures on request, the last error and the thread's DPI context; and the
// notification state the shell reports, which looks at the whole desktop.
#include "platform/sim/sim_desktop_internal.hpp"

#include <fmt/format.h>

namespace calyvane::sim {

using namespace win;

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

std::uint32_t SimDesktop::last_error() {
  SIM_LOCK;
  return last_error_;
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
