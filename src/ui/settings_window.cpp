/*
 * Creates, sizes, places and shows the settings window in either of its two shapes. Both openers
 * raise the programmatic-resize flag before touching the window, fit a stored or default size to
 * the primary work area, then create the window or reuse the one already there. After sizing,
 * placing and showing it they store the new mode and hand their generation to the resize watcher.
 * Sizes stay logical until they are multiplied by the window's scale. Results of the window
 * setters are discarded, so one failed step does not stop the rest.
 */
#include "ui/settings_window.hpp"

#include <cmath>

#include "logging/log.hpp"
#include "ui/bounds_manager.hpp"
#include "ui/layout_mode.hpp"

namespace calyvane::ui {

namespace {

constexpr std::string_view kSettingsWindowLog = "UI";

// Falls back to 1.0 when the scale cannot be read or is not a positive finite number, so callers
// can multiply by it without a check of their own.
double window_scale(shell::ShellWindow& window) {
  auto s = window.scale_factor();
  return s && std::isfinite(*s) && *s > 0 ? *s : 1.0;
}

// Sides below 1 are raised to 1 before scaling, because a negative value must not reach the cast
// to an unsigned type. At scale 1.5, 780 x 660 logical becomes 1170 x 990 physical.
shell::PhysicalSize to_physical(shell::ShellWindow& window, double width, double height) {
  const double s = window_scale(window);
  return {static_cast<std::uint32_t>(std::lround(std::max(width, 1.0) * s)),
          static_cast<std::uint32_t>(std::lround(std::max(height, 1.0) * s))};
}

// Divides the physical inner size by the scale, so 1170 x 990 at 1.5 is logged as 780 x 660.
// Nothing is logged when either query fails or the scale is not positive, which also avoids a
// division by zero.
void log_final_size(shell::ShellWindow& window) {
  auto inner = window.inner_size();
  auto scale = window.scale_factor();
  if (inner && scale && *scale > 0)
    log::infof(kSettingsWindowLog, "📏 Final window size: {}x{} logical", inner->width / *scale, inner->height / *scale);
}

}  // namespace

Result<std::shared_ptr<shell::ShellWindow>> create_settings_window(shell::Shell& shell, double width, double height) {
  // For a window that already exists the requested size is ignored, which is why both openers call
  // set_size themselves afterwards.
  if (auto existing = shell.window(kSettingsWindowLabel)) return existing;
  shell::WindowOptions spec;
  spec.label = std::string(kSettingsWindowLabel);
  spec.page = std::string(kSettingsPage);
  spec.title = std::string(kSettingsTitle);
  spec.size = {width, height};
  // The openers show the window only after they have sized and placed it.
  spec.visible = false;
  spec.decorations = false;
  spec.resizable = true;
  // Sized and laid out in logical units at every desktop scale, font DPI
  // included: the popup grows as a whole, never its text alone.
  spec.scale_with_font_dpi = true;
  // The page's own dark ground, so the window never flashes white.
  spec.background = std::array<std::uint8_t, 4>{0x0B, 0x12, 0x20, 0xFF};
  auto window = shell.create_window(spec);
  if (!window) {
    log::warnf(kSettingsWindowLog, "settings window build FAILED: {}", window.error().text());
    return window;
  }
  (void)(*window)->set_min_size({kMinWindowWidth, kMinWindowHeight});
  return window;
}

// A failed monitor query also ends as no monitor, so callers need to handle only one kind of
// absence.
std::optional<shell::Monitor> main_window_primary_monitor(shell::Shell& shell) {
  if (!shell.window("main")) return std::nullopt;
  auto monitor = shell.primary_monitor();
  if (!monitor) return std::nullopt;
  return *monitor;
}

// Looks up the monitor and leaves the arithmetic to the overload in placement.hpp, which has to
// cope with no monitor when "main" does not exist.
shell::LogicalSize fit_window_size(shell::Shell& shell, double width, double height) {
  return fit_window_size(main_window_primary_monitor(shell), width, height);
}

// Uses the window's current outer size, so it must run after set_size. The window stays where it
// is when that size cannot be read or no monitor is found.
void position_popup(shell::Shell& shell, shell::ShellWindow& window, const std::optional<AnchorPoint>& anchor) {
  auto outer = window.outer_size();
  if (!outer) return;
  std::vector<shell::Monitor> monitors;
  // Only an anchor needs the full list. Without one, or when the listing fails, the list stays
  // empty and popup_monitor is left with the primary monitor.
  if (anchor) {
    if (auto all = shell.available_monitors()) monitors = std::move(*all);
  }
  std::optional<shell::Monitor> primary;
  if (auto p = shell.primary_monitor()) primary = *p;
  auto monitor = popup_monitor(monitors, primary, anchor);
  if (!monitor) return;
  (void)window.set_position(popup_position(*monitor, *outer, anchor));
}

void open_compact(shell::Shell& shell, const std::shared_ptr<SettingsWindowUiState>& ui,
                  const std::optional<AnchorPoint>& anchor) {
  log::infof(kSettingsWindowLog, "▶️ open_compact() START - current mode={}", layout_mode_text(ui->mode.load()));
  auto stored = load_popup_bounds();
  const auto size = stored.value_or(shell::LogicalSize{kCompactDefaultWidth, kCompactDefaultHeight});
  log::infof(kSettingsWindowLog, "Compact size: {}x{} ({})", size.width, size.height, stored ? "restored" : "default");
  // The flag goes up before the window is created or resized, so the size changes made below can
  // be told from the user's own. Each later exit must either end this generation or pass it on.
  const auto generation = begin_programmatic_resize(*ui);
  log::infof(kSettingsWindowLog, "✓ programmatic_resize flag SET (gen {})", generation);
  log::infof(kSettingsWindowLog, "Mode NOT changed yet (keeping {})", layout_mode_text(ui->mode.load()));
  const auto fitted = fit_window_size(shell, size.width, size.height);
  auto created = create_settings_window(shell, fitted.width, fitted.height);
  // No watcher is started on this path, so the generation has to be ended here or the flag would
  // stay raised.
  if (!created) {
    end_programmatic_resize(*ui, generation);
    return;
  }
  // The same window may come straight from expanded mode. Everything open_expanded sets the other
  // way, such as always-on-top and the taskbar button, is therefore set again, and a maximized
  // window is restored before it is sized.
  auto& window = **created;
  (void)window.unmaximize();
  (void)window.set_decorations(false);
  (void)window.set_resizable(true);
  (void)window.set_always_on_top(true);
  (void)window.set_skip_taskbar(true);
  // The toolkit scales every window itself here: no compensation factor.
  (void)window.set_min_size({kMinWindowWidth, kMinWindowHeight});
  (void)window.set_size(to_physical(window, fitted.width, fitted.height));
  // Placed while still hidden, so that it does not first appear somewhere else and then jump.
  position_popup(shell, window, anchor);
  (void)window.show();
  // The second pass reads the outer size again and corrects the corner if showing the window
  // changed it.
  position_popup(shell, window, anchor);
  (void)window.set_focus();
  log::infof(kSettingsWindowLog, "🔄 Changing mode: {} → Compact", layout_mode_text(ui->mode.load()));
  // Stored only after sizing and showing, so code that reads the mode during the change still sees
  // the former one.
  ui->mode.store(LayoutMode::Compact);
  log::infof(kSettingsWindowLog, "✓ Mode changed to: {}", layout_mode_text(LayoutMode::Compact));
  log_final_size(window);
  log::infof(kSettingsWindowLog, "▶️ open_compact() END - mode={}", layout_mode_text(ui->mode.load()));
  start_resize_watcher(ui, generation);
}

// Unlike the compact popup, this restores a saved position as well as a size. Without stored
// bounds it uses 900 x 700, fitted to the work area, and centres the window.
void open_expanded(shell::Shell& shell, const std::shared_ptr<SettingsWindowUiState>& ui) {
  log::infof(kSettingsWindowLog, "▶️ open_expanded() START - current mode={}", layout_mode_text(ui->mode.load()));
  const auto generation = begin_programmatic_resize(*ui);
  log::infof(kSettingsWindowLog, "✓ programmatic_resize flag SET (gen {})", generation);
  log::infof(kSettingsWindowLog, "Mode NOT changed yet (keeping {})", layout_mode_text(ui->mode.load()));
  auto stored = load_window_bounds();
  const double want_w = stored ? stored->width : kExpandedDefaultWidth;
  const double want_h = stored ? stored->height : kExpandedDefaultHeight;
  const auto fitted = fit_window_size(shell, want_w, want_h);
  log::infof(kSettingsWindowLog, "Target size: {}x{}", fitted.width, fitted.height);
  auto created = create_settings_window(shell, fitted.width, fitted.height);
  if (!created) {
    end_programmatic_resize(*ui, generation);
    return;
  }
  auto& window = **created;
  if (auto inner = window.inner_size())
    log::infof(kSettingsWindowLog, "📏 Window BEFORE set_size: {}x{} (physical)", inner->width, inner->height);
  (void)window.unmaximize();
  (void)window.set_decorations(false);
  (void)window.set_resizable(true);
  (void)window.set_always_on_top(false);
  (void)window.set_skip_taskbar(false);
  (void)window.set_size(to_physical(window, fitted.width, fitted.height));
  log::infof(kSettingsWindowLog, "✓ set_size({}, {}) called", fitted.width, fitted.height);
  if (auto inner = window.inner_size())
    log::infof(kSettingsWindowLog, "📏 Window AFTER set_size: {}x{} (physical)", inner->width, inner->height);
  if (stored) {
    double x = stored->x, y = stored->y;
    // Without a primary monitor the stored position is used as it is, since there is nothing to
    // measure it against.
    if (auto primary = main_window_primary_monitor(shell)) {
      const double s = primary->scale_factor > 0 ? primary->scale_factor : 1.0;
      const auto area = shell::work_area_of(*primary);
      // Far beyond the work area: an older build stored physical pixels.
      if (std::abs(x) > 2.5 * (area.width / s) || std::abs(y) > 2.5 * (area.height / s)) {
        // Both coordinates are divided even if only one is out of range. With a 3840 x 2080 work
        // area at scale 2 the limits are 4800 and 2600, so a stored (5000, 300) becomes (2500,
        // 150).
        x /= s;
        y /= s;
      }
    }
    // Rounded to whole logical units first and scaled afterwards: 100.4 becomes 100, which is 150
    // physical pixels at scale 1.5.
    const auto lx = std::lround(x), ly = std::lround(y);
    const double ws = window_scale(window);
    (void)window.set_position({static_cast<std::int32_t>(std::lround(lx * ws)),
                               static_cast<std::int32_t>(std::lround(ly * ws))});
    log::infof(kSettingsWindowLog, "✓ set_position({}, {}) called", lx, ly);
  } else {
    (void)window.center();
    log::info(kSettingsWindowLog, "✓ center() called");
  }
  (void)window.show();
  (void)window.set_focus();
  log::info(kSettingsWindowLog, "✓ show() and set_focus() called");
  // The stored position may belong to a monitor that is gone or has changed. The window is checked
  // against the monitor it is on now, or the primary one when that is unknown.
  std::optional<shell::Monitor> monitor;
  if (auto current = window.current_monitor(); current && *current) monitor = *current;
  if (!monitor) {
    if (auto primary = shell.primary_monitor(); primary && *primary) monitor = *primary;
  }
  if (monitor) {
    auto pos = window.outer_position();
    auto outer = window.outer_size();
    if (pos && outer) {
      const auto fixed = keep_on_screen(shell::work_area_of(*monitor), *pos, *outer);
      // Moves the window only when the correction changes something, so a window that already fits
      // gets no extra move.
      if (fixed != *pos) (void)window.set_position(fixed);
    }
  }
  log::infof(kSettingsWindowLog, "🔄 Changing mode: {} → Expanded", layout_mode_text(ui->mode.load()));
  ui->mode.store(LayoutMode::Expanded);
  log::infof(kSettingsWindowLog, "✓ Mode changed to: {}", layout_mode_text(LayoutMode::Expanded));
  log_final_size(window);
  log::infof(kSettingsWindowLog, "▶️ open_expanded() END - mode={}", layout_mode_text(ui->mode.load()));
  // The flag is not lowered here on success; the watcher receives the generation that raised it.
  start_resize_watcher(ui, generation);
}

}  // namespace calyvane::ui
