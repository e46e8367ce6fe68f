/*
 * Reads the monitors' pictures, rectangles and background colour from the desktop, keeps them in
 * memory and as JSON under one settings key, and later writes them back. `save` fills both copies;
 * `restore_all` works from the memory copy, `restore_from_settings` from the stored one, and
 * `restore_for_lift` from memory first, then the store. Desktop work runs in a fixed bracket:
 * initialize COM, open, work, close, uninitialize. `cache_mu_` guards only the memory copy and is
 * not held during desktop calls. After a partial crash recovery `restore_pending_` makes `save`
 * keep the old records until `restore_all` succeeds in full.
 */
#include "wallpaper/monitor_wallpapers.hpp"

#include <fmt/format.h>

#include "core/text_case.hpp"
#include "logging/log.hpp"

namespace calyvane::wallpaper {

namespace {

constexpr std::string_view kMonitorWallpapersLog = kWallpaperTarget;

// The cast keeps the bit pattern, so a negative HRESULT prints in its usual form: -2147467259
// becomes 0x80004005.
std::string hresult_text(std::int32_t hr) { return fmt::format("0x{:08X}", static_cast<std::uint32_t>(hr)); }

// Lowercases the path, drops a leading `\\?\` and splits at '#': `\\?\DISPLAY#ABC1#5&1#{g}` gives
// "display", "abc1", "5&1", "{g}". A path without '#' gives one segment, so the result is never
// empty. The segments are copied because `rest` only points into the local `lower`.
std::vector<std::string> device_path_segments(std::string_view path) {
  std::string lower = lowercase_ascii(path);
  std::string_view rest = lower;
  if (rest.starts_with("\\\\?\\")) rest.remove_prefix(4);
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    auto hash = rest.find('#', start);
    out.emplace_back(rest.substr(start, hash == std::string_view::npos ? std::string_view::npos : hash - start));
    if (hash == std::string_view::npos) break;
    start = hash + 1;
  }
  return out;
}

// Accepts two shapes: an array of exactly eight values in fixed order, or an object with named
// fields. A missing or mistyped required field refuses the whole record. Position and picture
// settings exist only in the object shape, and a bad value there is dropped without refusing the
// record.
std::optional<MonitorWallpaperInfo> record_from_json(const nlohmann::json& v) {
  MonitorWallpaperInfo r;
  if (v.is_array()) {
    if (v.size() != 8) return std::nullopt;
    auto int32 = [](const nlohmann::json& j, std::int32_t& out) {
      // A number written with a fraction, such as 1920.0, is refused rather than rounded, and the
      // range is checked before narrowing to 32 bits.
      if (!j.is_number_integer()) return false;
      auto n = j.get<std::int64_t>();
      if (n < INT32_MIN || n > INT32_MAX) return false;
      out = static_cast<std::int32_t>(n);
      return true;
    };
    // The checks also fill the four numbers of `r` as they go; a later failure returns nothing, so
    // a half-filled record never gets out.
    if (!v[0].is_string() || !int32(v[1], r.x) || !int32(v[2], r.y) || !int32(v[3], r.width) ||
        !int32(v[4], r.height) || !(v[5].is_null() || v[5].is_string()) || !v[6].is_string() || !v[7].is_boolean())
      return std::nullopt;
    r.device_path = v[0].get<std::string>();
    if (v[5].is_string()) r.wallpaper_path = v[5].get<std::string>();
    r.background_color = v[6].get<std::string>();
    r.is_primary = v[7].get<bool>();
    return r;
  }
  if (!v.is_object()) return std::nullopt;
  auto int32 = [&v](const char* key, std::int32_t& out) {
    auto it = v.find(key);
    if (it == v.end() || !it->is_number_integer()) return false;
    auto n = it->get<std::int64_t>();
    if (n < INT32_MIN || n > INT32_MAX) return false;
    out = static_cast<std::int32_t>(n);
    return true;
  };
  auto dp = v.find("device_path");
  auto bc = v.find("background_color");
  auto pr = v.find("is_primary");
  if (dp == v.end() || !dp->is_string() || bc == v.end() || !bc->is_string() || pr == v.end() ||
      !pr->is_boolean())
    return std::nullopt;
  if (!int32("x", r.x) || !int32("y", r.y) || !int32("width", r.width) || !int32("height", r.height))
    return std::nullopt;
  r.device_path = dp->get<std::string>();
  r.background_color = bc->get<std::string>();
  r.is_primary = pr->get<bool>();
  // An absent path and a null one both mean that no picture was set; any other type that is not a
  // text refuses the record.
  if (auto wp = v.find("wallpaper_path"); wp != v.end() && !wp->is_null()) {
    if (!wp->is_string()) return std::nullopt;
    r.wallpaper_path = wp->get<std::string>();
  }
  // A position outside 0 to kDwposSpan stays unset, and `put_back_position` then passes this
  // record over.
  if (auto pos = v.find("position"); pos != v.end() && pos->is_number_integer()) {
    auto n = pos->get<std::int64_t>();
    if (n >= 0 && n <= win::kDwposSpan) r.position = static_cast<std::int32_t>(n);
  }
  if (auto ps = v.find("picture_settings"); ps != v.end() && ps->is_string()) r.picture_settings = ps->get<std::string>();
  return r;
}

}  // namespace

// The colour number holds red in its lowest byte, the reverse of the text's order: 0x112233
// becomes "#332211". The top byte is ignored.
std::string color_text(std::uint32_t c) {
  return fmt::format("#{:02X}{:02X}{:02X}", c & 0xFFu, (c >> 8) & 0xFFu, (c >> 16) & 0xFFu);
}

// The inverse of `color_text`. Takes only '#' and six hex digits in either case; a short form, a
// missing '#' or any other character gives none.
std::optional<std::uint32_t> parse_color(std::string_view text) {
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  std::uint32_t rgb[3] = {0, 0, 0};
  for (std::size_t i = 0; i < 6; ++i) {
    const char c = text[1 + i];
    std::uint32_t d;
    if (c >= '0' && c <= '9')
      d = static_cast<std::uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f')
      d = static_cast<std::uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      d = static_cast<std::uint32_t>(c - 'A' + 10);
    else
      return std::nullopt;
    // Two digits go to each channel: i = 0 and 1 fill red, 2 and 3 green, 4 and 5 blue. For "33"
    // red goes 0, 3, then 3 * 16 + 3 = 51.
    rgb[i / 2] = rgb[i / 2] * 16 + d;
  }
  return rgb[0] + rgb[1] * 256u + rgb[2] * 65536u;
}

// Writes the object shape that `record_from_json` reads. A missing picture is written as null,
// while a missing position or picture settings leaves its key out.
nlohmann::json list_to_json(const MonitorWallpaperList& list) {
  auto out = nlohmann::json::array();
  for (const auto& r : list) {
    nlohmann::ordered_json o;
    o["device_path"] = r.device_path;
    o["x"] = r.x;
    o["y"] = r.y;
    o["width"] = r.width;
    o["height"] = r.height;
    o["wallpaper_path"] = r.wallpaper_path ? nlohmann::ordered_json(*r.wallpaper_path) : nlohmann::ordered_json();
    o["background_color"] = r.background_color;
    o["is_primary"] = r.is_primary;
    if (r.position) o["position"] = *r.position;
    if (r.picture_settings) o["picture_settings"] = *r.picture_settings;
    // Going through text turns the ordered object into the plain json type that `out` holds.
    // `dump` throws on text that is not valid UTF-8, so the record's strings must be UTF-8.
    out.push_back(nlohmann::json::parse(o.dump()));
  }
  return out;
}

// All or nothing: one unreadable record refuses the whole list, so a restore never works from part
// of it. An empty array is a valid, empty list.
std::optional<MonitorWallpaperList> list_from_json(const nlohmann::json& value) {
  if (!value.is_array()) return std::nullopt;
  MonitorWallpaperList out;
  for (const auto& v : value) {
    auto r = record_from_json(v);
    if (!r) return std::nullopt;
    out.push_back(std::move(*r));
  }
  return out;
}

// With at least three segments on both sides, only the second and the last are compared, so
// `\\?\DISPLAY#ABC1#5&1#{g}` matches `\\?\DISPLAY#ABC1#7&2#{g}`. Shorter paths must be equal as a
// whole, apart from ASCII case.
bool device_paths_match(std::string_view a, std::string_view b) {
  auto sa = device_path_segments(a);
  auto sb = device_path_segments(b);
  if (sa.size() >= 3 && sb.size() >= 3) return sa[1] == sb[1] && sa.back() == sb.back();
  return lowercase_ascii(a) == lowercase_ascii(b);
}

// `desktop` and `open_store` are used without a check and must be set. `displays` may be null,
// which only turns off the GDI fallback for rectangles.
MonitorWallpapers::MonitorWallpapers(std::shared_ptr<win::DesktopWallpaper> desktop,
                                     std::shared_ptr<win::Displays> displays, StoreOpener open_store)
    : desktop_(std::move(desktop)), displays_(std::move(displays)), open_store_(std::move(open_store)) {}

// Returns a copy made under the lock, so a later save or restore does not change what the caller
// holds.
std::optional<MonitorWallpaperList> MonitorWallpapers::cached() const {
  std::lock_guard lock(cache_mu_);
  return cache_;
}

// Goes from each GDI monitor to its device name, then to its interface path, and compares that
// with the wanted path. Monitors that fail a step are passed over; the first match wins.
std::optional<win::Rect> MonitorWallpapers::gdi_bounds(const std::string& device_path) {
  if (!displays_) return std::nullopt;
  for (const auto& entry : displays_->enum_display_monitors()) {
    auto info = displays_->monitor_info(entry.monitor);
    if (!info) continue;
    auto interface_path = displays_->display_device_path(info->device_name);
    if (!interface_path) continue;
    if (device_paths_match(device_path, *interface_path)) return info->monitor;
  }
  return std::nullopt;
}

MonitorWallpapers::Outcome MonitorWallpapers::collect() {
  auto& d = *desktop_;
  const auto hr = d.co_initialize();
  // Only negative values are failures. S_FALSE, for COM already initialized on this thread, counts
  // as success and must be balanced by an uninitialize too.
  if (hr < 0) return std::unexpected("Failed to initialize COM: HRESULT(" + hresult_text(hr) + ")");
  if (auto opened = d.open(); !opened) {
    d.co_uninitialize();
    // The flag is touched only for the "not implemented" error, and `exchange` returns its old
    // value, so the warning appears once per object however often collecting is tried.
    if (opened.error().hresult == win::kENotImpl && !unsupported_logged_.exchange(true)) {
      log::warnf(kMonitorWallpapersLog, "Monitor wallpapers unsupported on this desktop: {}", opened.error().message);
    }
    return std::unexpected("Failed to create IDesktopWallpaper instance: " + opened.error().text());
  }
  // Both returns after a successful open go through this. The order matters: the desktop interface
  // has to be released while COM is still initialized.
  auto finish = [&d] {
    d.close();
    d.co_uninitialize();
  };
  auto count = d.monitor_device_path_count();
  if (!count) {
    finish();
    return std::unexpected("Failed to get monitor count: " + count.error().text());
  }
  log::infof(kMonitorWallpapersLog, "Found {} monitors", *count);
  // The background colour is one value for the whole desktop, so every record gets the same text;
  // if reading fails, 0 gives "#000000".
  std::uint32_t colorref = 0;
  if (auto c = d.background_color()) {
    colorref = *c;
  } else {
    log::warnf(kMonitorWallpapersLog, "GetBackgroundColor failed ({}); using black as the fallback background", c.error().text());
  }
  const std::string color = color_text(colorref);
  // Position and picture settings are optional extras: a failed read leaves them unset without
  // ending the pass, and the restore then leaves that setting alone.
  std::optional<std::int32_t> position;
  if (auto p = d.position()) position = *p;
  std::optional<std::string> picture_settings;
  if (auto ps = d.picture_settings(); ps && !ps->empty()) picture_settings = *ps;

  MonitorWallpaperList list;
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto path = d.monitor_device_path_at(i);
    if (!path) {
      log::warnf(kMonitorWallpapersLog, "Skipping monitor {}: GetMonitorDevicePathAt failed: {}", i, path.error().text());
      continue;
    }
    if (path->empty()) {
      log::debugf(kMonitorWallpapersLog, "Skipping monitor {}: empty device path (detached/inactive slot)", i);
      continue;
    }
    win::Rect rect;
    // `r` stays in scope in the branches below, which is how they can still report why the first
    // reading failed.
    if (auto r = d.monitor_rect(*path)) {
      rect = *r;
    } else if (auto g = gdi_bounds(*path)) {
      rect = *g;
      log::debugf(kMonitorWallpapersLog, "Monitor {} ({}): GetMonitorRECT failed ({}), recovered via GDI: ({},{}) {}x{}", i, *path,
                  r.error().text(), rect.left, rect.top, rect.width(), rect.height());
    } else {
      log::warnf(kMonitorWallpapersLog,
                 "Skipping monitor {} ({}): bounds unknown (IDesktopWallpaper: {}; GDI fallback also failed) — "
                 "detached/phantom display",
                 i, *path, r.error().text());
      continue;
    }
    // A failed read skips the monitor instead of recording it without a picture, because
    // `restore_one` would take such a record for a plain colour background.
    auto image = d.wallpaper(*path);
    if (!image) {
      log::warnf(kMonitorWallpapersLog, "Skipping monitor {} ({}): GetWallpaper failed: {}", i, *path, image.error().text());
      continue;
    }
    MonitorWallpaperInfo r;
    r.device_path = *path;
    r.x = rect.left;
    r.y = rect.top;
    r.width = rect.width();
    r.height = rect.height();
    if (!image->empty()) r.wallpaper_path = *image;
    r.background_color = color;
    // Windows places the primary monitor's top-left corner at the origin of the virtual screen, so
    // the rectangle alone tells which one it is.
    r.is_primary = rect.left == 0 && rect.top == 0;
    r.position = position;
    r.picture_settings = picture_settings;
    log::infof(kMonitorWallpapersLog, "Monitor {}: {} ({}x{} at {},{}) - wallpaper: \"{}\", color: {}, primary: {}", i, r.device_path,
               r.width, r.height, r.x, r.y, r.wallpaper_path.value_or("(none)"), color, r.is_primary);
    list.push_back(std::move(r));
  }
  finish();
  // An empty result is an error, so `save` never replaces earlier records with an empty list.
  if (list.empty()) return std::unexpected(std::string("No valid monitors found"));
  log::infof(kMonitorWallpapersLog, "Successfully retrieved info for {}/{} monitors", list.size(), *count);
  return list;
}

MonitorWallpapers::Outcome MonitorWallpapers::save() {
  // Collecting now would record a half-restored desktop over the records still to be retried. The
  // cached list is returned as the outcome instead.
  if (restore_pending_.load()) {
    log::warn(kMonitorWallpapersLog, "Skipping save: a partial crash-recovery restore is pending — keeping the original wallpapers");
    std::lock_guard lock(cache_mu_);
    if (cache_) return *cache_;
    return std::unexpected(std::string("restore pending but no saved wallpapers cached"));
  }
  // On failure the memory copy and the stored copy both stay as they were.
  auto list = collect();
  if (!list) return list;
  log::infof(kMonitorWallpapersLog, "Saving wallpaper info for {} monitors", list->size());
  {
    std::lock_guard lock(cache_mu_);
    cache_ = *list;
  }
  // A missing store or a failed write does not fail the save: the list is cached already, so
  // `restore_all` still works, but the stored copy is not updated.
  if (auto store = open_store_()) {
    if (auto saved = (*store)->set(kSavedWallpapersKey, list_to_json(*list)); !saved) {
      log::warnf(kMonitorWallpapersLog, "Failed to save wallpapers to settings: {}", saved.error().text());
    } else {
      log::info(kMonitorWallpapersLog, "Wallpaper info persisted to settings");
    }
  }
  return list;
}

// A record with a picture sets only that picture. One without sets the colour first, then the
// picture state; a colour that cannot be parsed or set is only logged, so the result is that of
// the last call alone.
win::WinResult<void> MonitorWallpapers::restore_one(const MonitorWallpaperInfo& r) {
  auto& d = *desktop_;
  if (r.wallpaper_path) return d.set_wallpaper(r.device_path, *r.wallpaper_path);
  if (auto c = parse_color(r.background_color)) {
    if (auto set = d.set_background_color(*c); !set) {
      log::warnf(kMonitorWallpapersLog, "SetBackgroundColor({}) failed: {} (HRESULT {})", r.background_color, set.error().text(),
                 set.error().code_text());
    }
  } else {
    log::warnf(kMonitorWallpapersLog, "Unparseable saved background color \"{}\" for monitor {} — restoring image state only",
               r.background_color, r.device_path);
  }
  return d.set_wallpaper(r.device_path, std::string());
}

// Both settings belong to the whole desktop, and `collect` writes the same value into every
// record, so the first record that has one is enough. Each is tried once, and a failure is only
// logged.
void MonitorWallpapers::put_back_position(const MonitorWallpaperList& list) {
  for (const auto& r : list) {
    if (!r.position) continue;
    if (auto set = desktop_->set_position(*r.position); !set) {
      log::warnf(kMonitorWallpapersLog, "SetPosition({}) failed: {}", *r.position, set.error().text());
    }
    break;
  }
  // Last: the desktop's own settings as they were (setting one picture
  // above also wrote the dark style's key).
  for (const auto& r : list) {
    if (!r.picture_settings) continue;
    if (auto set = desktop_->restore_picture_settings(*r.picture_settings); !set) {
      log::warnf(kMonitorWallpapersLog, "Restoring the desktop's picture settings failed: {}", set.error().text());
    }
    return;
  }
}

// The caller must have initialized COM and opened the desktop. One failing monitor does not stop
// the others, and the desktop-wide settings are put back even then. The count covers monitors
// only; callers compare it with the list's size to tell a full restore from a partial one.
std::size_t MonitorWallpapers::restore_list(const MonitorWallpaperList& list, bool crash_recovery) {
  std::size_t restored = 0;
  for (const auto& r : list) {
    const char* label = r.wallpaper_path ? "wallpaper" : "solid color";
    auto result = restore_one(r);
    if (result) {
      ++restored;
      if (crash_recovery)
        log::infof(kMonitorWallpapersLog, "Crash recovery: restored {} for {}", label, r.device_path);
      else
        log::infof(kMonitorWallpapersLog, "Restored {} for monitor {}", label, r.device_path);
    } else if (crash_recovery) {
      log::warnf(kMonitorWallpapersLog, "Crash recovery: failed to restore {} for {}: {} (HRESULT {})", label, r.device_path,
                 result.error().text(), result.error().code_text());
    } else {
      log::warnf(kMonitorWallpapersLog, "Failed to restore {} for monitor {}: {} (HRESULT {})", label, r.device_path,
                 result.error().text(), result.error().code_text());
    }
  }
  put_back_position(list);
  return restored;
}

bool MonitorWallpapers::restore_all() {
  MonitorWallpaperList list;
  {
    // The list is copied out so that the lock is not held through slow desktop calls.
    std::lock_guard lock(cache_mu_);
    if (!cache_) {
      log::warn(kMonitorWallpapersLog, "No saved wallpapers to restore (not saved)");
      return false;
    }
    list = *cache_;
  }
  log::infof(kMonitorWallpapersLog, "Restoring wallpapers for {} monitors", list.size());
  auto& d = *desktop_;
  if (d.co_initialize() < 0) {
    log::error(kMonitorWallpapersLog, "Failed to initialize COM for restore");
    return false;
  }
  if (!d.open()) {
    log::error(kMonitorWallpapersLog, "Failed to create IDesktopWallpaper instance for restore");
    d.co_uninitialize();
    return false;
  }
  const auto restored = restore_list(list, false);
  d.close();
  d.co_uninitialize();
  log::infof(kMonitorWallpapersLog, "Restored {}/{} monitor wallpapers", restored, list.size());
  // Only a full restore drops the memory copy and lets `save` collect again; after a partial one
  // both stay for another try. The stored copy is not touched here.
  if (restored == list.size()) {
    {
      std::lock_guard lock(cache_mu_);
      cache_.reset();
    }
    restore_pending_.store(false);
    return true;
  }
  log::warnf(kMonitorWallpapersLog, "Partial restore ({}/{}) — keeping wallpaper cache for retry", restored, list.size());
  return false;
}

bool MonitorWallpapers::restore_from_settings() {
  std::optional<MonitorWallpaperList> list;
  if (auto store = open_store_()) {
    if (auto value = (*store)->get(kSavedWallpapersKey)) list = list_from_json(*value);
  }
  // No store, no saved key and a list that cannot be read all end here, before any desktop call,
  // and leave the stored value in place.
  if (!list) {
    log::info(kMonitorWallpapersLog, "No wallpapers in settings to restore");
    return false;
  }
  log::infof(kMonitorWallpapersLog, "Restoring wallpapers from settings (crash recovery): {} monitors", list->size());
  auto& d = *desktop_;
  if (d.co_initialize() < 0) {
    log::error(kMonitorWallpapersLog, "Failed to initialize COM for crash recovery restore");
    return false;
  }
  if (!d.open()) {
    log::error(kMonitorWallpapersLog, "Failed to create IDesktopWallpaper instance for crash recovery");
    d.co_uninitialize();
    return false;
  }
  const auto restored = restore_list(*list, true);
  d.close();
  d.co_uninitialize();
  log::infof(kMonitorWallpapersLog, "Crash recovery: restored {}/{} monitor wallpapers", restored, list->size());
  // A stored empty list counts as fully restored, 0 of 0, and its key is cleared as well.
  if (restored == list->size()) {
    clear_saved();
    // A freeze frame left by the crashed run is lifted later in the same
    // start, after the key is gone: the list stays in memory for it.
    std::lock_guard lock(cache_mu_);
    cache_ = *list;
    return true;
  }
  log::warnf(kMonitorWallpapersLog, "Crash recovery: partial restore ({}/{}) — keeping saved wallpapers for retry", restored,
             list->size());
  // Set before the cache is filled: a `save` running in between is turned away instead of
  // overwriting the stored records with a half-restored desktop.
  restore_pending_.store(true);
  std::lock_guard lock(cache_mu_);
  cache_ = *list;
  return false;
}

// Puts the pictures back without using up the records: the memory copy, the stored key and the
// pending flag all stay as they are, whatever the result, so it can be called again. True only
// when every monitor was restored.
bool MonitorWallpapers::restore_for_lift() {
  std::optional<MonitorWallpaperList> list = cached();
  if (!list) {
    if (auto store = open_store_()) {
      if (auto value = (*store)->get(kSavedWallpapersKey)) list = list_from_json(*value);
    }
  }
  if (!list) {
    log::info(kMonitorWallpapersLog, "No saved wallpapers to put back");
    return false;
  }
  auto& d = *desktop_;
  if (d.co_initialize() < 0) {
    log::error(kMonitorWallpapersLog, "Failed to initialize COM for restore");
    return false;
  }
  if (!d.open()) {
    log::error(kMonitorWallpapersLog, "Failed to create IDesktopWallpaper instance for restore");
    d.co_uninitialize();
    return false;
  }
  const auto restored = restore_list(*list, false);
  d.close();
  d.co_uninitialize();
  log::infof(kMonitorWallpapersLog, "Restored {}/{} monitor wallpapers", restored, list->size());
  return restored == list->size();
}

// Removes only the stored copy; the memory copy and the pending flag stay. Without a store it does
// nothing, and a failed removal is only logged, so callers are not told.
void MonitorWallpapers::clear_saved() {
  auto store = open_store_();
  if (!store) return;
  if (auto removed = (*store)->remove(kSavedWallpapersKey); !removed) {
    log::warnf(kMonitorWallpapersLog, "Failed to clear wallpapers from settings: {}", removed.error().text());
  } else {
    log::info(kMonitorWallpapersLog, "Saved wallpapers cleared from settings");
  }
}

}  // namespace calyvane::wallpaper
