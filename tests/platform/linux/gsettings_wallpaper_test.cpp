// The desktop background through the real GSettings, on its memory backend
// with the installed desktop schemas (the ctest entry gsettings_wallpaper
// sets GSETTINGS_BACKEND=memory; without it these tests never touch the
// session's own settings and skip).
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "platform/desktop_wallpaper.hpp"
#include "support/temp_dir.hpp"
#include "wallpaper/freeze_frame.hpp"
#include "wallpaper/monitor_wallpapers.hpp"

namespace calyvane::platform {
namespace {

namespace fs = std::filesystem;

class GsettingsWallpaper : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* backend = std::getenv("GSETTINGS_BACKEND");
    if (!backend || std::string_view(backend) != "memory") GTEST_SKIP() << "needs GSETTINGS_BACKEND=memory";
    desk = gsettings_desktop_wallpaper([] { return win::Rect{0, 0, 3840, 1080}; });
    if (!desk->open()) GTEST_SKIP() << "org.gnome.desktop.background is not installed";
    desk->close();
  }
  std::shared_ptr<win::DesktopWallpaper> desk;
};

TEST_F(GsettingsWallpaper, OneMonitorOverTheDesktopWithThePictureAndColour) {
  testing::TempDir dir;
  const auto picture = (dir / "lake.jpg").string();
  ASSERT_TRUE(desk->set_wallpaper(std::nullopt, picture));
  ASSERT_TRUE(desk->set_position(win::kDwposFill));
  ASSERT_TRUE(desk->set_background_color(0x9FAB12));

  EXPECT_EQ(desk->monitor_device_path_count().value(), 1u);
  const auto device = desk->monitor_device_path_at(0).value();
  EXPECT_EQ(desk->monitor_rect(device).value(), (win::Rect{0, 0, 3840, 1080}));
  EXPECT_EQ(desk->wallpaper(device).value(), picture);
  EXPECT_EQ(desk->background_color().value(), 0x9FAB12u);
  EXPECT_EQ(desk->position().value(), win::kDwposFill);
  EXPECT_FALSE(desk->set_wallpaper(std::string("elsewhere"), picture));

  // No picture: the desktop shows its colour and has no position to keep.
  ASSERT_TRUE(desk->set_wallpaper(device, ""));
  EXPECT_EQ(desk->wallpaper(device).value(), "");
  EXPECT_FALSE(desk->position());
}

TEST_F(GsettingsWallpaper, FreezeFrameSpansAndTheLiftPutsTheUserPictureBack) {
  testing::TempDir dir;
  fs::create_directories(dir / "freeze");
  const auto picture = (dir / "lake.jpg").string();
  ASSERT_TRUE(desk->set_wallpaper(std::nullopt, picture));
  ASSERT_TRUE(desk->set_position(win::kDwposCenter));

  auto store = SettingsStore::load(dir / "calyvane-settings.json");
  auto opener = [store]() -> Result<std::shared_ptr<SettingsStore>> { return store; };
  wallpaper::MonitorWallpapers wallpapers(desk, nullptr, opener);
  ASSERT_TRUE(wallpapers.save());

  const auto frame = dir / "freeze" / "frame0_0_3840_1080.png";
  testing::write_text(frame, "\x89PNG");
  ASSERT_TRUE(wallpaper::place_freeze_frames(wallpapers, {frame}));
  const auto device = std::string(kGsettingsBackgroundDevice);
  EXPECT_EQ(desk->wallpaper(device).value(), frame.string());
  EXPECT_EQ(desk->position().value(), win::kDwposSpan);

  wallpaper::FreezeFrames frames{&wallpapers, opener, dir / "freeze"};
  wallpaper::lift_freeze_frame(frames);
  EXPECT_EQ(desk->wallpaper(device).value(), picture);
  EXPECT_EQ(desk->position().value(), win::kDwposCenter);
  EXPECT_FALSE(fs::exists(frame));
}

// The desktop keeps a light and a dark picture: a frame sets both, and every
// way back (the lift, the exit, the start after a crash) puts each back as
// it was, with the position.
TEST_F(GsettingsWallpaper, LightAndDarkPicturesComeBackOnEveryPath) {
  const std::string own =
      "{'picture-uri': 'file:///pictures/own-light.png', 'picture-uri-dark': 'file:///pictures/own-dark.png', "
      "'picture-options': 'zoom', 'primary-color': '#3465A4'}";
  for (const std::string path : {"lift", "exit", "crash"}) {
    SCOPED_TRACE(path);
    testing::TempDir dir;
    fs::create_directories(dir / "freeze");
    ASSERT_TRUE(desk->restore_picture_settings(own));
    ASSERT_EQ(desk->picture_settings().value(), own);

    auto store = SettingsStore::load(dir / "calyvane-settings.json");
    auto opener = [store]() -> Result<std::shared_ptr<SettingsStore>> { return store; };
    wallpaper::MonitorWallpapers wallpapers(desk, nullptr, opener);
    ASSERT_TRUE(wallpapers.save());
    const auto frame = dir / "freeze" / "frame0_0_3840_1080.png";
    testing::write_text(frame, "\x89PNG");
    ASSERT_TRUE(wallpaper::place_freeze_frames(wallpapers, {frame}));
    ASSERT_NE(desk->picture_settings().value(), own);

    if (path == "lift") {
      EXPECT_TRUE(wallpapers.restore_for_lift());
    } else if (path == "exit") {
      EXPECT_TRUE(wallpapers.restore_all());
    } else {
      // A new process after a SIGKILL: only the stored list is there.
      wallpaper::MonitorWallpapers next(desk, nullptr, opener);
      EXPECT_TRUE(next.restore_from_settings());
    }
    EXPECT_EQ(desk->picture_settings().value(), own);
  }
  // A text that is not the settings' form changes nothing.
  EXPECT_FALSE(desk->restore_picture_settings("{'picture-uri': 3}"));
  EXPECT_EQ(desk->picture_settings().value(), own);
}

// A desktop that shows its solid colour: every way back leaves the user's
// colour as the desktop wrote it (upper-case, short or 16-bit forms), and a
// key at its default stays a default rather than becoming a value of ours.
TEST_F(GsettingsWallpaper, SolidColourKeepsItsOwnTextOnEveryPath) {
  GSettings* gs = g_settings_new("org.gnome.desktop.background");
  auto text = [gs](const char* key) {
    gchar* v = g_settings_get_string(gs, key);
    std::string out = v ? v : "";
    g_free(v);
    return out;
  };
  auto user_set = [gs](const char* key) {
    GVariant* v = g_settings_get_user_value(gs, key);
    if (v) g_variant_unref(v);
    return v != nullptr;
  };
  const std::optional<std::string> colours[] = {"#3465A4", "#000000000000", "#abc", std::nullopt};
  for (const auto& colour : colours) {
    for (const std::string path : {"lift", "exit", "crash"}) {
      SCOPED_TRACE(colour.value_or("(default)") + " " + path);
      if (colour) {
        g_settings_set_string(gs, "primary-color", colour->c_str());
      } else {
        g_settings_reset(gs, "primary-color");
      }
      g_settings_set_string(gs, "picture-options", "none");
      g_settings_sync();
      const std::string before = text("primary-color");

      testing::TempDir dir;
      fs::create_directories(dir / "freeze");
      auto store = SettingsStore::load(dir / "calyvane-settings.json");
      auto opener = [store]() -> Result<std::shared_ptr<SettingsStore>> { return store; };
      wallpaper::MonitorWallpapers wallpapers(desk, nullptr, opener);
      ASSERT_TRUE(wallpapers.save());
      const auto frame = dir / "freeze" / "frame0_0_3840_1080.png";
      testing::write_text(frame, "\x89PNG");
      ASSERT_TRUE(wallpaper::place_freeze_frames(wallpapers, {frame}));

      if (path == "lift") {
        EXPECT_TRUE(wallpapers.restore_for_lift());
      } else if (path == "exit") {
        EXPECT_TRUE(wallpapers.restore_all());
      } else {
        wallpaper::MonitorWallpapers next(desk, nullptr, opener);
        EXPECT_TRUE(next.restore_from_settings());
      }
      EXPECT_EQ(text("primary-color"), before);
      EXPECT_EQ(user_set("primary-color"), colour.has_value());
      EXPECT_EQ(text("picture-options"), "none");
    }
  }
  // Another colour set meanwhile gives way to the user's own text.
  g_settings_set_string(gs, "primary-color", "#3465A4");
  g_settings_set_string(gs, "picture-options", "none");
  g_settings_sync();
  {
    testing::TempDir dir;
    auto store = SettingsStore::load(dir / "calyvane-settings.json");
    auto opener = [store]() -> Result<std::shared_ptr<SettingsStore>> { return store; };
    wallpaper::MonitorWallpapers wallpapers(desk, nullptr, opener);
    ASSERT_TRUE(wallpapers.save());
    g_settings_set_string(gs, "primary-color", "#102030");
    g_settings_sync();
    EXPECT_TRUE(wallpapers.restore_all());
    EXPECT_EQ(text("primary-color"), "#3465A4");
  }
  g_object_unref(gs);
}

}  // namespace
}  // namespace calyvane::platform
