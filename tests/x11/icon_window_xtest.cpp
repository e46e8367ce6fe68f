// The desktop's icon window (another program's desktop-type window spanning
// the screen) on a real X server in a session with a window manager: the
// wallpaper's windows stay directly beneath it, it never counts as covering
// the wallpaper, and where it is opaque the wallpaper beneath it is hidden.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "platform/desktop_player_windows.hpp"
#include "platform/foreground_events.hpp"
#include "platform/gtk/x11_errors.hpp"
#include "platform/gtk/x11_icon_window.hpp"
#include "x11_session.hpp"

namespace calyvane {
namespace {

using namespace std::chrono_literals;
using x11test::stack_index;

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

void set_desktop_type(Display* dpy, Window w) {
  const Atom desktop = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
  XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&desktop), 1);
}

// Another program's window spanning the screen, on a connection of its own.
class OtherProgram {
 public:
  OtherProgram() : dpy_(XOpenDisplay(nullptr)) {}
  ~OtherProgram() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  Display* dpy() const { return dpy_; }

  // desktop_type: an icon window, else an ordinary one; depth 24 or 32;
  // over the whole screen unless `at` is given.
  Window map(const char* cls, bool desktop_type, int depth, std::optional<platform::X11Area> at = std::nullopt) {
    const int screen = DefaultScreen(dpy_);
    XVisualInfo info{};
    XMatchVisualInfo(dpy_, screen, depth, TrueColor, &info);
    XSetWindowAttributes attrs{};
    attrs.colormap = XCreateColormap(dpy_, RootWindow(dpy_, screen), info.visual, AllocNone);
    attrs.background_pixel = 0;
    attrs.border_pixel = 0;
    const platform::X11Area a = at.value_or(platform::X11Area{0, 0, DisplayWidth(dpy_, screen), DisplayHeight(dpy_, screen)});
    const auto w = static_cast<unsigned>(a.width), h = static_cast<unsigned>(a.height);
    const Window win = XCreateWindow(dpy_, RootWindow(dpy_, screen), a.x, a.y, w, h, 0, depth, InputOutput, info.visual,
                                     CWColormap | CWBackPixel | CWBorderPixel, &attrs);
    XClassHint hint{const_cast<char*>("other"), const_cast<char*>(cls)};
    XSetClassHint(dpy_, win, &hint);
    if (desktop_type) set_desktop_type(dpy_, win);
    x11test::user_placed(dpy_, win, a.x, a.y, w, h);
    XMapWindow(dpy_, win);
    XSync(dpy_, False);
    EXPECT_TRUE(eventually([&] { return x11test::viewable(dpy_, win); }));
    return win;
  }

  // Takes the screen's compositing manager selection, as a compositor does.
  void own_compositor_selection() {
    const Window w = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 1, 1, 0, 0, 0);
    const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(dpy_));
    XSetSelectionOwner(dpy_, XInternAtom(dpy_, name.c_str(), False), w, CurrentTime);
    XSync(dpy_, False);
  }

 private:
  Display* dpy_;
};

class IconWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    dpy_ = XOpenDisplay(nullptr);
    if (!dpy_) GTEST_SKIP() << "no X display";
    // Another program's window may go while it is looked at, as on a desktop.
    platform::route_x11_errors(dpy_, nullptr);
  }
  void TearDown() override {
    if (!dpy_) return;
    platform::unroute_x11_errors(dpy_);
    XCloseDisplay(dpy_);
  }
  // The player's desktop window, shown as when a player is embedded into it.
  win::Hwnd shown_player_window(platform::PlayerWindows& windows) {
    const auto target = windows.default_target();
    EXPECT_TRUE(target && *target);
    const win::Hwnd w = **target;
    EXPECT_TRUE(windows.embed(w, w));
    EXPECT_TRUE(eventually([&] { return x11test::managed(dpy_, static_cast<Window>(w)); }));
    return w;
  }
  // A wallpaper host's window: this application's desktop window at
  // 0,0 200x150.
  Window host_window() {
    const Window own = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 200, 150, 0, 0, 0);
    XClassHint hint{const_cast<char*>("calyvane"), const_cast<char*>("Calyvane")};
    XSetClassHint(dpy_, own, &hint);
    set_desktop_type(dpy_, own);
    XMapWindow(dpy_, own);
    XSync(dpy_, False);
    EXPECT_TRUE(eventually([&] { return x11test::viewable(dpy_, own); }));
    return own;
  }
  Display* dpy_ = nullptr;
};

TEST_F(IconWindow, ThePlayersWindowGoesBackBeneathAnIconWindowThatLowersItself) {
  auto windows = platform::make_desktop_player_windows({});
  const auto player = static_cast<Window>(shown_player_window(*windows));
  OtherProgram icons;
  const Window icon = icons.map("IconProgram", true, 24);
  ASSERT_TRUE(eventually([&] { return stack_index(dpy_, player) < stack_index(dpy_, icon); }))
      << "not beneath the icon window that mapped after it";
  // Lowered below the player, as some icon programs do once mapped.
  XLowerWindow(icons.dpy(), icon);
  XSync(icons.dpy(), False);
  ASSERT_TRUE(eventually([&] { return stack_index(dpy_, icon) < stack_index(dpy_, player); }));
  EXPECT_TRUE(eventually([&] { return stack_index(dpy_, player) < stack_index(dpy_, icon); }))
      << "the player's window stayed above the icon window";
  // Directly beneath it: nothing between the two.
  EXPECT_EQ(stack_index(dpy_, player) + 1, stack_index(dpy_, icon));
}

// Whether the video in the player's window is hidden, for icon windows of
// each kind; an ordinary window is never an icon window.
TEST_F(IconWindow, OnlyAnOpaqueIconWindowHidesTheVideo) {
  struct Case {
    const char* name;
    bool desktop_type;
    int depth;
    bool compositor;
    bool hidden;
  };
  const Case cases[] = {
      {"opaque icon window", true, 24, false, true},
      {"alpha channel without a compositor", true, 32, false, true},
      {"alpha channel under a compositor", true, 32, true, false},
      {"opaque icon window under a compositor", true, 24, true, true},
      {"an ordinary window", false, 24, false, false},
  };
  auto windows = platform::make_desktop_player_windows({});
  shown_player_window(*windows);
  EXPECT_FALSE(platform::x11_player_hidden_by_icons()) << "no icon window";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      OtherProgram other;
      if (c.compositor) other.own_compositor_selection();
      other.map("IconProgram", c.desktop_type, c.depth);
      EXPECT_EQ(platform::x11_player_hidden_by_icons(), c.hidden);
    }
    // The program goes with its connection, and its window with it.
    ASSERT_TRUE(eventually([] { return !platform::x11_player_hidden_by_icons(); }));
  }
}

// The wallpaper host's cover check: the icon window never covers it, an
// opaque one hides it, another window over both still covers it.
TEST_F(IconWindow, TheIconWindowNeverCoversTheWallpaperAndAnOpaqueOneHidesIt) {
  const Window own = host_window();
  XLowerWindow(dpy_, own);
  XSync(dpy_, False);
  const platform::X11Area area{0, 0, 200, 150};
  using platform::X11Cover;
  EXPECT_EQ(platform::check_x11_cover(dpy_, own, area).cover, X11Cover::Clear);
  {
    OtherProgram see_through;
    see_through.own_compositor_selection();
    see_through.map("IconProgram", true, 32);
    const auto check = platform::check_x11_cover(dpy_, own, area);
    EXPECT_EQ(check.cover, X11Cover::Clear) << "a see-through icon window covers the wallpaper";
    ASSERT_EQ(check.icons.size(), 1u);
    EXPECT_TRUE(check.icons[0].see_through);
    EXPECT_EQ(check.hiding.program, "");
  }
  ASSERT_TRUE(eventually([&] { return platform::check_x11_cover(dpy_, own, area).icons.empty(); }));
  OtherProgram opaque;
  opaque.map("IconProgram", true, 24);
  auto check = platform::check_x11_cover(dpy_, own, area);
  EXPECT_EQ(check.cover, X11Cover::HiddenByIcons);
  EXPECT_EQ(check.hiding.program, "IconProgram");
  OtherProgram app;
  app.map("SomeEditor", false, 24);
  EXPECT_EQ(platform::check_x11_cover(dpy_, own, area).cover, X11Cover::Covered);
  XDestroyWindow(dpy_, own);
  XSync(dpy_, False);
}

// A host spanning two monitors with an opaque icon window over one of them
// (a desktop that draws its icons on the primary monitor only): the program
// is named, the host stays beneath the window and draws on, as the other
// monitor still shows it; with a second one over the other monitor all of
// it is hidden.
TEST_F(IconWindow, OpaqueIconWindowsHideTheWallpaperOnlyWhereTheyLie) {
  const Window own = host_window();
  const platform::X11Area area{0, 0, 200, 150};
  using platform::X11Cover;
  OtherProgram left;
  const Window left_icons = left.map("IconProgram", true, 24, platform::X11Area{0, 0, 100, 150});
  // The host mapped or raised above it, as on a desktop whose icon program
  // started first.
  XRaiseWindow(dpy_, own);
  XSync(dpy_, False);
  ASSERT_TRUE(eventually([&] { return stack_index(dpy_, left_icons) < stack_index(dpy_, own); }));
  auto check = platform::check_x11_cover(dpy_, own, area);
  EXPECT_EQ(check.cover, X11Cover::Clear);
  EXPECT_EQ(check.hiding.program, "IconProgram");
  EXPECT_FALSE(check.hiding.whole);
  platform::keep_beneath_icons(dpy_, own, check.icons);
  EXPECT_TRUE(eventually([&] { return stack_index(dpy_, own) < stack_index(dpy_, left_icons); }))
      << "the host stayed above the icon window over part of it";

  OtherProgram right;
  right.map("IconProgram", true, 24, platform::X11Area{100, 0, 100, 150});
  check = platform::check_x11_cover(dpy_, own, area);
  EXPECT_EQ(check.cover, X11Cover::HiddenByIcons);
  EXPECT_EQ(check.hiding.program, "IconProgram");
  XDestroyWindow(dpy_, own);
  XSync(dpy_, False);
}

// Whether parts together cover an area: column by column, with gaps,
// overlaps and parts reaching beyond it.
TEST(IconWindowAreas, PartsCoverTheAreaOnlyWithoutAGap) {
  using platform::X11Area;
  struct Case {
    const char* name;
    std::vector<X11Area> parts;
    bool covered;
  };
  const X11Area area{10, 20, 200, 100};
  const Case cases[] = {
      {"nothing", {}, false},
      {"the area itself", {{10, 20, 200, 100}}, true},
      {"one larger part", {{0, 0, 400, 300}}, true},
      {"two halves side by side", {{10, 20, 100, 100}, {110, 20, 100, 100}}, true},
      {"two halves a pixel apart", {{10, 20, 100, 100}, {111, 20, 99, 100}}, false},
      {"one half", {{10, 20, 100, 100}}, false},
      {"overlapping parts reaching beyond it", {{0, 0, 150, 200}, {100, 10, 300, 50}, {120, 50, 100, 80}}, true},
      {"all but a corner", {{10, 20, 200, 50}, {10, 70, 150, 50}}, false},
      {"the top half across and two quarters below", {{10, 20, 200, 50}, {10, 70, 100, 50}, {110, 70, 100, 50}}, true},
      {"a part of no size", {{10, 20, 0, 100}, {10, 20, 200, 0}}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::areas_cover(c.parts, area), c.covered) << c.name;
}

}  // namespace
}  // namespace calyvane
