#pragma once
// The wallpaper host's window on a Linux desktop: one window that the X
// server and the window manager treat as the desktop, placed over a
// rectangle of the virtual screen, holding a web view with the wallpaper
// page; the page's string channel, the window timers on the main loop, the
// pointer over the bare desktop, and what covers the host's area.
//
// Implemented by the desktop adapter (src/platform/gtk), which only the
// `calyvane` executable links. Main thread only.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace calyvane::platform {

struct SurfacePointerEvent {
  std::int32_t x = 0;  // screen coordinates
  std::int32_t y = 0;
  bool wheel = false;          // else a left-button press
  std::int32_t wheel_delta = 0;  // 120 per notch, positive away from the user
  std::uint32_t time_ms = 0;   // the event's time stamp
  bool ctrl = false;           // the modifier keys at the event
  bool shift = false;
};

// HiddenByIcons: nothing covers the area but the desktop's own icon windows,
// which are opaque over all of it, so the wallpaper cannot be seen.
enum class SurfaceCover { Clear, FullscreenWindow, Covered, HiddenByIcons };

struct SurfaceCoverCheck {
  SurfaceCover cover = SurfaceCover::Clear;
  // The program whose opaque icon window hides any part of the area (all of
  // it or not, whatever else covers it); empty when none does.
  std::string icon_program;
};

struct SurfacePage {
  std::string url;
  // Files of the page's own scheme come only from this folder.
  std::optional<std::filesystem::path> folder;
  // Shown instead of loading the URL.
  std::optional<std::string> html;
};

struct SurfaceEvents {
  std::function<void(const std::string&)> message;  // a string the page posted
  std::function<void()> web_process_died;
  std::function<void(int)> timer;
  std::function<void(const SurfacePointerEvent&)> pointer;
};

// A helper page's messages, and its end when it ends by itself (its web
// process died, or it gave no answer within its bound), with the reason.
struct HelperEvents {
  std::function<void(const std::string&)> message;
  std::function<void(const std::string&)> ended;
};

class HostSurface {
 public:
  virtual ~HostSurface() = default;

  // The top-left corner of the virtual screen (the union of the monitors).
  virtual std::pair<std::int32_t, std::int32_t> virtual_origin() = 0;
  // Creates and shows the desktop window at the rectangle (relative to the
  // virtual screen's corner); the error text on failure.
  virtual std::optional<std::string> open_window(std::int32_t x, std::int32_t y, std::int32_t width,
                                                 std::int32_t height) = 0;
  // Creates the web view and loads the page; the error text on failure.
  virtual std::optional<std::string> open_page(const SurfacePage& page, SurfaceEvents events) = 0;
  // The X window id of the host window (0 before it exists).
  virtual std::uint64_t window_id() = 0;

  virtual bool post_text(const std::string& text) = 0;

  // A second page, never shown, in a web process of its own: the file
  // `file` beside the page (from the page's folder, or its server). One at
  // a time; it is closed after `bound_ms` if nothing closed it before. The
  // error text when it cannot be opened.
  virtual std::optional<std::string> open_helper(const std::string& file, HelperEvents events,
                                                 std::uint32_t bound_ms) = 0;
  // Calls the helper page's window.<function>(text); false when none is open.
  virtual bool call_helper(const std::string& function, const std::string& text) = 0;
  // Closes the helper page (its process ends); nothing when none is open.
  virtual void close_helper() = 0;
  virtual std::optional<std::string> reload() = 0;
  virtual void set_visible(bool visible) = 0;

  // Timers run whether or not a page is open: the handler set here gets
  // their ticks (open_page's events.timer, when given, replaces it).
  virtual void set_timer_handler(std::function<void(int)> handler) = 0;
  virtual void start_timer(int id, std::uint32_t period_ms) = 0;
  virtual void stop_timer(int id) = 0;
  // Runs the main loop until quit().
  virtual void run() = 0;
  virtual void quit() = 0;

  virtual std::optional<std::pair<std::int32_t, std::int32_t>> cursor_pos() = 0;
  virtual bool ctrl_down() = 0;
  virtual bool shift_down() = 0;
  virtual std::uint32_t double_click_time_ms() = 0;
  // On: clicks and wheel turns on the bare desktop reach the host; off: the
  // pointer passes through the window.
  virtual void set_pointer_input(bool on) = 0;
  // What covers the area (screen coordinates), keeping the window directly
  // beneath the desktop's icon window; the foreground window's id and name.
  virtual SurfaceCoverCheck covered(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) = 0;
  virtual std::pair<std::uint64_t, std::string> foreground() = 0;
};

// Opens the display; none when there is no display to open.
std::unique_ptr<HostSurface> make_host_surface();

}  // namespace calyvane::platform
