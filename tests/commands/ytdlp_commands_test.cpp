/*
 * Runs the yt-dlp commands against a fake yt-dlp, checking both their answers and the order of
 * their checks. Most calls go by name through a command harness, which needs a VideoState handed
 * to its shell state first. That state decides whether yt-dlp is found, while the FakeYtdlpScope
 * alive at the time decides how the fake behaves. The timeout case calls its function directly so
 * that it can pass a short limit.
 */
#include "commands/ytdlp.hpp"

#include <gtest/gtest.h>

#include "services/video_state.hpp"
#include "support/command_harness.hpp"
#include "support/fake_ytdlp.hpp"
#include "support/log_capture.hpp"

namespace calyvane {
namespace {

using testing::err;
using testing::FakeYtdlpScope;
using testing::ok;

// The lambda keeps its own copy of the path, so the state can outlive the caller's argument;
// nullopt plays a machine without yt-dlp.
std::shared_ptr<VideoState> state_with(std::optional<std::filesystem::path> ytdlp) {
  return std::make_shared<VideoState>([ytdlp] { return ytdlp; });
}

TEST(YtdlpCommands, VersionAvailabilityAndStatusThroughTheTable) {
  testing::CommandHarness h(R"({"ytdlpUpdate": {"lastChecked": "yesterday", "lastVersion": "2024.01.01"}})");
  h.shell().state().manage(state_with(testing::fake_ytdlp_path()));
  FakeYtdlpScope fake("muxed");
  EXPECT_EQ(h.call("get_ytdlp_version"), ok("2023.03.04"));
  EXPECT_EQ(h.call("check_ytdlp_available"), ok(true));
  // The stored record has a time that is no timestamp. Both fields come back null, the well-formed
  // version included, just as with no record at all.
  EXPECT_EQ(h.call("get_ytdlp_update_status"), ok(nlohmann::json::parse(R"({"lastChecked": null, "lastVersion": null})")));
}

TEST(YtdlpCommands, WithoutYtdlpTheVersionFailsAndAvailabilityIsFalse) {
  testing::CommandHarness h;
  h.shell().state().manage(state_with(std::nullopt));
  testing::LogCapture logs;
  EXPECT_EQ(h.call("get_ytdlp_version"), err("[E_YTDLP_NOT_FOUND]"));
  EXPECT_EQ(h.call("check_ytdlp_available"), ok(false));
  EXPECT_EQ(logs.messages(log::Level::Info, "VIDEO"),
            (std::vector<std::string>{"🔍 check_ytdlp_available called", "✅ yt-dlp available: false"}));
  EXPECT_EQ(h.call("get_ytdlp_update_status"), ok(nlohmann::json::parse(R"({"lastChecked": null, "lastVersion": null})")));
}

TEST(YtdlpCommands, AvailabilityCheckThatTimesOutIsFalse) {
  FakeYtdlpScope fake("version-hang");
  auto state = state_with(testing::fake_ytdlp_path());
  testing::LogCapture logs;
  // A hang is reported as plain false with a warning, not as an error.
  EXPECT_EQ(commands::check_ytdlp_available(*state, std::chrono::milliseconds(300)), nlohmann::json(false));
  EXPECT_EQ(logs.messages(log::Level::Warn, "YTDLP"),
            (std::vector<std::string>{"yt-dlp --version timed out; reporting unavailable"}));
}

TEST(YtdlpCommands, VideoInfoLocatesFirstThenChecksTheAddress) {
  testing::CommandHarness h;
  h.shell().state().manage(state_with(std::nullopt));
  // The address is invalid too, so getting the not-found error shows that yt-dlp is located first.
  EXPECT_EQ(h.call("get_video_info", {{"url", "not a url"}}), err("[E_YTDLP_NOT_FOUND]"));

  testing::CommandHarness found;
  found.shell().state().manage(state_with(testing::fake_ytdlp_path()));
  FakeYtdlpScope fake("muxed");
  EXPECT_EQ(found.call("get_video_info", {{"url", "http://youtu.be/x"}}), err("[E_URL_INVALID]"));
  // The plain http address was refused before yt-dlp was started.
  EXPECT_TRUE(fake.args().empty());
  auto answer = found.call("get_video_info", {{"url", "https://youtu.be/Cv7x0Q2aB9k"}});
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value["title"], "Night Sky Timelapse");
  // Pins the number of fields in the answer, so adding or dropping one fails here.
  EXPECT_EQ(answer.value.size(), 10u);
  EXPECT_EQ(found.call("get_video_info", nlohmann::json::object()).ok, false);
}

}  // namespace
}  // namespace calyvane
