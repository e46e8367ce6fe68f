// Z-order of the simulated desktop: sibling lists, top first, with the
// topmost band ahead of the plain one for top-level windows; SetWindowPos
// and ShowWindow, which move windows between places and bands; activation
// and the foreground window; and hit testing, which follows the same order.
#include "platform/sim/sim_desktop_internal.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace calyvane::sim {

using namespace win;

void SimDesktop::insert_top(const Win& w) {
  auto& list = siblings(w);
  if (w.parent != 0 || (w.ex_style & kWsExTopmost)) {
    list.insert(list.begin(), w.handle);
    return;
  }
  auto first_plain = std::find_if(list.begin(), list.end(),
                                  [&](Hwnd s) { return !(wins_.at(s).ex_style & kWsExTopmost); });
  list.insert(first_plain, w.handle);
}

void SimDesktop::insert_after(const Win& w, Hwnd after) {
  auto& list = siblings(w);
  auto it = std::find(list.begin(), list.end(), after);
  list.insert(it == list.end() ? list.end() : it + 1, w.handle);
}

// Z-order change of SetWindowPos. Top-level windows keep the topmost band
// ahead of the others: HWND_BOTTOM or a place after a plain window takes the
// topmost bit away, a plain window placed after a topmost one lands at the
// top of the plain band, and HWND_NOTOPMOST moves only a topmost window.
bool SimDesktop::reorder(Win& w, Hwnd after) {
  const bool top_level = w.parent == 0;
  // HWND_NOTOPMOST leaves a window that is not topmost where it is.
  if (after == kHwndNoTopmost && top_level && !(w.ex_style & kWsExTopmost)) return true;
  if (after == kHwndTopmost || after == kHwndNoTopmost || after == kHwndTop || after == kHwndBottom) {
    unlink(w);
    if (after == kHwndBottom) {
      if (top_level) w.ex_style &= ~kWsExTopmost;
      siblings(w).push_back(w.handle);
      return true;
    }
    if (top_level && after == kHwndTopmost) w.ex_style |= kWsExTopmost;
    if (top_level && after == kHwndNoTopmost) w.ex_style &= ~kWsExTopmost;
    insert_top(w);
    return true;
  }
  if (after == w.handle) return true;
  Win* target = find(after);
  auto& list = siblings(w);
  if (!target || std::find(list.begin(), list.end(), after) == list.end()) {
    last_error_ = kErrorInvalidWindowHandle;
    return false;
  }
  unlink(w);
  if (top_level) {
    const bool target_topmost = target->ex_style & kWsExTopmost;
    if ((w.ex_style & kWsExTopmost) && !target_topmost) w.ex_style &= ~kWsExTopmost;
    if (!(w.ex_style & kWsExTopmost) && target_topmost) {
      insert_top(w);
      return true;
    }
  }
  insert_after(w, after);
  return true;
}

// Minimising or hiding the active window activates the next top-level window
// in z-order that can take it; with none, the desktop.
void SimDesktop::activate_next(Hwnd leaving) {
  if (fg_ != leaving) return;
  fg_ = progman_;
  for (Hwnd h : top_) {
    const Win& w = wins_.at(h);
    if (h == leaving || !(w.style & kWsVisible) || (w.style & (kWsMinimize | kWsDisabled)) ||
        (w.ex_style & (kWsExToolWindow | kWsExNoActivate)) || w.cloaked)
      continue;
    fg_ = h;
    return;
  }
}

bool SimDesktop::set_window_pos(Hwnd window, Hwnd after, std::int32_t x, std::int32_t y, std::int32_t cx,
                                std::int32_t cy, std::uint32_t flags) {
  SIM_LOCK;
  if (failing("set_window_pos")) return false;
  Win* w;
  if (invalid(window, w)) return false;
  note(fmt::format("set_window_pos {:#x} after={:#x} {},{} {}x{} flags={:#x}", window, after, x, y, cx, cy, flags));
  // The window's procedure sees the change first and may alter it.
  const WindowPos pos = window_pos_changing(*w, WindowPos{window, after, x, y, cx, cy, flags});
  w = find(window);
  if (!w) return false;
  after = pos.insert_after;
  x = pos.x;
  y = pos.y;
  cx = pos.cx;
  cy = pos.cy;
  flags = pos.flags;
  if (!(flags & kSwpNoZOrder) && !reorder(*w, after)) return false;
  const std::int32_t width = w->pos.width(), height = w->pos.height();
  if (!(flags & kSwpNoMove)) w->pos = Rect{x, y, x + width, y + height};
  if (!(flags & kSwpNoSize)) {
    w->pos.right = w->pos.left + std::max(0, cx);
    w->pos.bottom = w->pos.top + std::max(0, cy);
  }
  if (flags & kSwpFrameChanged) w->frame_style = w->style;
  if (flags & kSwpShowWindow) w->style |= kWsVisible;
  if (flags & kSwpHideWindow) {
    w->style &= ~kWsVisible;
    activate_next(window);
  }
  if (!(flags & kSwpNoActivate) && w->parent == 0 && (w->style & kWsVisible)) fg_ = window;
  return true;
}

bool SimDesktop::show_window(Hwnd window, int command) {
  SIM_LOCK;
  if (failing("show_window")) return false;
  Win* w;
  if (invalid(window, w)) return false;
  note(fmt::format("show_window {:#x} {}", window, command));
  const bool was_visible = w->style & kWsVisible;
  const bool top_level = w->parent == 0;
  bool activate = false;
  switch (command) {
    case kSwHide:
      w->style &= ~kWsVisible;
      activate_next(window);
      break;
    case kSwShowMinimized:
    case kSwMinimize:
      if (top_level && !(w->style & kWsMinimize)) {
        // Parked off screen, its normal placement kept for the restore; the
        // window's procedure may refuse the move.
        if (!w->normal) w->normal = w->pos;
        const WindowPos park =
            window_pos_changing(*w, WindowPos{window, 0, -32000, -32000, 160, 28, kSwpNoZOrder | kSwpNoActivate});
        w = find(window);
        if (!w) return was_visible;
        if (!(park.flags & kSwpNoMove)) w->pos = Rect{park.x, park.y, park.x + w->pos.width(), park.y + w->pos.height()};
        if (!(park.flags & kSwpNoSize)) w->pos = Rect{w->pos.left, w->pos.top, w->pos.left + park.cx, w->pos.top + park.cy};
      }
      w->style = (w->style | kWsVisible | kWsMinimize) & ~kWsMaximize;
      activate_next(window);
      break;
    case kSwShowMaximized: {
      if (top_level) {
        if (!w->normal) w->normal = w->pos;
        w->style = (w->style | kWsVisible | kWsMaximize) & ~kWsMinimize;
        // The work area of its monitor, the side frame hanging over the edges.
        const Monitor* m = monitor_of(*w);
        const std::int32_t edge = frame(*w).left;
        if (m) w->pos = Rect{m->work.left - edge, m->work.top - edge, m->work.right + edge, m->work.bottom + edge};
      } else {
        w->style = (w->style | kWsVisible | kWsMaximize) & ~kWsMinimize;
      }
      activate = true;
      break;
    }
    case kSwShowNormal:
    case kSwRestore:
      w->style = (w->style | kWsVisible) & ~(kWsMinimize | kWsMaximize);
      if (w->normal) w->pos = *std::exchange(w->normal, std::nullopt);
      activate = true;
      break;
    case kSwShow: activate = true; [[fallthrough]];
    default: w->style |= kWsVisible; break;
  }
  if (activate && top_level) fg_ = window;
  return was_visible;
}

Hwnd SimDesktop::foreground_window() {
  SIM_LOCK;
  return find(fg_) ? fg_ : 0;
}

Hwnd SimDesktop::hit(const std::vector<Hwnd>& list, Point p) {
  for (Hwnd h : list) {
    const Win& w = wins_.at(h);
    if (!(w.style & kWsVisible) || w.cloaked) continue;
    if ((w.ex_style & (kWsExTransparent | kWsExLayered)) == (kWsExTransparent | kWsExLayered)) continue;
    Rect r = screen_rect(w);
    if (!r.contains(p.x, p.y)) continue;
    if (w.region && !w.region->contains(p.x - r.left, p.y - r.top)) continue;
    Hwnd child = hit(w.children, p);
    if (child != 0 && !(wins_.at(child).style & kWsDisabled)) return child;
    return h;
  }
  return 0;
}

Hwnd SimDesktop::window_from_point(Point p) {
  SIM_LOCK;
  return hit(top_, p);
}

void SimDesktop::set_foreground(Hwnd window) {
  SIM_LOCK;
  fg_ = window;
}

}  // namespace calyvane::sim
