#pragma once
// The desktop-wallpaper plug-in as pages call it: "plugin:wallpaper|<command>"
// with one argument `payload` (a JSON object by field name, or an array of the
// field values in declaration order). Failures answer the error's text.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/shell/plugin.hpp"
#include "platform/win_desktop_image.hpp"
#include "wallpaper/plugin/wallpaper_state.hpp"

namespace calyvane::wallpaper {

inline constexpr std::string_view kWallpaperPluginName = "wallpaper";

// The capabilities object, keys in their fixed order: the platform's name,
// then whether windows can be attached (with pinning, input and occlusion)
// and whether the desktop's own image can be read and set.
nlohmann::ordered_json wallpaper_capabilities(std::string_view platform, bool windows, bool image);

// Whether `path` is a local, absolute path to an image file in the Windows
// path grammar: a drive letter root, no network or device prefix, no "."
// or ".." step, and an image extension the desktop shows.
bool is_local_image_path(std::string_view path);

class WallpaperPlugin final : public shell::ShellPlugin {
 public:
  WallpaperPlugin(WallpaperDeps deps, std::shared_ptr<win::DesktopImage> image);

  std::string_view name() const override { return kWallpaperPluginName; }
  void handle(shell::Shell& shell, shell::PluginCall call) override;

  // Registers the state with the shell (a state registered already is kept).
  void setup(shell::Shell& shell);
  const std::shared_ptr<Wallpaper>& state() const { return state_; }

  // Runs one command on the calling thread; none when the name is not ours.
  std::optional<shell::CommandAnswer> dispatch_wallpaper_command(shell::Shell& shell, const std::string& command,
                                                                 const nlohmann::json& args);

 private:
  std::shared_ptr<Wallpaper> state_;
  std::shared_ptr<win::DesktopImage> image_;
};

}  // namespace calyvane::wallpaper
