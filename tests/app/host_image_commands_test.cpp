// The seed-thumbnail listing and the newest saved frame, through the table,
// on real files below the data-folder override.
#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "services/folder_cap.hpp"
#include "support/command_harness.hpp"
#include "support/log_capture.hpp"

namespace calyvane::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::CommandHarness;
using testing::ok;
using testing::write_text;

void set_mtime(const fs::path& p, std::chrono::seconds since_epoch) {
  fs::last_write_time(p, std::chrono::file_clock::from_sys(std::chrono::sys_seconds{since_epoch}));
}

TEST(HostImageCommands, SeedThumbsMapEachSeedToItsJpegAfterPruning) {
  CommandHarness h;
  const fs::path thumbs = h.app_data().parent_path() / "local" / "seed_thumbs";
  EXPECT_EQ(h.call("list_seed_thumbs"), ok(json::object()));  // no folder yet

  fs::create_directories(thumbs / "sub.jpg");
  write_text(thumbs / "abc.jpg", "jpeg");
  write_text(thumbs / "x-1.jpg", "jpeg");
  write_text(thumbs / "notes.txt", "text");
  // An old thumbnail that alone exceeds the folder's cap goes first.
  write_text(thumbs / "old.jpg", "");
  fs::resize_file(thumbs / "old.jpg", kSeedThumbnailCap + 1);
  set_mtime(thumbs / "old.jpg", std::chrono::seconds{1'000'000'000});

  testing::LogCapture logs;
  EXPECT_EQ(h.call("list_seed_thumbs"),
            ok(json{{"abc", (thumbs / "abc.jpg").string()}, {"x-1", (thumbs / "x-1.jpg").string()}}));
  EXPECT_FALSE(fs::exists(thumbs / "old.jpg"));
  EXPECT_EQ(logs.messages(log::Level::Info, "SYSTEM"),
            (std::vector<std::string>{"seed thumbs pruned: 1 file(s) removed"}));
}

TEST(HostImageCommands, LatestSavedFrameIsTheNewestCalyvanePng) {
  CommandHarness h;
  const fs::path pictures = h.app_data().parent_path() / "pictures";
  EXPECT_EQ(h.call("latest_saved_frame"), ok(nullptr));  // no folder yet
  fs::create_directories(pictures);
  write_text(pictures / "other.png", "png");
  write_text(pictures / "calyvane-notes.txt", "text");
  EXPECT_EQ(h.call("latest_saved_frame"), ok(nullptr));  // none of ours

  write_text(pictures / "calyvane-a.png", "png");
  write_text(pictures / "calyvane-b.png", "png");
  set_mtime(pictures / "calyvane-a.png", std::chrono::seconds{1'800'000'000});
  set_mtime(pictures / "calyvane-b.png", std::chrono::seconds{1'700'000'000});
  set_mtime(pictures / "other.png", std::chrono::seconds{1'900'000'000});
  EXPECT_EQ(h.call("latest_saved_frame"),
            ok(json{{"path", (pictures / "calyvane-a.png").string()}, {"mtime_ms", 1'800'000'000'000}}));
}

}  // namespace
}  // namespace calyvane::app
