#pragma once
// A wallpaper host after its window exists: the page message protocol,
// the window timers' handlers (settings pushes, pause check, frame
// watchdog, taming, dumps) and the pointer gestures. Written once against
// HostPage and HostDesktop; everything runs on the host's one thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.hpp"
#include "desktop/fullscreen_hold.hpp"
#include "wallpaper/host/host_log.hpp"
#include "wallpaper/host/host_options.hpp"
#include "wallpaper/host/host_ports.hpp"
#include "wallpaper/plugin/raw_input.hpp"

namespace calyvane::wallpaper {

inline constexpr int kTimerTtl = 1;
inline constexpr int kTimerReverify = 2;
inline constexpr int kTimerDiagDump = 3;
inline constexpr int kTimerTame = 4;
inline constexpr int kTimerSettings = 5;
inline constexpr int kTimerFullscreen = 6;
inline constexpr int kTimerCursor = 7;
inline constexpr int kTimerHeartbeat = 8;

inline constexpr std::size_t kMaxB64Len = 2'000'000;
inline constexpr std::size_t kMaxPngB64Len = 64'000'000;
inline constexpr std::chrono::seconds kHeartbeatTimeout{30};
inline constexpr std::chrono::seconds kBootTimeout{120};
// The page may hand in one saved frame and one frozen frame per this span;
// more are dropped, so a runaway page cannot fill the disk.
inline constexpr std::chrono::milliseconds kFrameMinInterval{2000};
inline constexpr std::size_t kHookQueueLimit = 256;

// The class of the host window; on Linux the top-level window under the
// pointer on the bare desktop is the host's own.
inline constexpr std::string_view kHostWindowClass = "CalyvaneWallpaperHost";

// Where the page's pictures go.
struct HostFiles {
  std::filesystem::path seed_thumbs;             // local data root / seed_thumbs
  std::filesystem::path freeze;                  // local data root / freeze
  std::optional<std::filesystem::path> pictures; // saved frames; none when unknown
  std::string version_tag;                       // the version with "_" for "."
};

// The host area in screen coordinates.
struct HostArea {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// Failure kinds of the web view's processes.
enum class WebProcessFailure : std::int32_t {
  BrowserExited = 0,
  RenderExited = 1,
  RenderUnresponsive = 2,
  FrameRenderExited = 3,
  UtilityExited = 4,
  SandboxHelperExited = 5,
  GpuExited = 6,
  PpapiPluginExited = 7,
  PpapiBrokerExited = 8,
  UnknownProcessExited = 9,
};

struct HookEvent {
  Clock::TimePoint at;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t message = 0;  // kWmLButtonDown or kWmMouseWheel
  std::uint32_t mouse_data = 0;
  std::uint32_t event_time = 0;
  // The modifier keys as the event carried them; none: read them when the
  // event is processed (a global hook's events carry none).
  std::optional<bool> ctrl;
  std::optional<bool> shift;
};
inline constexpr std::uint32_t kWmMouseWheel = 0x020A;

// Decodes standard Base64 with canonical "=" padding; none when invalid.
std::optional<std::string> decode_base64(std::string_view text);
// ASCII letters, digits and "-" kept, every other character as one "_".
std::string sanitize_seed(std::string_view seed);
// "x,y,w,h" with every character but digits and "-" as "_".
std::string frozen_frame_key(const HostArea& area);
// (nx, ny) in [-1, 1] over the area; (0, 0) for an empty area.
std::pair<float, float> normalize_cursor(const HostArea& area, win::Point p);

class HostSession {
 public:
  struct Deps {
    HostLog& log;
    Clock& clock;                     // monotonic
    const log::Clock& wall_clock;     // local time of saved frames
    HostDesktop& desktop;
    HostFiles files;
    bool diag = false;                // CALYVANE_HOST_DIAG
  };

  HostSession(Deps deps, HostOptions options, HostArea area);

  // Arms the page watches once the web view exists (start-up step 14).
  void arm_page_watches(HostPage& page, bool interactive);
  // The window timers of start-up step 16.
  void start_timers();
  // A window timer fired (every id but the parent check).
  void on_timer(int id);

  // From the web view.
  void on_page_message(std::string_view text);
  void on_process_failed(std::optional<std::int32_t> kind, bool have_view);
  // From the pointer hook (appends; the cursor tick processes).
  void on_pointer_event(const HookEvent& event);

  // Flags kept by the window procedure.
  void set_monitor_off(bool off) { monitor_off_ = off; }
  void set_session_locked(bool locked) { session_locked_ = locked; }

  // Inspection for the window procedure and tests.
  std::uint64_t page_beats() const { return page_beat_count_.load(); }
  bool paused() const { return host_paused_; }
  bool parallax_on() const { return parallax_on_; }
  bool hook_installed() const { return hook_on_; }
  std::size_t queued_events() const { return queue_.size(); }

  // The timer handlers themselves.
  void settings_tick();
  void update_pause_state();
  void check_heartbeat();
  void poll_cursor_and_gestures();
  void set_gesture_hook(bool on);

  // The picture writers (the text after the message's prefix).
  void save_seed_thumb(std::string_view payload);
  void save_frame(std::string_view payload);
  void save_frozen_frame(std::string_view payload);
  std::optional<std::string> decode_png_data_url(std::string_view payload, std::string_view tag);

 private:
  void log(std::string_view line) { deps_.log.write(line); }
  void post(std::string_view text);
  bool frame_allowed(std::optional<Clock::TimePoint>& last, std::string_view tag);

  Deps deps_;
  HostOptions options_;
  HostArea area_;
  HostPage* page_ = nullptr;

  // page protocol
  std::atomic<std::uint64_t> page_beat_count_{0};
  std::atomic<bool> booting_watchdog_{false};
  // `page_beat_count_` when the last boot was announced.
  std::atomic<std::uint64_t> beats_before_boot_{0};
  std::atomic<bool> booting_pause_{false};
  std::atomic<bool> booting_settings_{false};
  std::uint32_t renderer_strikes_ = 0;
  std::optional<Clock::TimePoint> last_saved_frame_;
  std::optional<Clock::TimePoint> last_frozen_frame_;

  // flags
  bool monitor_off_ = false;
  bool session_locked_ = false;
  bool parallax_on_ = false;
  bool cover_pauses_ = true;
  bool user_paused_ = false;
  bool host_paused_ = false;

  // settings watch
  bool settings_armed_ = false;
  bool had_file_ = false;
  std::optional<std::filesystem::file_time_type> last_modified_;
  std::uint32_t forced_pushes_ = 15;

  // pause check
  bool fullscreen_armed_ = false;
  std::uint32_t browser_pid_ = 0;
  FullscreenHold hold_{3};
  bool last_paused_ = false;
  bool last_hidden_ = false;
  bool last_raw_ = false;

  // frame watchdog
  bool heartbeat_armed_ = false;
  std::optional<Clock::TimePoint> last_beat_;
  std::optional<Clock::TimePoint> reload_at_;
  std::uint64_t seen_count_ = 0;
  bool booting_ = false;

  // timers 3 and 4
  std::uint32_t dump_ticks_ = 0;
  std::uint32_t tame_ticks_ = 0;

  // pointer
  bool cursor_armed_ = false;
  std::optional<win::Point> last_cursor_;
  bool hook_on_ = false;
  std::deque<HookEvent> queue_;
  struct LastClick {
    bool valid = false;
    std::uint32_t event_time = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
  } last_click_;
};

}  // namespace calyvane::wallpaper
