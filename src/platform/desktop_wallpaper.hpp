#pragma once
// Each monitor's own desktop wallpaper, shaped like the shell's
// IDesktopWallpaper: a monitor list addressed by device path, the image per
// monitor, one background colour and one picture position for the whole
// desktop. Texts are UTF-8 (the Windows adapter converts and reports text
// that is not valid UTF-16 as a failure). Adapters: the shell's COM object
// (Windows), GSettings' org.gnome.desktop.background (Linux desktops that keep
// their background there; one picture for all monitors), and SimDesktop.
//
// A caller opens the object for its own thread with open(), makes its calls,
// and closes it again before it returns; no object crosses threads.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "platform/win_types.hpp"

namespace calyvane::win {

// A failed desktop call: its HRESULT and the system's message for it.
struct WinError {
  std::int32_t hresult = 0;
  std::string message;

  // "0x" and eight upper-case hexadecimal digits.
  std::string code_text() const { return fmt::format("0x{:08X}", static_cast<std::uint32_t>(hresult)); }
  // The message, a blank and the code in parentheses; the code alone when
  // there is no message.
  std::string text() const { return message.empty() ? code_text() : fmt::format("{} ({})", message, code_text()); }
};

template <typename T>
using WinResult = std::expected<T, WinError>;

inline constexpr std::int32_t kSOk = 0;
inline constexpr std::int32_t kSFalse = 1;
inline constexpr std::int32_t kENotImpl = static_cast<std::int32_t>(0x80004001u);
inline constexpr std::int32_t kEFail = static_cast<std::int32_t>(0x80004005u);
inline constexpr std::int32_t kEInvalidArg = static_cast<std::int32_t>(0x80070057u);
inline constexpr std::int32_t kRpcEChangedMode = static_cast<std::int32_t>(0x80010106u);

// DESKTOP_WALLPAPER_POSITION.
inline constexpr std::int32_t kDwposCenter = 0;
inline constexpr std::int32_t kDwposTile = 1;
inline constexpr std::int32_t kDwposStretch = 2;
inline constexpr std::int32_t kDwposFit = 3;
inline constexpr std::int32_t kDwposFill = 4;
inline constexpr std::int32_t kDwposSpan = 5;

class DesktopWallpaper {
 public:
  virtual ~DesktopWallpaper() = default;

  // CoInitializeEx as a single-threaded apartment: the HRESULT (S_FALSE when
  // the thread already was). co_uninitialize balances a non-negative answer.
  virtual std::int32_t co_initialize() = 0;
  virtual void co_uninitialize() = 0;
  // CoCreateInstance of the desktop wallpaper object for this thread, and
  // its Release.
  virtual WinResult<void> open() = 0;
  virtual void close() = 0;

  virtual WinResult<std::uint32_t> monitor_device_path_count() = 0;
  // An empty text is a detached or inactive slot.
  virtual WinResult<std::string> monitor_device_path_at(std::uint32_t index) = 0;
  // Desktop coordinates, the primary monitor's top-left corner at 0, 0.
  virtual WinResult<Rect> monitor_rect(const std::string& device_path) = 0;
  // The image on that monitor; empty when it shows none.
  virtual WinResult<std::string> wallpaper(const std::string& device_path) = 0;
  // `device_path` none: every monitor. An empty image takes the image off.
  virtual WinResult<void> set_wallpaper(const std::optional<std::string>& device_path, const std::string& image) = 0;
  // COLORREF 0x00BBGGRR.
  virtual WinResult<std::uint32_t> background_color() = 0;
  virtual WinResult<void> set_background_color(std::uint32_t colorref) = 0;
  // One of kDwpos*.
  virtual WinResult<std::int32_t> position() = 0;
  virtual WinResult<void> set_position(std::int32_t position) = 0;

  // What else the desktop keeps of the user's pictures beyond the calls
  // above (a dark style's own picture, the picture kept while none shows),
  // as a text that restore_picture_settings puts back exactly as it was.
  // Empty where the desktop keeps nothing more.
  virtual WinResult<std::string> picture_settings() { return std::string(); }
  virtual WinResult<void> restore_picture_settings(const std::string&) { return {}; }
};

}  // namespace calyvane::win

namespace calyvane::platform {

// The desktop background of this Linux session: GSettings'
// org.gnome.desktop.background (GNOME-family desktops), which holds one
// picture for all monitors, so it answers one monitor covering `bounds()`.
// Where that schema is not installed, opening fails with E_NOTIMPL and a
// message that begins "unsupported".
std::shared_ptr<win::DesktopWallpaper> gsettings_desktop_wallpaper(std::function<win::Rect()> bounds);

// The device path the GSettings adapter answers for its one monitor.
inline constexpr std::string_view kGsettingsBackgroundDevice = "org.gnome.desktop.background";

}  // namespace calyvane::platform
