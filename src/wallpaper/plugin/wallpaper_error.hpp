#pragma once
// The error of every operation of the desktop-wallpaper plug-in. Its text is
// what a failed plug-in command answers.
#include <cstdint>
#include <string>

namespace calyvane::wallpaper {

struct WallpaperError {
  enum class Kind {
    Io,
    Shell,
    Windows,
    WindowNotFound,
    MonitorNotFound,
    WallpaperImage,
    HelperThread,
    HelperWindow,
    Unsupported,
    MainThread,
    ProgmanWindowNotFound,
    WorkerWindowNotFound,
    SubclassFailed,
  };

  Kind kind = Kind::Io;
  std::string detail;  // the wrapped error's text, label, monitor name, message or feature
  std::string reason;  // Unsupported: why
  std::int32_t hresult = 0;  // Windows

  static WallpaperError io(std::string text) { return {Kind::Io, std::move(text), {}, 0}; }
  static WallpaperError shell(std::string text) { return {Kind::Shell, std::move(text), {}, 0}; }
  // A failed window-system call: its last error as an HRESULT with the system's message.
  static WallpaperError windows_last_error(std::uint32_t code);
  static WallpaperError window_not_found(std::string label) { return {Kind::WindowNotFound, std::move(label), {}, 0}; }
  static WallpaperError monitor_not_found(std::string name) { return {Kind::MonitorNotFound, std::move(name), {}, 0}; }
  static WallpaperError wallpaper_image(std::string message) {
    return {Kind::WallpaperImage, std::move(message), {}, 0};
  }
  static WallpaperError unsupported(std::string feature, std::string reason) {
    return {Kind::Unsupported, std::move(feature), std::move(reason), 0};
  }
  static WallpaperError of(Kind kind) { return {kind, {}, {}, 0}; }

  std::string text() const;
  bool operator==(const WallpaperError&) const = default;
};

// The message and code of a system error: "<message> (os error <code>)".
std::string os_error_text(std::uint32_t code);

}  // namespace calyvane::wallpaper
