/*
 * Reads, checks and writes the settings window's two bounds records, and decides when the live
 * window's size is worth keeping. Stored records pass through parsers that reject a damaged one
 * whole, and live pixel sizes are divided by the window's scale before saving. During a user's
 * drag the resize handler remembers the newest size and writes at a limited rate; the close
 * handler writes what is still pending. The layout mode and the programmatic-resize flag in the
 * shared state keep the expanded layout and the program's own resizes out of that path.
 */
#include "ui/bounds_manager.hpp"

#include <cmath>
#include <limits>

#include "logging/log.hpp"
#include "settings/store_helpers.hpp"

namespace calyvane::ui {

namespace {

constexpr std::string_view kBoundsManagerLog = "UI";

std::optional<double> finite_number(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number()) return std::nullopt;
  const double v = it->get<double>();
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

// Accepts only JSON integers, so 10.5 and even 10.0 give none. The library holds signed and
// unsigned integers apart, and each is checked in its own type before narrowing: 3000000000 is
// refused instead of wrapping to a negative coordinate.
std::optional<std::int32_t> int32_field(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
    return static_cast<std::int32_t>(v);
  }
  const auto v = it->get<std::int64_t>();
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<std::int32_t>(v);
}

// JSON has no NaN or infinity. The null written instead is not a number to finite_number, so such
// a record later loads as absent.
nlohmann::json number_or_null(double v) { return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(nullptr); }

// Clamps before the cast, because converting a double outside the integer's range is undefined
// behaviour. Halves round away from zero: 10.5 becomes 11 and -10.5 becomes -11. NaN becomes 0.
std::int32_t round_to_i32(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  if (r <= std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  if (r >= std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(r);
}

}  // namespace

std::optional<nlohmann::json> store_get_reloaded(std::string_view key) {
  // The process-wide store is the file's only writer, so its memory is the
  // file's content.
  auto store = open_settings_store();
  if (!store) return std::nullopt;
  return (*store)->get(key);
}

std::optional<shell::LogicalSize> parse_popup_bounds(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  auto w = finite_number(value, "width");
  auto h = finite_number(value, "height");
  // A size of zero or less cannot come from a window: the record is damaged.
  if (!w || !h || *w <= 0 || *h <= 0) return std::nullopt;
  return shell::LogicalSize{*w, *h};
}

// One bad field discards the whole record, so a position is never combined with a missing size.
// The size follows the same rules as the popup's; a record with x, y and width but no height gives
// none.
std::optional<WindowBounds> parse_window_bounds(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  auto x = int32_field(value, "x");
  auto y = int32_field(value, "y");
  auto size = parse_popup_bounds(value);
  if (!x || !y || !size) return std::nullopt;
  return WindowBounds{*x, *y, size->width, size->height};
}

std::optional<shell::LogicalSize> load_popup_bounds() {
  auto value = store_get_reloaded(kPopupBoundsKey);
  if (!value) return std::nullopt;
  auto size = parse_popup_bounds(*value);
  if (size) log::debugf(kBoundsManagerLog, "Loaded popup bounds from store: {}x{}", size->width, size->height);
  return size;
}

std::optional<WindowBounds> load_window_bounds() {
  auto value = store_get_reloaded(kWindowBoundsKey);
  if (!value) return std::nullopt;
  return parse_window_bounds(*value);
}

Result<void> save_popup_bounds(double width, double height) {
  log::debugf(kBoundsManagerLog, "Saving popup bounds to store: {}x{}", width, height);
  CALYVANE_TRY_VOID(
      store_set_and_save(kPopupBoundsKey, nlohmann::json{{"width", number_or_null(width)}, {"height", number_or_null(height)}}));
  log::debug(kBoundsManagerLog, "✓ Popup bounds saved successfully");
  return {};
}

Result<void> save_window_bounds(std::int32_t x, std::int32_t y, double width, double height) {
  return store_set_and_save(kWindowBoundsKey, nlohmann::json{{"x", x},
                                                             {"y", y},
                                                             {"width", number_or_null(width)},
                                                             {"height", number_or_null(height)}});
}

void save_bounds(shell::Shell& shell, SettingsWindowUiState& ui) {
  auto window = shell.window(kSettingsWindowLabel);
  if (!window) return;
  auto scale = window->scale_factor();
  // Written as a negated comparison so that a NaN scale is refused too, along with zero and
  // negatives; the scale is a divisor below.
  if (!scale || !(*scale > 0)) return;
  // The mode is read once, so a layout switch on another thread cannot make the log line and the
  // branch below disagree.
  const auto mode = ui.mode.load();
  log::infof(kBoundsManagerLog, "🔍 save_bounds() called - mode={}, programmatic_resize={}", layout_mode_text(mode),
             ui.programmatic_resize.load());
  auto inner = window->inner_size();
  // The record pairs the outer frame's position with the inner area's size. Positions are rounded
  // to whole logical units while sizes keep their fraction: at scale 1.5, an x of 100 pixels is
  // stored as 67 and a width of 1350 pixels as 900.
  if (mode == LayoutMode::Expanded) {
    auto pos = window->outer_position();
    if (!pos || !inner) return;
    const double width = inner->width / *scale;
    const double height = inner->height / *scale;
    const auto x = round_to_i32(pos->x / *scale);
    const auto y = round_to_i32(pos->y / *scale);
    // Returning here keeps the previous record, so minimising the window does not overwrite its
    // last real place.
    if (x < kOffScreenLimit || y < kOffScreenLimit) {
      log::warnf(kBoundsManagerLog, "⚠️ Skipping save: window appears minimized or off-screen (pos: {}, {})", x, y);
      return;
    }
    if (width < kMinWindowWidth || height < kMinWindowHeight) {
      log::warnf(kBoundsManagerLog, "⚠️ Skipping save: window too small ({}x{}, min {}x{})", width, height, kMinWindowWidth,
                 kMinWindowHeight);
      return;
    }
    log::infof(kBoundsManagerLog, "💾 Saving EXPANDED bounds: {}x{} at ({}, {}) → windowBounds", width, height, x, y);
    if (auto r = save_window_bounds(x, y, width, height); !r) {
      log::warnf(kBoundsManagerLog, "⚠️ Failed to save expanded bounds: {}", r.error().text());
    } else {
      log::debug(kBoundsManagerLog, "✓ Expanded bounds saved to file");
    }
    return;
  }
  // The compact popup stores no position, so only the inner size has to be available here.
  if (!inner) return;
  const double width = inner->width / *scale;
  const double height = inner->height / *scale;
  if (width < kMinWindowWidth || height < kMinWindowHeight) {
    log::warnf(kBoundsManagerLog, "⚠️ Skipping save: compact window too small ({}x{}, min {}x{})", width, height,
               kMinWindowWidth, kMinWindowHeight);
    return;
  }
  log::infof(kBoundsManagerLog, "💾 Saving COMPACT bounds: {}x{} → popupBounds", width, height);
  if (auto r = save_popup_bounds(width, height); !r) {
    log::warnf(kBoundsManagerLog, "⚠️ Failed to save compact bounds: {}", r.error().text());
  } else {
    log::debug(kBoundsManagerLog, "✓ Compact bounds saved to file");
  }
}

void on_settings_window_event(shell::Shell& shell, SettingsWindowUiState& ui, const shell::WindowEventKind& event,
                              const UiTime& time) {
  if (const auto* resized = std::get_if<shell::Resized>(&event)) {
    // Stamped before the checks below, so the program's own resizes count as well. The resize
    // watcher measures quiet time from this stamp and would otherwise lower the flag while such
    // events are still arriving.
    ui.last_resize_ms.store(time.unix_ms());
    if (ui.mode.load() == LayoutMode::Expanded || ui.programmatic_resize.load()) return;
    auto window = shell.window(kSettingsWindowLabel);
    if (!window) return;
    auto scale = window->scale_factor();
    if (!scale || !(*scale > 0)) return;
    const shell::LogicalSize size{resized->size.width / *scale, resized->size.height / *scale};
    {
      // Remembered before the rate limit is applied, so the final size of a drag survives even
      // when its own write is skipped.
      std::lock_guard lock(ui.pending_mu);
      ui.pending_popup_size = size;
    }
    const auto now = time.clock->now();
    {
      std::lock_guard lock(ui.save_mu);
      // Resizes at 0, 200 and 520 ms are written at 0 and 520; the one at 200 only stays pending.
      // The time is recorded before the write, so a failed write also waits for the next interval.
      if (ui.last_popup_save && now - *ui.last_popup_save < std::chrono::milliseconds(500)) return;
      ui.last_popup_save = now;
    }
    if (auto r = save_popup_bounds(size.width, size.height); !r)
      log::debugf(kBoundsManagerLog, "save popup bounds failed: {}", r.error().text());
    return;
  }
  if (std::holds_alternative<shell::CloseRequested>(event) || std::holds_alternative<shell::Destroyed>(event)) {
    if (ui.mode.load() == LayoutMode::Expanded || ui.programmatic_resize.load()) return;
    std::optional<shell::LogicalSize> pending;
    {
      std::lock_guard lock(ui.pending_mu);
      // Swapping with an empty optional takes the size and clears it in one step, so a close
      // request followed by the destruction writes it once. The write itself happens after the
      // lock is released.
      pending.swap(ui.pending_popup_size);
    }
    if (pending) (void)save_popup_bounds(pending->width, pending->height);
  }
}

void hide_popup_after_focus_loss(shell::Shell& shell, SettingsWindowUiState& ui,
                                 const std::weak_ptr<shell::ShellWindow>& lost, const UiTime& time) {
  // Blocks the calling thread, which is why start_focus_loss_thread runs this on a thread of its
  // own. The conditions are read after the wait, so a change made during it still prevents the
  // hide.
  time.clock->sleep_for(std::chrono::milliseconds(150));
  if (ui.exiting.load()) return;
  const auto now = time.unix_ms();
  if (ui.mode.load() == LayoutMode::Expanded) return;
  if (now < ui.hide_guard_until_ms.load()) return;
  if (ui.exiting.load()) return;
  // Looked up again after the wait. A destroyed window makes `lost` lock to null, which cannot
  // equal the live window found here.
  auto window = shell.window(kSettingsWindowLabel);
  // The window that lost the focus may have been destroyed (by another
  // program) and the popup made anew meanwhile: the new one keeps showing.
  if (!window || window != lost.lock()) return;
  // A focus query that fails counts as not focused, so the popup is still hidden.
  auto focused = window->is_focused();
  if (focused && *focused) return;
  // Saving comes before hiding, so the recorded size is the one the user last saw.
  save_bounds(shell, ui);
  (void)window->hide();
}

void start_focus_loss_thread(shell::Shell& shell, std::shared_ptr<SettingsWindowUiState> ui) {
  // Taken before the thread starts, and weak so that the waiting thread does not keep a closed
  // window alive. The thread shares ownership of `ui` but holds `shell` by reference, so the shell
  // must outlive it.
  std::weak_ptr<shell::ShellWindow> lost = shell.window(kSettingsWindowLabel);
  spawn_detached("focus loss", [&shell, ui = std::move(ui), lost = std::move(lost)] {
    hide_popup_after_focus_loss(shell, *ui, lost);
  });
}

}  // namespace calyvane::ui
