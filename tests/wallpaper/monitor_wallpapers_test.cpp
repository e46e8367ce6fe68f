// Each monitor's own wallpaper saved, restored at exit and after a crash, and
// the freeze frames put on the desktop and lifted again, on the simulated
// desktop with a real settings file.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/sim/sim_desktop.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "wallpaper/freeze_frame.hpp"
#include "wallpaper/monitor_wallpapers.hpp"

namespace calyvane::wallpaper {
namespace {

using testing::LogCapture;
using testing::TempDir;
namespace fs = std::filesystem;

// Checks saving, restoring and freezing of per-monitor wallpapers against a simulated two-monitor
// desktop and a settings file in a temporary folder. The fixture seeds one monitor with an image
// and the other with a plain colour, and each AppRun stands for one process: it loads the settings
// file anew, while the desktop and the folder outlive it. The episodes run in the order save,
// freeze, then lift or restore, and the desktop is afterwards compared with the seeded state.
// Failures are injected by call name and count into the simulated desktop, so a test can break one
// step and see what is kept.
constexpr std::uint32_t kFail = 0x80070005u;  // E_ACCESSDENIED

// A rectangle is given by its edges, so the second monitor is 4480 - 1920 = 2560 wide and begins
// where the first one ends.
std::shared_ptr<sim::SimDesktop> two_monitors() {
  sim::SimConfig config;
  config.monitors = {sim::MonitorSpec{win::Rect{0, 0, 1920, 1080}, 96, true, true},
                     sim::MonitorSpec{win::Rect{1920, 0, 4480, 1440}, 96, false, false}};
  return std::make_shared<sim::SimDesktop>(config);
}

// Matches a case-sensitive fragment, so a test can pin the telling part of a log message without
// its variable remainder.
bool contains(const std::vector<std::string>& lines, std::string_view text) {
  for (const auto& l : lines) {
    if (l.find(text) != std::string::npos) return true;
  }
  return false;
}

// One run of the application: its wallpapers over the settings file of the
// data folder (a new run reads the file anew, as a new process would).
struct AppRun {
  // The desktop fills two parameters of the wallpapers object. Both providers capture the same
  // store pointer, so the wallpapers and the frames see each other's writes without going through
  // the file.
  AppRun(std::shared_ptr<sim::SimDesktop> desk, const TempDir& dir)
      : store(SettingsStore::load(dir / "calyvane-settings.json")),
        wallpapers(desk, desk, [s = store]() -> Result<std::shared_ptr<SettingsStore>> { return s; }),
        frames{&wallpapers, [s = store]() -> Result<std::shared_ptr<SettingsStore>> { return s; }, dir / "freeze"} {}
  // Members are initialised in the order declared here. The store has to come first because both
  // lambdas copy it, and the wallpapers precede the frames, which keep their address. For the same
  // reason an AppRun should not be copied: the copy's frames would point at the original's
  // wallpapers.
  std::shared_ptr<SettingsStore> store;
  MonitorWallpapers wallpapers;
  FreezeFrames frames;
};

struct MonitorWallpapersTest : ::testing::Test {
  std::shared_ptr<sim::SimDesktop> desk = two_monitors();
  TempDir dir;
  // Both handles are read from desk during construction, so desk must stay declared above them.
  win::Hmonitor m0 = desk->monitor_handles().at(0);
  win::Hmonitor m1 = desk->monitor_handles().at(1);

  void SetUp() override {
    fs::create_directories(dir / "freeze");
    desk->set_monitor_wallpaper(m0, "C:\\Users\\ada\\lake.jpg");
    desk->set_monitor_wallpaper(m1, "");  // solid colour
    // A COLORREF keeps red in its lowest byte, so 0x332211 is red 0x11, green 0x22, blue 0x33 and
    // reads "#112233" as text. Three different bytes make a swapped order show up.
    desk->set_desktop_background_color(0x332211);
    // Fill differs from the Span position that a single frame sets, so a lift that forgets the
    // position is noticed.
    desk->set_position(win::kDwposFill);
  }
  // What the page of each host writes when asked for a frame.
  std::vector<fs::path> write_frames(const std::vector<win::Rect>& areas) {
    std::vector<fs::path> out;
    for (const auto& a : areas) {
      // The name carries left, top, width and height rather than the four edges: Rect{1920, 0,
      // 4480, 1440} becomes frame1920_0_2560_1440.png. Placing several frames relies on this name
      // to find the monitor.
      auto p = dir / "freeze" / ("frame" + frozen_frame_key(a.left, a.top, a.width(), a.height()) + ".png");
      testing::write_text(p, "\x89PNG frame");
      out.push_back(p);
    }
    return out;
  }
  // Compares the four values that SetUp seeds. These are EXPECT checks, so one wrong value does
  // not hide the others.
  void expect_user_wallpapers() {
    EXPECT_EQ(desk->monitor_wallpaper(m0), "C:\\Users\\ada\\lake.jpg");
    EXPECT_EQ(desk->monitor_wallpaper(m1), "");
    EXPECT_EQ(desk->desktop_background_color(), 0x332211u);
    EXPECT_EQ(desk->desktop_wallpaper_position(), win::kDwposFill);
  }
  // One fullscreen episode: frames requested, placed, then lifted.
  void freeze(AppRun& run, const std::vector<win::Rect>& areas) {
    request_freeze_frame(run.frames);
    auto frames = write_frames(areas);
    // A failed ASSERT leaves only this helper, not the calling test. The flag below then stays
    // unset, and the caller goes on with its own checks.
    ASSERT_TRUE(place_freeze_frames(run.wallpapers, frames));
    set_freeze_frame_active(run.frames, true);
  }
  bool frozen_flag(AppRun& run) {
    auto v = run.store->get(kFreezeFrameActiveKey);
    // An absent key, a value of another type and a stored false all count as not frozen. The type
    // test must come before get<bool>(), which throws on a non-boolean value.
    return v && v->is_boolean() && v->get<bool>();
  }
};

TEST(MonitorWallpaperColors, TextAndColorrefBothWays) {
  EXPECT_EQ(color_text(0x332211), "#112233");
  EXPECT_EQ(color_text(0), "#000000");
  EXPECT_EQ(color_text(0xFFFFFF), "#FFFFFF");
  struct Case {
    std::string text;
    std::optional<std::uint32_t> colorref;
  };
  // The digits are read as red, green, blue in either letter case, so "#12ab9F" gives bytes 12,
  // AB, 9F and the COLORREF 0x9FAB12. Refused are five or seven digits, a missing #, a non-hex
  // digit and the empty text.
  for (const auto& c : std::vector<Case>{{"#12ab9F", 0x9FAB12u},
                                         {"#000000", 0u},
                                         {"#12AB9", std::nullopt},
                                         {"12AB9F", std::nullopt},
                                         {"#12AB9G", std::nullopt},
                                         {"#12AB9F0", std::nullopt},
                                         {"", std::nullopt}}) {
    EXPECT_EQ(parse_color(c.text), c.colorref) << c.text;
  }
}

TEST(MonitorWallpaperList, StoredFormAndWhatReadsBack) {
  // The second entry has no image and a negative x, as for a monitor left of the primary one, so
  // the round trip covers both an absent path and a signed coordinate.
  MonitorWallpaperList list = {{"\\\\?\\DISPLAY#A#1", 0, 0, 1920, 1080, "C:\\a.jpg", "#112233", true, 4},
                               {"\\\\?\\DISPLAY#B#2", -1280, 0, 1280, 1024, std::nullopt, "#000000", false, 4}};
  auto j = list_to_json(list);
  EXPECT_EQ(j[1]["wallpaper_path"], nullptr);
  EXPECT_EQ(list_from_json(j), list);

  // Keys may come in any order, an unknown key is skipped, and a missing wallpaper_path or
  // position reads as absent rather than as an error.
  auto record = R"({"is_primary":true,"background_color":"#112233","height":1080,"width":1920,"y":0,"x":0,
                    "device_path":"D","extra":1})"_json;
  auto read = list_from_json(nlohmann::json::array({record}));
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->at(0).wallpaper_path);
  EXPECT_FALSE(read->at(0).position);
  // A record may also be a plain array in field order: device path, x, y, width, height, image,
  // colour, primary. The position at the end may be left out.
  EXPECT_TRUE(list_from_json(R"([["D",0,0,10,10,null,"#000000",true]])"_json));

  // One bad record refuses the list. The cases are a missing colour, a number given as text, an
  // array one element short, an object where the list belongs, and a record that is a bare number.
  for (const char* bad : {R"([{"device_path":"D","x":0,"y":0,"width":1,"height":1,"is_primary":true}])",
                          R"([{"device_path":"D","x":"0","y":0,"width":1,"height":1,"background_color":"#000000",
                               "is_primary":true}])",
                          R"([["D",0,0,10,10,null,"#000000"]])", R"({"device_path":"D"})", R"([1])"}) {
    EXPECT_FALSE(list_from_json(nlohmann::json::parse(bad))) << bad;
  }
}

TEST(MonitorWallpaperList, DevicePathsMatchOnModelAndInstance) {
  // The instance parts differ completely and the letter case differs too, yet the paths match
  // because the model part DEL4321 agrees. In the next check the instance is equal and the model
  // is not, which is no match.
  EXPECT_TRUE(device_paths_match("\\\\?\\DISPLAY#DEL4321#5&1a&0&UID4352#{e6f07b5f}",
                                 "\\\\?\\display#del4321#7&2b&0&uid9#{E6F07B5F}"));
  EXPECT_FALSE(device_paths_match("\\\\?\\DISPLAY#DEL4321#x#{a}", "\\\\?\\DISPLAY#DEL9999#x#{a}"));
  EXPECT_TRUE(device_paths_match("Short", "short"));
  // Sharing the text after the # is not enough here, since the text before it differs.
  EXPECT_FALSE(device_paths_match("\\\\?\\a#b", "a#b"));
}

TEST_F(MonitorWallpapersTest, CollectsEveryActiveMonitorWithItsImageOrColour) {
  LogCapture log;
  // The extra slot is enumerated but yields no entry, which is why the log below counts 2 of 3
  // while the list holds two.
  desk->set_inactive_wallpaper_slots(1);
  AppRun run(desk, dir);
  auto list = run.wallpapers.collect();
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ(list->at(0).wallpaper_path, "C:\\Users\\ada\\lake.jpg");
  EXPECT_TRUE(list->at(0).is_primary);
  EXPECT_FALSE(list->at(1).wallpaper_path);
  EXPECT_EQ(list->at(1).background_color, "#112233");
  EXPECT_EQ(list->at(1).x, 1920);
  EXPECT_EQ(list->at(1).width, 2560);
  EXPECT_FALSE(list->at(1).is_primary);
  EXPECT_TRUE(contains(log.messages(log::Level::Info, "WALLPAPER"), "Successfully retrieved info for 2/3 monitors"));
  // The count is back at zero, so collecting released each wallpaper object it opened.
  EXPECT_EQ(desk->open_wallpaper_objects(), 0);
}

TEST_F(MonitorWallpapersTest, CollectFallsBackOnFailures) {
  AppRun run(desk, dir);
  // The colour unreadable: black for every monitor. The rectangle unknown
  // to the wallpaper object: the display list finds it.
  desk->fail_next("dw_get_color", 1, kFail);
  desk->fail_next("dw_rect", 1, kFail);
  auto list = run.wallpapers.collect();
  ASSERT_TRUE(list);
  EXPECT_EQ(list->at(0).background_color, "#000000");
  EXPECT_EQ(list->at(0).width, 1920);

  // A count of 2 makes the image query fail for both monitors. An empty result is reported as an
  // error, so a caller cannot mistake it for a valid list.
  desk->fail_next("dw_get_wallpaper", 2, kFail);
  auto none = run.wallpapers.collect();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "No valid monitors found");

  desk->fail_next("dw_open", 1, kFail);
  EXPECT_TRUE(run.wallpapers.collect().error().starts_with("Failed to create IDesktopWallpaper instance: "));
  desk->fail_next("co_initialize", 1, 0x80010106u);
  EXPECT_EQ(run.wallpapers.collect().error(), "Failed to initialize COM: HRESULT(0x80010106)");
}

TEST_F(MonitorWallpapersTest, SaveStoresTheListAndTheExitPutsItBack) {
  AppRun run(desk, dir);
  ASSERT_TRUE(run.wallpapers.save());
  auto stored = run.store->get(kSavedWallpapersKey);
  ASSERT_TRUE(stored);
  EXPECT_EQ(list_from_json(*stored), run.wallpapers.cached());

  desk->set_monitor_wallpaper(m0, "other.png");
  desk->set_desktop_background_color(0);
  ASSERT_TRUE(run.wallpapers.restore_all());
  expect_user_wallpapers();
  // A full restore_all() empties the cache but leaves the stored list alone, so the second call
  // further down finds nothing cached and returns false with a warning.
  EXPECT_FALSE(run.wallpapers.cached());
  EXPECT_TRUE(run.store->get(kSavedWallpapersKey)) << "the exit keeps the stored list";

  LogCapture log;
  EXPECT_FALSE(run.wallpapers.restore_all());
  EXPECT_TRUE(contains(log.messages(log::Level::Warn, "WALLPAPER"), "No saved wallpapers to restore (not saved)"));
}

TEST_F(MonitorWallpapersTest, UnreadableStoredColourStillClearsTheImage) {
  AppRun run(desk, dir);
  // "#12AB9" has five digits, so parse_color() yields nothing for it. The position is left out as
  // well and stays absent.
  MonitorWallpaperList list = {{desk->monitor_device_path(m1), 1920, 0, 2560, 1440, std::nullopt, "#12AB9", false}};
  ASSERT_TRUE(run.store->set(kSavedWallpapersKey, list_to_json(list)));
  desk->set_monitor_wallpaper(m1, "frame.png");
  LogCapture log;
  // The unreadable colour does not count as a failed restore: the image is cleared, the background
  // keeps its present value, and the stored list is removed as after any full restore.
  EXPECT_TRUE(run.wallpapers.restore_from_settings());
  EXPECT_EQ(desk->monitor_wallpaper(m1), "");
  EXPECT_EQ(desk->desktop_background_color(), 0x332211u);
  EXPECT_TRUE(contains(log.messages(log::Level::Warn, "WALLPAPER"), "Unparseable saved background color \"#12AB9\""));
  EXPECT_FALSE(run.store->get(kSavedWallpapersKey)) << "a full restore from the store removes the key";
}

TEST_F(MonitorWallpapersTest, PartialCrashRestoreKeepsTheListUntilAFullExitRestore) {
  {
    AppRun first(desk, dir);
    // The block ends without restore_all(), so the list stays in the settings file for the next
    // AppRun to load, as after a crash.
    ASSERT_TRUE(first.wallpapers.save());
  }
  // The crashed run left frames; the second monitor is unplugged meanwhile.
  desk->set_monitor_wallpaper(m0, "frame.png");
  // The path must be read before the monitor is removed, while its handle still refers to
  // something.
  const auto second_path = desk->monitor_device_path(m1);
  ASSERT_TRUE(desk->remove_monitor(m1));

  AppRun run(desk, dir);
  LogCapture log;
  // One of two monitors is put back, which counts as failure: the key is kept and the restore
  // stays pending, so the missing monitor's wallpaper is not forgotten.
  EXPECT_FALSE(run.wallpapers.restore_from_settings());
  EXPECT_TRUE(run.wallpapers.restore_pending());
  EXPECT_TRUE(run.store->get(kSavedWallpapersKey));
  EXPECT_EQ(desk->monitor_wallpaper(m0), "C:\\Users\\ada\\lake.jpg");

  // The start's save keeps the stored list instead of what the desktop shows.
  auto saved = run.wallpapers.save();
  ASSERT_TRUE(saved);
  // Two entries while one monitor is connected show that the list came from the store. Collecting
  // from the desktop would have lost the unplugged monitor.
  ASSERT_EQ(saved->size(), 2u);
  EXPECT_EQ(saved->at(1).device_path, second_path);
  EXPECT_TRUE(contains(log.messages(log::Level::Warn, "WALLPAPER"), "Skipping save: a partial crash-recovery"));

  EXPECT_FALSE(run.wallpapers.restore_all()) << "still unplugged";
  EXPECT_TRUE(run.wallpapers.cached());
  EXPECT_TRUE(run.wallpapers.restore_pending());
  EXPECT_TRUE(contains(log.messages(log::Level::Warn, "WALLPAPER"), "Partial restore (1/2)"));
}

TEST_F(MonitorWallpapersTest, OneFrameSpansTheDesktopAndTheLiftPutsThePositionBack) {
  AppRun run(desk, dir);
  ASSERT_TRUE(run.wallpapers.save());
  freeze(run, {win::Rect{0, 0, 4480, 1440}});
  // A single frame covers the whole desktop, 0 to 4480, so both monitors get the same file and the
  // position becomes Span. The lift therefore has to bring back the position as well as the
  // images.
  EXPECT_EQ(desk->desktop_wallpaper_position(), win::kDwposSpan);
  EXPECT_EQ(fs::path(desk->monitor_wallpaper(m1)).filename(), "frame0_0_4480_1440.png");
  EXPECT_TRUE(frozen_flag(run));

  lift_freeze_frame(run.frames);
  expect_user_wallpapers();
  EXPECT_FALSE(frozen_flag(run));
  EXPECT_TRUE(collect_png_files(dir / "freeze", false).empty());
}

TEST_F(MonitorWallpapersTest, SeveralFramesGoToTheMonitorTheirNameCarries) {
  AppRun run(desk, dir);
  ASSERT_TRUE(run.wallpapers.save());
  freeze(run, {win::Rect{0, 0, 1920, 1080}, win::Rect{1920, 0, 4480, 1440}});
  EXPECT_EQ(fs::path(desk->monitor_wallpaper(m0)).filename(), "frame0_0_1920_1080.png");
  EXPECT_EQ(fs::path(desk->monitor_wallpaper(m1)).filename(), "frame1920_0_2560_1440.png");
  // With one file per monitor no image stretches across screens, so the user's position is left as
  // it was.
  EXPECT_EQ(desk->desktop_wallpaper_position(), win::kDwposFill);

  // Frames of areas no monitor has: nothing placed.
  LogCapture log;
  // These areas are 5 by 5 and 2 by 2, and their names match no monitor rectangle.
  EXPECT_FALSE(place_freeze_frames(run.wallpapers, write_frames({win::Rect{5, 5, 10, 10}, win::Rect{7, 7, 9, 9}})));
  EXPECT_TRUE(contains(log.messages(log::Level::Warn, "WALLPAPER"), "(2 кадров, 2 мониторов)"));
}

TEST_F(MonitorWallpapersTest, FailedLiftKeepsTheFlagAndTheFrames) {
  AppRun run(desk, dir);
  ASSERT_TRUE(run.wallpapers.save());
  freeze(run, {win::Rect{0, 0, 1920, 1080}, win::Rect{1920, 0, 4480, 1440}});
  // One refused call is enough to make the lift incomplete. The flag and both files must then
  // survive, since the desktop may still point at a frame and the next start needs the flag to try
  // again.
  desk->fail_next("dw_set_wallpaper", 1, kFail);
  LogCapture log;
  lift_freeze_frame(run.frames);
  EXPECT_TRUE(frozen_flag(run));
  EXPECT_EQ(collect_png_files(dir / "freeze", true).size(), 2u);
  EXPECT_TRUE(contains(log.messages(log::Level::Warn, "WALLPAPER"), "флаг оставлен для следующего старта"));
}

TEST_F(MonitorWallpapersTest, UserWallpaperSurvivesRepeatedFreezesAndACrashInTheMiddleOfOne) {
  {
    // Start: a lift would run only for a flag; then the save.
    AppRun run(desk, dir);
    ASSERT_TRUE(run.wallpapers.save());
    // The second pass catches a lift that looks right once but leaves behind state that spoils the
    // next freeze.
    for (int episode = 0; episode < 2; ++episode) {
      freeze(run, {win::Rect{0, 0, 1920, 1080}, win::Rect{1920, 0, 4480, 1440}});
      lift_freeze_frame(run.frames);
      SCOPED_TRACE(episode);
      expect_user_wallpapers();
      EXPECT_FALSE(frozen_flag(run));
      // Unlike restore_from_settings(), a lift leaves the stored list in place, so a later crash
      // can still be recovered.
      EXPECT_TRUE(run.store->get(kSavedWallpapersKey));
    }
    // A third episode, and the process dies while the frames are up.
    freeze(run, {win::Rect{0, 0, 4480, 1440}});
  }
  // Start 0 follows the crash and has the flag and the stored list to deal with. Start 1 follows a
  // clean exit and skips the restore.
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    // The next start, as setup runs it: the unclean shutdown's restore, then
    // the lift of the frame left behind, then the save.
    AppRun run(desk, dir);
    const bool crashed = start == 0;
    if (crashed) {
      EXPECT_TRUE(run.wallpapers.restore_from_settings());
    }
    // The restore above gives back the images but does not clear the flag. It is the lift that
    // does, so it has to run even when the wallpapers are already right.
    if (frozen_flag(run)) lift_freeze_frame(run.frames);
    EXPECT_FALSE(frozen_flag(run));
    auto saved = run.wallpapers.save();
    ASSERT_TRUE(saved);
    // Had the save come before the restore and the lift, it would have recorded the frame as the
    // user's own wallpaper.
    EXPECT_EQ(saved->at(0).wallpaper_path, "C:\\Users\\ada\\lake.jpg");
    expect_user_wallpapers();
    // One more freeze during this run, then a clean exit.
    freeze(run, {win::Rect{0, 0, 4480, 1440}});
    lift_freeze_frame(run.frames);
    EXPECT_TRUE(run.wallpapers.restore_all());
    expect_user_wallpapers();
  }
}

}  // namespace
}  // namespace calyvane::wallpaper
