// The monitors the host supervisor works from: the Windows desktop's
// enumeration (the simulation in tests) or the monitors the desktop adapter
// of this platform registered.
#include "platform/display_info.hpp"
#include "platform/win_desktop.hpp"
#include "wallpaper/host_supervisor.hpp"
#include "desktop/styles.hpp"

namespace calyvane::wallpaper {

namespace {

class WinHostDisplays final : public HostDisplays {
 public:
  explicit WinHostDisplays(win::WinDesktop& desktop) : desktop_(desktop) {}

  MonitorRect virtual_screen() override { return virtual_screen_bounds(desktop_); }

  std::vector<MonitorRect> monitors() override {
    std::vector<MonitorRect> out;
    for (const auto& entry : desktop_.enum_display_monitors()) {
      auto info = desktop_.monitor_info(entry.monitor);
      if (!info) continue;  // skipped; the enumeration goes on
      const auto& r = info->monitor;
      out.push_back({r.left, r.top, r.right - r.left, r.bottom - r.top});
    }
    return out;
  }

  std::optional<MonitorRect> primary() override { return primary_monitor_bounds(desktop_, desktop_.desktop_window()); }

 private:
  win::WinDesktop& desktop_;
};

MonitorRect from_display(const platform::DisplayRect& r) { return {r.x, r.y, r.w, r.h}; }

class RegisteredHostDisplays final : public HostDisplays {
 public:
  MonitorRect virtual_screen() override { return from_display(platform::display_bounds(usable())); }

  std::vector<MonitorRect> monitors() override {
    std::vector<MonitorRect> out;
    for (const auto& m : usable()) out.push_back(from_display(m));
    return out;
  }

  Layout layout() override {
    const auto all = usable();
    Layout out{from_display(platform::display_bounds(all)), {}};
    for (const auto& m : all) out.monitors.push_back(from_display(m));
    return out;
  }

  // The monitor at the desktop's origin, as on Windows; else the first.
  std::optional<MonitorRect> primary() override {
    auto all = usable();
    if (all.empty()) return std::nullopt;
    for (const auto& m : all) {
      if (m.x == 0 && m.y == 0) return from_display(m);
    }
    return from_display(all.front());
  }

 private:
  // Monitors without an area (switched off, being set up) are left out.
  static std::vector<platform::DisplayRect> usable() {
    auto all = platform::display_monitors();
    std::erase_if(all, [](const platform::DisplayRect& m) { return m.w <= 0 || m.h <= 0; });
    return all;
  }
};

}  // namespace

std::shared_ptr<HostDisplays> make_win_host_displays(win::WinDesktop& desktop) {
  return std::make_shared<WinHostDisplays>(desktop);
}

std::shared_ptr<HostDisplays> make_registered_host_displays() { return std::make_shared<RegisteredHostDisplays>(); }

}  // namespace calyvane::wallpaper
