/*
 * Picks out a player's window by process id, then turns it into a borderless child of a desktop
 * window and lays it over that window's monitor. The embedding runs in a fixed order: new parent,
 * window styles, a frame refresh, then placement in the parent's client coordinates, and last a
 * check of where the window landed on screen. A failure returns at once without undoing the steps
 * already taken, so the caller has to deal with a half-embedded window.
 */
#include "services/mpv/mpv_embed.hpp"

#include <cstdlib>
#include <fmt/format.h>

#include "logging/log.hpp"
#include "services/mpv/mpv_process.hpp"
#include "desktop/styles.hpp"

namespace calyvane::mpv {

using namespace win;

// The fallback is only remembered while the loop runs, because a later window of the same process
// may still have the preferred class.
std::optional<Hwnd> find_mpv_window(WindowTree& tree, std::uint32_t pid) {
  std::optional<Hwnd> first;
  for (Hwnd h : tree.enum_windows()) {
    if (tree.window_process_id(h) != pid || !tree.is_window_visible(h)) continue;
    auto cls = tree.class_name(h).value_or("");
    if (cls.size() > 63) cls.resize(63);  // the 64-byte class buffer
    // The length test keeps the three index reads below in range. A class "MPV" folds to "mpv" and
    // matches, while "mp" can only become the fallback.
    if (cls.size() > 2) {
      auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); };
      if (lower(cls[0]) == 'm' && lower(cls[1]) == 'p' && lower(cls[2]) == 'v') return h;
    }
    if (!first) first = h;
  }
  return first;
}

namespace {

// The Windows style setters answer the previous value, which may rightly be zero, so zero counts
// as failure only together with a non-zero last error.
bool write_failed(WindowTree& tree, std::uint32_t answer) { return answer == 0 && tree.last_error() != 0; }

}  // namespace

Result<void> embed_mpv_window(WinDesktop& desktop, Hwnd target, Hwnd window) {
  log::info(kLogTarget, "🔍 Embedding MPV window...");
  log::infof(kLogTarget, "🎯 Embed target HWND: {:#x}", target);
  log::infof(kLogTarget, "✅ Found MPV window: {:#x}", window);

  Hwnd previous = desktop.set_parent(window, target);
  if (previous == 0) {
    auto err = desktop.last_error();
    log::errorf(kLogTarget, "❌ SetParent failed: {}", err);
    return fail_message(fmt::format("SetParent failed: {}", err));
  }
  log::infof(kLogTarget, "✅ SetParent succeeded, previous parent: {:#x}", previous);

  // This replaces the whole style, so caption, border and popup bits go. The extended style below
  // is merged instead and keeps its unrelated bits.
  if (write_failed(desktop, desktop.set_style(window, kEmbeddedStyle))) {
    return fail_message(fmt::format("SetWindowLongPtrA failed: {}", desktop.last_error()));
  }
  std::uint32_t ex = desktop.get_ex_style(window);
  ex = (ex & ~kWsExTopmost) | kWsExToolWindow | kWsExNoActivate;
  if (write_failed(desktop, desktop.set_ex_style(window, ex))) {
    return fail_message(fmt::format("SetWindowLongPtrA failed: {}", desktop.last_error()));
  }
  // Changed styles reach the window frame only with the frame-changed flag. The four zeros are
  // ignored here because of the no-move and no-size flags.
  desktop.set_window_pos(window, kHwndNoTopmost, 0, 0, 0, 0,
                         kSwpFrameChanged | kSwpNoActivate | kSwpNoMove | kSwpNoSize);

  auto bounds = wallpaper::primary_monitor_bounds(desktop, target);
  // Missing bounds still count as success: the window is already a child, just not stretched.
  if (!bounds) {
    log::warn(kLogTarget, "⚠️  Could not get monitor bounds, MPV window may not fill screen");
    log::info(kLogTarget, "✅ MPV window embedded to desktop");
    return {};
  }
  auto dpi = desktop.window_dpi(target);
  log::debugf(kLogTarget, "Parent DPI: {} (scale {:.2f})", dpi, dpi / 96.0);

  // Where the player goes inside the target's client area so that it starts
  // at the monitor origin.
  Point at{0, 0};
  if (auto origin = desktop.client_to_screen(target, Point{0, 0})) {
    log::debugf(kLogTarget, "Parent client origin on screen: ({}, {})", origin->x, origin->y);
    if (origin->x != bounds->x || origin->y != bounds->y) {
      // With the client origin at x = 0 and the monitor starting at x = 1920, dx is -1920 and the
      // player goes to x = 1920 inside the parent.
      const std::int32_t dx = origin->x - bounds->x;
      const std::int32_t dy = origin->y - bounds->y;
      log::infof(kLogTarget, "🔧 Frame offset detected: ({}, {}), placing the player at ({}, {}) in the parent",
                 dx, dy, -dx, -dy);
      at = Point{-dx, -dy};
    }
  }
  log::infof(kLogTarget, "📐 Setting MPV window to {}x{} at client-relative ({}, {}), expecting screen ({}, {})",
             bounds->width, bounds->height, at.x, at.y, bounds->x, bounds->y);
  desktop.set_window_pos(window, kHwndTop, at.x, at.y, bounds->width, bounds->height,
                         kSwpShowWindow | kSwpFrameChanged | kSwpNoActivate);

  if (auto r = desktop.window_rect(window)) {
    auto wdpi = desktop.window_dpi(window);
    log::debugf(kLogTarget, "MPV window rect: ({}, {}) - ({}, {}), DPI {} (scale {:.2f})", r->left, r->top, r->right,
                r->bottom, wdpi, wdpi / 96.0);
    if (r->left == bounds->x && r->top == bounds->y) {
      log::infof(kLogTarget, "✅ MPV positioned correctly at monitor origin ({}, {})", bounds->x, bounds->y);
    } else {
      const auto dx = std::abs(bounds->x - r->left);
      const auto dy = std::abs(bounds->y - r->top);
      // Either axis alone can fail the embedding. An offset of exactly 16 passes with a warning,
      // 17 fails.
      if (dx > kEmbedTolerance || dy > kEmbedTolerance) {
        return fail_message(fmt::format(
            "MPV embed grossly mispositioned: expected ({}, {}), got ({}, {}) (dx={}, dy={})", bounds->x, bounds->y,
            r->left, r->top, dx, dy));
      }
      log::warnf(kLogTarget, "⚠️  MPV position mismatch! Expected ({}, {}), got ({}, {})", bounds->x, bounds->y,
                 r->left, r->top);
    }
  }
  log::info(kLogTarget, "✅ MPV window embedded to desktop");
  return {};
}

}  // namespace calyvane::mpv
