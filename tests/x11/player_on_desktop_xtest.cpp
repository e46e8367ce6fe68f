// The real player's picture in our desktop-level window on a real X server
// (run under Xvfb): the window is of the desktop kind and below an ordinary
// window, and the screen shows the clip's pattern where nothing covers it;
// with the product's own output settings on a display without hardware
// OpenGL the picture still moves; and a player killed from outside takes
// its window and socket file with it.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <set>
#include <thread>

#include "commands/mpv.hpp"
#include "platform/desktop_player_windows.hpp"
#include "platform/ipc_endpoint.hpp"
#include "platform/process.hpp"
#include "platform/program_lookup.hpp"
#include "services/mpv/mpv_args.hpp"
#include "services/mpv/mpv_state.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "x11_session.hpp"

namespace calyvane {
namespace {

using namespace std::chrono_literals;

struct Pixel {
  int r, g, b;
  bool operator<(const Pixel& o) const { return std::tie(r, g, b) < std::tie(o.r, o.g, o.b); }
  bool operator==(const Pixel&) const = default;
};

std::vector<Pixel> sample_row(Display* dpy, int x0, int x1, int y) {
  XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), x0, y, static_cast<unsigned>(x1 - x0), 1, AllPlanes, ZPixmap);
  std::vector<Pixel> out;
  if (!img) return out;
  for (int x = 0; x < x1 - x0; x += 4) {
    unsigned long p = XGetPixel(img, x, 0);
    out.push_back({static_cast<int>((p >> 16) & 0xff), static_cast<int>((p >> 8) & 0xff), static_cast<int>(p & 0xff)});
  }
  XDestroyImage(img);
  return out;
}

// A real X display, a private runtime folder and a two-second clip.
class PlayerOnDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!platform::find_program_on_search_path("mpv") || !platform::find_program_on_search_path("ffmpeg")) {
      GTEST_SKIP() << "mpv or ffmpeg unavailable";
    }
    dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr) << "needs a display server (run under Xvfb)";
    width = DisplayWidth(dpy, DefaultScreen(dpy));
    height = DisplayHeight(dpy, DefaultScreen(dpy));
    platform::ProcessSpec make{
        .program = "ffmpeg",
        .args = {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-f",
                 "lavfi", "-i", "sine=frequency=440", "-t", "2", "-c:v", "mpeg4", "-q:v", "2", "-c:a", "aac",
                 "-shortest", (dir / "clip.mp4").string()}};
    auto made = platform::run_process(make, {.time_limit = 60s});
    ASSERT_TRUE(made && made->status.success());
  }
  void TearDown() override {
    if (dpy) XCloseDisplay(dpy);
  }
  Result<nlohmann::json> launch(mpv::MpvState& state) {
    return commands::mpv_launch(state, commands::VideoLaunchEnv{{dir.path()}, nullptr}, (dir / "clip.mp4").string(),
                                std::nullopt, std::nullopt);
  }
  int map_state(win::Hwnd window) {
    XWindowAttributes attrs{};
    XGetWindowAttributes(dpy, static_cast<Window>(window), &attrs);
    return attrs.map_state;
  }

  testing::TempDir dir;
  testing::ScopedEnv xdg{"XDG_RUNTIME_DIR", dir.path().string()};
  testing::ScopedEnv mpv_path{"CALYVANE_MPV_PATH", std::nullopt};
  Display* dpy = nullptr;
  int width = 0;
  int height = 0;
};

TEST_F(PlayerOnDesktop, ClipShowsInTheDesktopWindowBeneathAnOrdinaryWindow) {
  auto windows = platform::make_desktop_player_windows({});
  mpv::MpvState state(windows, mpv::MpvProfile{.vo = "x11", .ao = "null"});
  ASSERT_TRUE(launch(state));
  ASSERT_TRUE(commands::mpv_pause(state));
  auto target = *windows->default_target();
  ASSERT_TRUE(target);

  // The desktop window: of the desktop kind, over the whole screen.
  Atom type = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False);
  Atom desktop = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
  Atom actual = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  ASSERT_EQ(XGetWindowProperty(dpy, static_cast<Window>(*target), type, 0, 1, False, XA_ATOM, &actual, &format, &n,
                               &after, &data),
            Success);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(*reinterpret_cast<Atom*>(data), desktop);
  XFree(data);
  XWindowAttributes attrs{};
  XGetWindowAttributes(dpy, static_cast<Window>(*target), &attrs);
  EXPECT_EQ(attrs.width, width);
  EXPECT_EQ(attrs.map_state, IsViewable);

  // An ordinary white window over the left half of the screen.
  Window app = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, static_cast<unsigned>(width / 2),
                                   static_cast<unsigned>(height), 0, 0, WhitePixel(dpy, DefaultScreen(dpy)));
  x11test::user_placed(dpy, app, 0, 0, static_cast<unsigned>(width / 2), static_cast<unsigned>(height));
  XMapRaised(dpy, app);
  XSync(dpy, False);
  for (auto end = std::chrono::steady_clock::now() + 10s;
       !x11test::managed(dpy, app) && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(20ms);

  // Wait until the video's picture is on screen (the first frame takes a moment).
  std::set<Pixel> right_colours;
  std::vector<Pixel> left;
  for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
    XClearWindow(dpy, app);
    XSync(dpy, False);
    auto right = sample_row(dpy, width / 2 + 8, width - 8, height / 2);
    left = sample_row(dpy, 8, width / 2 - 8, height / 2);
    right_colours = std::set<Pixel>(right.begin(), right.end());
    if (right_colours.size() >= 4) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_GE(right_colours.size(), 4u) << "the clip's colour bars show where nothing covers the desktop";
  for (auto& p : left) {
    EXPECT_EQ(p.r + p.g + p.b, 3 * 255) << "the ordinary window stays above the video";
    if (p.r + p.g + p.b != 3 * 255) break;
  }

  // The stacking order: the desktop window is below the ordinary one (each
  // in its window manager's frame).
  const int desktop_at = x11test::stack_index(dpy, static_cast<Window>(*target));
  const int app_at = x11test::stack_index(dpy, app);
  EXPECT_GE(desktop_at, 0);
  EXPECT_LT(desktop_at, app_at);

  mpv::stop_and_remove_player(state);
  XGetWindowAttributes(dpy, static_cast<Window>(*target), &attrs);
  EXPECT_EQ(attrs.map_state, IsUnmapped) << "no bare black window stays behind";
  XDestroyWindow(dpy, app);
}

TEST_F(PlayerOnDesktop, WithoutHardwareOpenGlThePictureStillMoves) {
  // The product's output settings (GPU output), on a server that has only a
  // software renderer.
  auto profile = mpv::native_mpv_profile();
  profile.ao = "null";
  auto windows = platform::make_desktop_player_windows({});
  mpv::MpvState state(windows, profile);
  auto launched = launch(state);
  ASSERT_TRUE(launched) << launched.error().text();

  auto frame = [&] { return sample_row(dpy, 8, width - 8, height / 2); };
  std::vector<Pixel> first;
  for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
    first = frame();
    if (std::set<Pixel>(first.begin(), first.end()).size() >= 4) break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_GE(std::set<Pixel>(first.begin(), first.end()).size(), 4u) << "the clip's picture shows";
  std::vector<Pixel> later;
  for (auto end = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(200ms);
    later = frame();
    if (later != first) break;
  }
  EXPECT_NE(later, first) << "two screenshots a moment apart differ: the video plays";
  mpv::stop_and_remove_player(state);
}

TEST_F(PlayerOnDesktop, APlayerKilledFromOutsideTakesItsWindowAndSocketFileWithIt) {
  auto windows = platform::make_desktop_player_windows({});
  mpv::MpvState state(windows, mpv::MpvProfile{.vo = "x11", .ao = "null"});
  ASSERT_TRUE(launch(state));
  const auto target = **windows->default_target();
  std::uint32_t pid = 0;
  std::string socket;
  {
    std::lock_guard lock(state.mu);
    pid = state.process->pid;
    socket = state.process->pipe_name;
  }
  ASSERT_EQ(map_state(target), IsViewable);
  ASSERT_TRUE(platform::ipc_endpoint_exists(socket));

  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
  for (auto end = std::chrono::steady_clock::now() + 5s;
       std::chrono::steady_clock::now() < end && (map_state(target) != IsUnmapped || platform::ipc_endpoint_exists(socket));) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(map_state(target), IsUnmapped) << "no black window stays over the desktop";
  EXPECT_FALSE(platform::ipc_endpoint_exists(socket)) << "the dead player's socket file is removed";

  // The playback poll and the stop see the player gone (the poll once the
  // process that held it has been reaped, a moment after its output closed);
  // nothing shows again.
  bool running = true;
  for (auto end = std::chrono::steady_clock::now() + 10s; running && std::chrono::steady_clock::now() < end;) {
    running = commands::mpv_get_playback(state)["running"] == true;
    if (running) std::this_thread::sleep_for(50ms);
  }
  EXPECT_FALSE(running);
  EXPECT_TRUE(commands::mpv_stop(state));
  EXPECT_EQ(map_state(target), IsUnmapped);
}

}  // namespace
}  // namespace calyvane
