#pragma once
// Each monitor's own desktop wallpaper, saved at start and put back at exit,
// after an unclean shutdown and when a freeze frame is lifted.
//
// The list lives in memory (the cache the exit restores) and in the settings
// store under "saved_monitor_wallpapers" (what a start after a crash
// restores). A restore from the store that works only in part sets
// restore_pending: from then on the start's save keeps the stored list
// instead of recording what the desktop shows now, so a frame left on the
// desktop is never taken for the user's own wallpaper.
//
// Every operation opens the desktop's wallpaper object on the calling thread
// and closes it before it returns. The cache lock is held only to copy,
// replace or empty the list.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "platform/desktop_wallpaper.hpp"
#include "platform/win_displays.hpp"
#include "settings/settings_store.hpp"

namespace calyvane::wallpaper {

inline constexpr std::string_view kWallpaperTarget = "WALLPAPER";
inline constexpr std::string_view kSavedWallpapersKey = "saved_monitor_wallpapers";

struct MonitorWallpaperInfo {
  std::string device_path;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::optional<std::string> wallpaper_path;
  std::string background_color;  // "#RRGGBB"
  bool is_primary = false;
  // The desktop's picture position when the list was collected (the same for
  // every record): placing a single frame switches it to span, so it is put
  // back with the images. Absent in lists saved without it.
  std::optional<std::int32_t> position;
  // The desktop's own picture settings when the list was collected (the
  // same for every record; see DesktopWallpaper::picture_settings), put back
  // after the images. Absent in lists saved without them.
  std::optional<std::string> picture_settings;

  friend bool operator==(const MonitorWallpaperInfo&, const MonitorWallpaperInfo&) = default;
};

using MonitorWallpaperList = std::vector<MonitorWallpaperInfo>;

// "#" and red, green, blue as upper-case hexadecimal pairs of a COLORREF.
std::string color_text(std::uint32_t colorref);
// "#" and exactly six hexadecimal digits (either case) -> COLORREF.
std::optional<std::uint32_t> parse_color(std::string_view text);

// The stored form: an array of objects with the eight keys in order (and
// "position" and "picture_settings" when known).
nlohmann::json list_to_json(const MonitorWallpaperList& list);
// Objects with the keys in any order (unknown keys ignored, wallpaper_path
// null or missing), or arrays of the eight values; any record that does not
// read makes the whole list unreadable.
std::optional<MonitorWallpaperList> list_from_json(const nlohmann::json& value);

// Whether two monitor device paths name the same monitor: lower-cased, the
// "\\?\" prefix removed and split at "#", paths of three segments or more
// match on their second and last segments; others must be equal whole.
bool device_paths_match(std::string_view a, std::string_view b);

class MonitorWallpapers {
 public:
  static constexpr std::string_view kManagedStateName = "MonitorWallpapers";

  using StoreOpener = std::function<Result<std::shared_ptr<SettingsStore>>()>;
  using Outcome = std::expected<MonitorWallpaperList, std::string>;

  // `displays` (may be null) finds a monitor's bounds when the wallpaper
  // object cannot; `open_store` opens the settings store.
  MonitorWallpapers(std::shared_ptr<win::DesktopWallpaper> desktop, std::shared_ptr<win::Displays> displays,
                    StoreOpener open_store);

  // Every monitor with a device path and known bounds, in the desktop's order.
  Outcome collect();
  // Collects, caches and stores the list; while a restore is pending, the
  // cached list instead, and nothing is collected or stored.
  Outcome save();
  // At exit: the cached list back on the desktop. True only when every
  // record was restored; then the cache empties and no restore is pending.
  bool restore_all();
  // After an unclean shutdown: the stored list back on the desktop. True
  // when every record was restored (the key is then removed); a partial
  // restore keeps the key, caches the stored list and sets restore_pending.
  bool restore_from_settings();
  // Taking a freeze frame off the desktop: the cached list, or the stored
  // one when nothing is cached, back on the desktop. Neither the cache nor
  // the stored key is touched, so every later lift, the exit and a start
  // after a crash still find the user's own wallpapers.
  bool restore_for_lift();
  // Removes the stored key.
  void clear_saved();

  bool restore_pending() const { return restore_pending_.load(); }
  std::optional<MonitorWallpaperList> cached() const;

  // The desktop's wallpaper object (the freeze frames are placed through it).
  std::shared_ptr<win::DesktopWallpaper> desktop() const { return desktop_; }

 private:
  std::optional<win::Rect> gdi_bounds(const std::string& device_path);
  win::WinResult<void> restore_one(const MonitorWallpaperInfo& record);
  // Restores every record with the caller's log texts; the number restored.
  std::size_t restore_list(const MonitorWallpaperList& list, bool crash_recovery);
  void put_back_position(const MonitorWallpaperList& list);

  std::shared_ptr<win::DesktopWallpaper> desktop_;
  std::shared_ptr<win::Displays> displays_;
  StoreOpener open_store_;
  mutable std::mutex cache_mu_;
  std::optional<MonitorWallpaperList> cache_;
  std::atomic<bool> restore_pending_{false};
  std::atomic<bool> unsupported_logged_{false};
};

}  // namespace calyvane::wallpaper
