/*
 * Handles the still pictures that stand in for the wallpaper pages: asking for them, finding them
 * on disk, putting them on the desktop and taking them off again. A request empties the folder and
 * raises a counter in the settings store; the files that then appear are collected and placed by
 * file name. A stored flag marks frames as being on the desktop and is cleared only after the
 * user's wallpapers are back. Store and file errors are logged or ignored, not passed to the
 * caller.
 */
#include "wallpaper/freeze_frame.hpp"

#include <fmt/format.h>

#include <system_error>

#include "logging/log.hpp"

namespace calyvane::wallpaper {

namespace {
constexpr std::string_view kFreezeFrameLog = kWallpaperTarget;
}  // namespace

bool should_unload_for(FullscreenKind kind, std::string_view policy) {
  if (policy == "never") return false;
  if (policy == "games") return kind == FullscreenKind::D3DFullscreen;
  return kind == FullscreenKind::D3DFullscreen || kind == FullscreenKind::FullscreenApp;
}

// Each missing or mistyped step ends in "always". should_unload_for does not match that text by
// name: like an unknown policy, it reaches the last line there and covers both fullscreen kinds.
std::string read_unload_policy(const FreezeFrames& frames) {
  if (!frames.open_store) return "always";
  auto store = frames.open_store();
  if (!store) return "always";
  auto scene = (*store)->get("scene");
  if (!scene || !scene->is_object()) return "always";
  auto it = scene->find("unloadOnFullscreen");
  if (it == scene->end() || !it->is_string()) return "always";
  return it->get<std::string>();
}

void request_freeze_frame(const FreezeFrames& frames) {
  // Old pictures must go before the request, or the wait in freeze_and_unload would take them for
  // the new ones.
  clear_freeze_folder(frames.folder);
  auto store = frames.open_store ? frames.open_store() : Result<std::shared_ptr<SettingsStore>>(fail_message("no store"));
  if (!store) {
    log::warn(kFreezeFrameLog, "стоп-кадр: хранилище недоступно");
    return;
  }
  // The counter is changed inside the store's update callback, working on the current scene
  // object, so its other keys are kept. A scene that is missing or not an object is replaced by a
  // new one.
  auto saved = (*store)->update("scene", [](std::optional<nlohmann::json> current) -> Result<std::optional<nlohmann::json>> {
    nlohmann::json scene = (current && current->is_object()) ? *current : nlohmann::json::object();
    // A stored 7 becomes 8; a missing, negative, fractional or textual value starts again at 1.
    // Signed integers have their own branch because the JSON library keeps them apart from
    // unsigned ones.
    std::uint64_t next = 1;
    if (auto it = scene.find("freezeFrame"); it != scene.end() && it->is_number_unsigned()) {
      next = it->get<std::uint64_t>() + 1;
    } else if (it != scene.end() && it->is_number_integer() && it->get<std::int64_t>() >= 0) {
      next = static_cast<std::uint64_t>(it->get<std::int64_t>()) + 1;
    }
    scene["freezeFrame"] = next;
    return std::optional<nlohmann::json>(std::move(scene));
  });
  if (!saved) log::warn(kFreezeFrameLog, "стоп-кадр: не удалось записать запрос", {{"error", saved.error().text()}});
}

void clear_freeze_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  // A folder that does not exist or cannot be opened counts as already empty.
  if (ec) return;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // The comparison is case-sensitive, so "a.PNG" stays. Subfolders are not entered.
    if (it->path().extension() != ".png") continue;
    // A separate error code keeps one undeletable file from ending the loop.
    std::error_code rm;
    std::filesystem::remove(it->path(), rm);
  }
}

std::vector<std::filesystem::path> collect_png_files(const std::filesystem::path& folder, bool strict) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return out;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->path().extension() != ".png") continue;
    if (strict) {
      std::error_code size_ec;
      auto size = std::filesystem::file_size(it->path(), size_ec);
      // An empty file may be one a page has created but not yet filled; a size that cannot be read
      // is treated the same way.
      if (size_ec || size == 0) continue;
    }
    out.push_back(it->path());
  }
  return out;
}

void set_freeze_frame_active(const FreezeFrames& frames, bool active) {
  if (!frames.open_store) return;
  auto store = frames.open_store();
  if (!store) return;
  if (auto saved = (*store)->set(kFreezeFrameActiveKey, active); !saved) {
    log::warn(kFreezeFrameLog, "стоп-кадр: флаг не записался", {{"error", saved.error().text()}});
  }
}

// The area at (-1920, 0) with size 1920 x 1080 gives "-1920_0_1920_1080". The minus sign survives
// so that areas left of or above the origin keep a key different from their mirror images.
std::string frozen_frame_key(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) {
  std::string key = fmt::format("{},{},{},{}", x, y, width, height);
  for (char& c : key) {
    if (!((c >= '0' && c <= '9') || c == '-')) c = '_';
  }
  return key;
}

// The result tells freeze_and_unload whether to set the active flag, so false must mean that no
// wallpaper was set.
bool place_freeze_frames(MonitorWallpapers& wallpapers, const std::vector<std::filesystem::path>& frames) {
  if (frames.empty()) return false;
  auto monitors = wallpapers.collect();
  if (!monitors) {
    log::warnf(kFreezeFrameLog, "стоп-кадр: мониторы не перечислились: {}", monitors.error());
    return false;
  }
  auto& d = *wallpapers.desktop();
  // A failed COM initialization must not be balanced by an uninitialize call, so this path returns
  // directly. Every later exit does balance it.
  if (const auto hr = d.co_initialize(); hr < 0) {
    log::warnf(kFreezeFrameLog, "стоп-кадр: IDesktopWallpaper недоступен: HRESULT(0x{:08X})", static_cast<std::uint32_t>(hr));
    return false;
  }
  if (auto opened = d.open(); !opened) {
    log::warnf(kFreezeFrameLog, "стоп-кадр: IDesktopWallpaper недоступен: {}", opened.error().text());
    d.co_uninitialize();
    return false;
  }
  bool placed = false;
  // A single frame is used whatever its name, and no device path is given because it is meant for
  // the whole desktop.
  if (frames.size() == 1) {
    (void)d.set_position(win::kDwposSpan);
    if (d.set_wallpaper(std::nullopt, frames.front().string())) {
      placed = true;
    } else {
      log::warn(kFreezeFrameLog, "стоп-кадр: SetWallpaper(span) не удался");
    }
  } else {
    std::size_t set = 0;
    for (const auto& m : *monitors) {
      // This must match the page's file name exactly, for example "frame-1920_0_1920_1080.png".
      // Monitors without a matching file are skipped.
      const std::string wanted = "frame" + frozen_frame_key(m.x, m.y, m.width, m.height) + ".png";
      for (const auto& f : frames) {
        if (f.filename().string() != wanted) continue;
        if (d.set_wallpaper(m.device_path, f.string())) ++set;
        break;
      }
    }
    // One successful monitor is enough, because from then on there is something to lift.
    placed = set > 0;
    if (!placed) {
      log::warnf(kFreezeFrameLog, "стоп-кадр: ни один кадр не совпал с монитором ({} кадров, {} мониторов)", frames.size(),
                 monitors->size());
    }
  }
  // The interface is closed before COM is shut down on this thread, since it must not outlive it.
  d.close();
  d.co_uninitialize();
  return placed;
}

void lift_freeze_frame(const FreezeFrames& frames) {
  // From the list in memory (the stored one when none), and without removing
  // the stored key: every later fullscreen episode lifts again, and a start
  // after a crash still finds the user's own wallpapers.
  const bool restored = frames.wallpapers && frames.wallpapers->restore_for_lift();
  // On failure both the flag and the pictures stay, so the desktop can still show the frames and a
  // later start knows to lift them.
  if (!restored) {
    log::warn(kFreezeFrameLog, "стоп-кадр: восстановить обои не удалось, флаг оставлен для следующего старта");
    return;
  }
  // Cleared after the restore, so a process that ends in between leaves the flag set and the lift
  // is repeated.
  set_freeze_frame_active(frames, false);
  clear_freeze_folder(frames.folder);
  log::info(kFreezeFrameLog, "стоп-кадр снят, обои пользователя возвращены");
}

}  // namespace calyvane::wallpaper
