/*
 * Checks where helper programs are looked for, how the path of yt-dlp is remembered once found,
 * and how its version is read. find_helper_tool_in gets its folders and search path as arguments,
 * so temporary folders can stand for an installation. resolve_ytdlp_path asks a YtdlpPathSlot,
 * which runs its search function until that gives a path and then keeps it. The version tests
 * start real processes: small scripts, the fake and, where present, the installed yt-dlp.
 */
#include "services/ytdlp/ytdlp_locate.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <thread>

#include "support/fake_ytdlp.hpp"

namespace calyvane {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The version tests execute these files, hence the owner's execute bit. The stream is a temporary,
// closed at the end of its statement; Linux refuses to run a file that is still open for writing.
void make_script_program(const fs::path& p, const std::string& body = "#!/bin/sh\necho hi\n") {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << body;
  fs::permissions(p, fs::perms::owner_all);
}

TEST(FindHelperTool, ResourcesThenBesideTheExecutableThenTheSearchPath) {
  TempDir dir;
  const fs::path exe = dir.path() / "app";
  const fs::path path1 = dir.path() / "path1";
  const fs::path path2 = dir.path() / "path2";
  const std::string search = path1.string() + ":" + path2.string();
  // The copies are added from the last place searched to the first, and none is removed, so each
  // new answer proves that its place wins over those before.
  make_script_program(path2 / "ffmpeg");

  // Only on the search path: its first folder that has it.
  EXPECT_EQ(find_helper_tool_in("ffmpeg", exe, search).value(), path2 / "ffmpeg");
  make_script_program(path1 / "ffmpeg");
  EXPECT_EQ(find_helper_tool_in("ffmpeg", exe, search).value(), path1 / "ffmpeg");
  // Beside the executable beats the search path; the resources folder beats both.
  make_script_program(exe / "ffmpeg");
  EXPECT_EQ(find_helper_tool_in("ffmpeg", exe, search).value(), exe / "ffmpeg");
  fs::create_directories(exe / "resources" / "ffmpeg");  // any entry counts, a folder too
  EXPECT_EQ(find_helper_tool_in("ffmpeg", exe, search).value(), exe / "resources" / "ffmpeg");
  // Without the executable's folder only the search path is asked.
  EXPECT_EQ(find_helper_tool_in("ffmpeg", std::nullopt, search).value(), path1 / "ffmpeg");

  // No folder holds an ffprobe; the error names the tool, so the caller can tell which one is
  // missing.
  auto missing = find_helper_tool_in("ffprobe", exe, search);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(), "[E_BINARY_NOT_FOUND] ffprobe");
}

TEST(YtdlpPathSlot, SearchesAgainUntilFoundThenNeverAgain) {
  std::atomic<int> searches{0};
  // Captured by reference, so the test can change what the next search finds.
  std::optional<fs::path> answer;
  YtdlpPathSlot slot([&]() -> std::optional<fs::path> {
    ++searches;
    return answer;
  });
  auto first = resolve_ytdlp_path(slot);
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().text(), "[E_YTDLP_NOT_FOUND]");
  answer = "/opt/tools/yt-dlp";
  EXPECT_EQ(resolve_ytdlp_path(slot).value(), "/opt/tools/yt-dlp");
  answer.reset();  // gone from disk: the stored path stays
  EXPECT_EQ(resolve_ytdlp_path(slot).value(), "/opt/tools/yt-dlp");
  // Three calls but two searches: the failed one was not stored, the second found the path, and
  // the third was answered from the slot.
  EXPECT_EQ(searches.load(), 2);
}

TEST(YtdlpPathSlot, ConcurrentFirstCallersSearchOnce) {
  std::atomic<int> searches{0};
  YtdlpPathSlot slot([&]() -> std::optional<fs::path> {
    ++searches;
    // Keeps the first search open long enough for the other callers to arrive; without waiting for
    // each other they would search too.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return fs::path("/opt/yt-dlp");
  });
  std::vector<std::jthread> callers;
  for (int i = 0; i < 4; ++i) callers.emplace_back([&] { EXPECT_TRUE(resolve_ytdlp_path(slot).has_value()); });
  // Destroying the jthreads joins them, so the counter is read only after all four callers are
  // done.
  callers.clear();
  EXPECT_EQ(searches.load(), 1);
}

TEST(LocateYtdlpBinary, DeployedCopyComesFirst) {
  // The deployed path comes back as given, and a slot built from it needs no search function.
  EXPECT_EQ(locate_ytdlp_binary(fs::path("/data/bin/yt-dlp")), fs::path("/data/bin/yt-dlp"));
  YtdlpPathSlot slot(std::optional<fs::path>("/data/bin/yt-dlp"));
  EXPECT_EQ(resolve_ytdlp_path(slot).value(), "/data/bin/yt-dlp");
}

TEST(YtdlpVersion, ReadsTrimmedOutputAndReportsFailures) {
  TempDir dir;
  EXPECT_EQ(ytdlp_version(testing::fake_ytdlp_path()).value(), "2023.03.04");

  // The exit status decides: silence with status 0 is a success with an empty version, while "1.0"
  // printed before status 1 is a failure.
  make_script_program(dir.path() / "silent", "#!/bin/sh\nexit 0\n");
  EXPECT_EQ(ytdlp_version(dir.path() / "silent").value(), "");
  make_script_program(dir.path() / "failing", "#!/bin/sh\necho 1.0\nexit 1\n");
  EXPECT_EQ(ytdlp_version(dir.path() / "failing").error().text(), "[E_YTDLP_FAILED]");
  make_script_program(dir.path() / "stalling", "#!/bin/sh\nsleep 30\n");
  EXPECT_EQ(ytdlp_version(dir.path() / "stalling", std::chrono::seconds(1)).error().text(), "[E_YTDLP_TIMEOUT] 1s");
  EXPECT_EQ(ytdlp_version(dir.path() / "absent").error().text(), "[E_YTDLP_SPAWN] No such file or directory");
}

TEST(YtdlpVersion, FindsAndReadsTheInstalledYtdlp) {
  // Debian's yt-dlp (scripts/setup installs it); "--version" needs no network.
  if (!fs::exists("/usr/bin/yt-dlp")) GTEST_SKIP() << "no /usr/bin/yt-dlp on this machine";
  auto path = find_ytdlp();
  ASSERT_TRUE(path.has_value()) << path.error().text();
  auto version = ytdlp_version(*path);
  ASSERT_TRUE(version.has_value()) << version.error().text();
  // The whole string must match, so a newline left at its end would fail. A fourth number is
  // allowed, as in 2023.03.04.1.
  EXPECT_TRUE(std::regex_match(*version, std::regex(R"(\d{4}\.\d{2}\.\d{2}(\.\d+)?)"))) << *version;
}

}  // namespace
}  // namespace calyvane
