// The seed-thumbnail listing and the newest saved frame, through the table,
// on real files below the data-folder override.
#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "services/folder_cap.hpp"
#include "support/command_harness.hpp"
#include "support/log_capture.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace calyvane::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::CommandHarness;
using testing::ok;
using testing::write_text;

// File times use a clock of their own, so the system time has to be converted. Fixed times make
// the order of files independent of how fast the test writes them.
void set_mtime(const fs::path& p, std::chrono::seconds since_epoch) {
  fs::last_write_time(p, std::chrono::file_clock::from_sys(std::chrono::sys_seconds{since_epoch}));
}

// Builds the file name of a thumbnail for the running version. With version 1.2.3 the seed "abc"
// gives "abc.1_2_3.jpg". As the tag itself has no dots, a seed such as "seed.with.dots" can still
// be told apart from it.
std::string tagged(std::string_view seed) {
  std::string tag = CALYVANE_APP_VERSION;
  for (char& c : tag) {
    if (c == '.') c = '_';
  }
  return std::string(seed) + "." + tag + ".jpg";
}

TEST(HostImageCommands, SeedThumbsMapEachSeedToItsJpegAfterPruning) {
  CommandHarness h;
  const fs::path thumbs = h.app_data().parent_path() / "local" / "seed_thumbs";
  EXPECT_EQ(h.call("list_seed_thumbs"), ok(json::object()));  // no folder yet

  fs::create_directories(thumbs);
  write_text(thumbs / tagged("abc"), "jpeg");
  write_text(thumbs / tagged("x-1"), "jpeg");
  write_text(thumbs / tagged("seed.with.dots"), "jpeg");
  write_text(thumbs / "untagged.jpg", "jpeg");          // no version tag
  write_text(thumbs / "older.0_0_1.jpg", "jpeg");       // another version's
  write_text(thumbs / tagged(""), "jpeg");              // no seed
  write_text(thumbs / "notes.txt", "text");
  // An old thumbnail that alone exceeds the folder's cap goes first.
  write_text(thumbs / "old.jpg", "");
  // Only the size matters, so the file is stretched and not filled. At one byte over the cap it
  // has to go, and once it is gone the few small files fit, which is why exactly one removal is
  // logged.
  fs::resize_file(thumbs / "old.jpg", kSeedThumbnailCap + 1);
  // Far older than the files just written, so it is the first to be pruned.
  set_mtime(thumbs / "old.jpg", std::chrono::seconds{1'000'000'000});

  // Has to exist before the call, or the pruning message would be missed.
  testing::LogCapture logs;
  EXPECT_EQ(h.call("list_seed_thumbs"), ok(json{{"abc", (thumbs / tagged("abc")).string()},
                                                {"x-1", (thumbs / tagged("x-1")).string()},
                                                {"seed.with.dots", (thumbs / tagged("seed.with.dots")).string()}}));
  EXPECT_FALSE(fs::exists(thumbs / "old.jpg"));
  // Pruning goes by size and age and listing goes by name, so this file stays on disk although it
  // is absent from the answer.
  EXPECT_TRUE(fs::exists(thumbs / "untagged.jpg")) << "within the cap";
  EXPECT_EQ(logs.messages(log::Level::Info, "SKYBOX"),
            (std::vector<std::string>{"seed thumbs pruned: 1 file(s) removed"}));
}

TEST(HostImageCommands, LatestSavedFrameIsTheNewestCalyvanePng) {
  CommandHarness h;
  const fs::path pictures = h.app_data().parent_path() / "pictures";
  EXPECT_EQ(h.call("latest_saved_frame"), ok(nullptr));  // no folder yet
  fs::create_directories(pictures);
  write_text(pictures / "other.png", "png");
  write_text(pictures / "calyvane-notes.txt", "text");
  write_text(pictures / "Calyvane-2.png", "png");  // case matters
  write_text(pictures / "calyvane-3.PNG", "png");
  // Later than the times given to the other files below, so these two would win if the prefix or
  // the extension were matched without regard to case.
  for (const char* name : {"Calyvane-2.png", "calyvane-3.PNG"}) set_mtime(pictures / name, std::chrono::seconds{1'950'000'000});
  EXPECT_EQ(h.call("latest_saved_frame"), ok(nullptr));  // none of ours

  write_text(pictures / "calyvane-a.png", "png");
  write_text(pictures / "calyvane-b.png", "png");
  // "a" gets the later time although "b" sorts after it, which shows that time decides and not the
  // name. other.png is newer than both but lacks the prefix.
  set_mtime(pictures / "calyvane-a.png", std::chrono::seconds{1'800'000'000});
  set_mtime(pictures / "calyvane-b.png", std::chrono::seconds{1'700'000'000});
  set_mtime(pictures / "other.png", std::chrono::seconds{1'900'000'000});
  // The file time of 1,800,000,000 seconds is answered in milliseconds, hence three more zeros.
  EXPECT_EQ(h.call("latest_saved_frame"),
            ok(json{{"path", (pictures / "calyvane-a.png").string()}, {"mtime_ms", 1'800'000'000'000}}));
  // Of two equal times the one listed later wins: either may be answered
  // here, but never the older one.
  write_text(pictures / "calyvane-c.png", "png");
  set_mtime(pictures / "calyvane-c.png", std::chrono::seconds{1'800'000'000});
  const auto newest = h.call("latest_saved_frame");
  ASSERT_TRUE(newest.ok);
  EXPECT_EQ(newest.value["mtime_ms"], 1'800'000'000'000);
  EXPECT_NE(newest.value["path"], (pictures / "calyvane-b.png").string());
}

TEST(HostImageCommands, OpenFramesFolderCreatesThePicturesRootAndShowsIt) {
  CommandHarness h;
  const fs::path pictures = h.app_data().parent_path() / "pictures";
  testing::TempDir bin;
  // Stands in for the desktop's opener and records its argument. The text is written to a
  // temporary name and then renamed, so the test never reads half of it. mv is given with its full
  // path because PATH is narrowed to this folder below.
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.arg.tmp\"\n/bin/mv \"$0.arg.tmp\" \"$0.arg\"\n";
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  testing::ScopedEnv path("PATH", bin.path().string());

  EXPECT_EQ(h.call("open_frames_folder"), ok(nullptr));
  EXPECT_TRUE(fs::is_directory(pictures));
  std::string opened;
  // The opener is a process of its own and may finish after the command has answered, so the test
  // polls for its output for up to ten seconds.
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       opened.empty() && std::chrono::steady_clock::now() < until;) {
    if (fs::exists(bin / "xdg-open.arg")) opened = testing::read_text(bin / "xdg-open.arg");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(opened, pictures.string());

  // A file where the folder should be: the I/O error.
  fs::remove_all(pictures);
  // With a regular file at that path the folder cannot be created, and the command must answer
  // with a failure.
  write_text(pictures, "not a folder");
  EXPECT_FALSE(h.call("open_frames_folder").ok);
}

}  // namespace
}  // namespace calyvane::app
