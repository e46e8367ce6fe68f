// SimDesktop's monitor wallpapers: what IDesktopWallpaper answers about the
// simulated monitors, and its failures on request.
#include <fmt/format.h>

#include "platform/sim/sim_desktop_internal.hpp"

namespace calyvane::sim {

using namespace win;

// Turns a requested failure of op into an error, or gives nullopt when the call should go ahead.
// The code is taken from last_error_ after failing(op) has run. Callers already hold the lock.
std::optional<WinError> SimDesktop::wallpaper_failure(std::string_view op) {
  if (!failing(op)) return std::nullopt;
  return WinError{static_cast<std::int32_t>(last_error_), "Simulated failure"};
}

// Exact, case-sensitive match. The pointer leads into monitors_, so use it only while the lock is
// held and the list is unchanged.
SimDesktop::Monitor* SimDesktop::monitor_by_path(const std::string& device_path) {
  for (auto& m : monitors_) {
    if (m.device_path == device_path) return &m;
  }
  return nullptr;
}

// An unknown handle gives an empty string, the same answer as a monitor whose wallpaper is empty.
std::string SimDesktop::monitor_wallpaper(Hmonitor h) {
  SIM_LOCK;
  auto* m = monitor(h);
  return m ? m->wallpaper : std::string();
}
std::string SimDesktop::monitor_device_path(Hmonitor h) {
  SIM_LOCK;
  auto* m = monitor(h);
  return m ? m->device_path : std::string();
}
// Unlike set_wallpaper, this skips the failure check and writes no note; an unknown handle is
// ignored.
void SimDesktop::set_monitor_wallpaper(Hmonitor h, std::string image) {
  SIM_LOCK;
  if (auto* m = monitor(h)) m->wallpaper = std::move(image);
}
std::uint32_t SimDesktop::desktop_background_color() {
  SIM_LOCK;
  return background_color_;
}
// Stores the value whole, whereas set_background_color drops the top byte.
void SimDesktop::set_desktop_background_color(std::uint32_t colorref) {
  SIM_LOCK;
  background_color_ = colorref;
}
std::int32_t SimDesktop::desktop_wallpaper_position() {
  SIM_LOCK;
  return wallpaper_position_;
}
void SimDesktop::set_inactive_wallpaper_slots(int count) {
  SIM_LOCK;
  inactive_wallpaper_slots_ = count;
}
// Successful open() calls minus close() calls; anything but zero after a balanced run means one
// side was missed.
int SimDesktop::open_wallpaper_objects() {
  SIM_LOCK;
  return open_wallpaper_objects_;
}

std::int32_t SimDesktop::co_initialize() {
  SIM_LOCK;
  if (failing("co_initialize")) return static_cast<std::int32_t>(last_error_);
  return kSOk;
}
void SimDesktop::co_uninitialize() {}

WinResult<void> SimDesktop::open() {
  SIM_LOCK;
  // Returns before the count goes up, so a failed open must not be paired with a close().
  if (auto e = wallpaper_failure("dw_open")) return std::unexpected(*e);
  ++open_wallpaper_objects_;
  return {};
}
void SimDesktop::close() {
  SIM_LOCK;
  --open_wallpaper_objects_;
}

WinResult<std::uint32_t> SimDesktop::monitor_device_path_count() {
  SIM_LOCK;
  if (auto e = wallpaper_failure("dw_count")) return std::unexpected(*e);
  // Inactive slots count too: two monitors and one slot give 3, though only indexes 0 and 1 have a
  // path.
  return static_cast<std::uint32_t>(monitors_.size() + static_cast<std::size_t>(inactive_wallpaper_slots_));
}

WinResult<std::string> SimDesktop::monitor_device_path_at(std::uint32_t index) {
  SIM_LOCK;
  if (auto e = wallpaper_failure("dw_path_at")) return std::unexpected(*e);
  if (index < monitors_.size()) {
    // In the order the monitors are listed, the same order EnumDisplayMonitors uses.
    for (auto& m : monitors_) {
      // The index picks a handle from monitor_order_, not a position in monitors_, whose own order
      // may differ.
      if (m.handle == monitor_order_.at(index)) return m.device_path;
    }
  }
  // Slots follow the monitors and succeed with an empty path. With two monitors and one slot,
  // index 2 gives an empty string and index 3 fails with kEInvalidArg.
  if (index < monitors_.size() + static_cast<std::size_t>(inactive_wallpaper_slots_)) return std::string();
  return std::unexpected(WinError{kEInvalidArg, "The parameter is incorrect."});
}

WinResult<Rect> SimDesktop::monitor_rect(const std::string& device_path) {
  SIM_LOCK;
  if (auto e = wallpaper_failure("dw_rect")) return std::unexpected(*e);
  if (auto* m = monitor_by_path(device_path)) return m->rect;
  return std::unexpected(WinError{kEInvalidArg, "The parameter is incorrect."});
}

WinResult<std::string> SimDesktop::wallpaper(const std::string& device_path) {
  SIM_LOCK;
  if (auto e = wallpaper_failure("dw_get_wallpaper")) return std::unexpected(*e);
  if (auto* m = monitor_by_path(device_path)) return m->wallpaper;
  return std::unexpected(WinError{kEInvalidArg, "The parameter is incorrect."});
}

WinResult<void> SimDesktop::set_wallpaper(const std::optional<std::string>& device_path, const std::string& image) {
  SIM_LOCK;
  if (auto e = wallpaper_failure("dw_set_wallpaper")) return std::unexpected(*e);
  // No path means every monitor, noted once with * instead of once per monitor. An unknown path,
  // by contrast, changes nothing and leaves no note.
  if (!device_path) {
    for (auto& m : monitors_) m.wallpaper = image;
    note(fmt::format("set_wallpaper * \"{}\"", image));
    return {};
  }
  auto* m = monitor_by_path(*device_path);
  if (!m) return std::unexpected(WinError{kEInvalidArg, "The parameter is incorrect."});
  m->wallpaper = image;
  note(fmt::format("set_wallpaper {} \"{}\"", m->device_name, image));
  return {};
}

WinResult<std::uint32_t> SimDesktop::background_color() {
  SIM_LOCK;
  if (auto e = wallpaper_failure("dw_get_color")) return std::unexpected(*e);
  return background_color_;
}

WinResult<void> SimDesktop::set_background_color(std::uint32_t colorref) {
  SIM_LOCK;
  if (auto e = wallpaper_failure("dw_set_color")) return std::unexpected(*e);
  // Keeps the low 24 bits, so 0xFF123456 is stored and noted as 0x123456.
  background_color_ = colorref & 0x00FFFFFFu;
  note(fmt::format("set_background_color 0x{:06X}", background_color_));
  return {};
}

WinResult<std::int32_t> SimDesktop::position() {
  SIM_LOCK;
  return wallpaper_position_;
}

WinResult<void> SimDesktop::set_position(std::int32_t position) {
  SIM_LOCK;
  if (auto e = wallpaper_failure("dw_set_position")) return std::unexpected(*e);
  // Stored without a range check; position() hands back the same number.
  wallpaper_position_ = position;
  note(fmt::format("set_wallpaper_position {}", position));
  return {};
}

}  // namespace calyvane::sim
