// How a simulated window is drawn: layered alpha (only with
// WS_EX_LAYERED), window regions (owned by the window once set), rounded
// corners, cloaking, and the repaint calls, which only check the handle.
#include "platform/sim/sim_desktop_internal.hpp"

#include <fmt/format.h>

namespace calyvane::sim {

using namespace win;

bool SimDesktop::set_layered_window_attributes(Hwnd window, std::uint32_t color_key, std::uint8_t alpha,
                                               std::uint32_t flags) {
  SIM_LOCK;
  if (failing("set_layered_window_attributes")) return false;
  Win* w;
  if (invalid(window, w)) return false;
  // The style is checked before the note, so a refused call leaves neither a note nor a changed
  // alpha.
  if (!(w->ex_style & kWsExLayered)) {
    last_error_ = kErrorInvalidParameter;
    return false;
  }
  note(fmt::format("set_layered_window_attributes {:#x} key={:#x} alpha={} flags={:#x}", window, color_key, alpha,
                   flags));
  // Without kLwaAlpha the earlier alpha stays and the call still succeeds. The color key appears
  // only in the note.
  if (flags & kLwaAlpha) w->alpha = alpha;
  return true;
}

Hrgn SimDesktop::create_rect_region(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom) {
  SIM_LOCK;
  if (failing("create_rect_region")) return 0;
  // Handles rise by 4 and are not reused here, so a stale one cannot come to mean a newer region.
  // A simulated failure uses none up.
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
  // Zero is allowed and removes the window's region. A handle already given to a window has left
  // regions_, so passing it again fails here. On any failure the caller still owns the region.
  if (region != 0 && !regions_.contains(region)) {
    last_error_ = kErrorInvalidParameter;
    return false;
  }
  note(fmt::format("set_window_region {:#x} {:#x} redraw={}", window, region, redraw));
  if (region == 0) {
    w->region.reset();
  } else {
    // Copy first, then erase: at() would throw once the entry is gone.
    w->region = regions_.at(region);
    regions_.erase(region);  // the window owns it now
  }
  return true;
}

bool SimDesktop::delete_region(Hrgn region) {
  SIM_LOCK;
  // Fails for a handle that was already deleted or handed to a window, so a region is released
  // only once.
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
  // nullopt means the query failed; a window that is not cloaked answers 0.
  if (invalid(window, w)) return std::nullopt;
  return w->cloaked ? 2u : 0u;  // DWM_CLOAKED_SHELL
}

bool SimDesktop::invalidate(Hwnd window, bool) {
  SIM_LOCK;
  Win* w;
  // invalid() also sets last_error_ for an unknown handle. Nothing is noted or redrawn.
  return !invalid(window, w);
}

bool SimDesktop::update_window(Hwnd window) {
  SIM_LOCK;
  Win* w;
  return !invalid(window, w);
}

std::optional<Rect> SimDesktop::window_region(Hwnd window) {
  SIM_LOCK;
  Win* w = find(window);
  // Uses find(), so an unknown handle leaves last_error_ alone and looks the same as a window
  // without a region. hit() reads the rectangle relative to the window's top left corner.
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

void SimDesktop::set_cloaked(Hwnd window, bool cloaked) {
  SIM_LOCK;
  // hit() and activate_next() pass over cloaked windows, but cloaking the foreground window here
  // does not move the foreground.
  if (Win* w = find(window)) w->cloaked = cloaked;
}

}  // namespace calyvane::sim
