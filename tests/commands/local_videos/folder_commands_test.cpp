/*
 * Drives the video folder commands by name through a harness and compares the text of each answer.
 * Every test starts from a temporary home, a settings store with an empty root list, and a library
 * loaded under that home and handed to the shell as managed state. The user roots are shared by
 * the whole process, so they are emptied before and after each test. Tests that need another
 * stored value build a second harness over the same library state. Shell scripts stand in for the
 * desktop opener and for a failing ffmpeg.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "commands/local_videos/local_videos.hpp"
#include "commands/local_videos/path_checks.hpp"
#include "support/command_harness.hpp"
#include "support/scoped_env.hpp"

namespace calyvane::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::CommandHarness;
using testing::ScopedEnv;

// The commands behind the running shell, with a library and a home folder
// of their own and a fake desktop opener that records its argument.
struct FolderCommands : ::testing::Test {
  CommandHarness h{std::optional<std::string>(R"({"localVideoRoots": []})")};
  testing::TempDir home;
  // Must come after home, whose path the initialiser reads; members are destroyed in reverse, so
  // both variables go before the folder does.
  ScopedEnv home_env{"HOME", home.path().string()};
  ScopedEnv config_env{"XDG_CONFIG_HOME", (home / "cfg").string()};
  testing::TempDir bin;
  std::shared_ptr<LocalVideosState> state;

  void SetUp() override {
    set_user_video_roots({});
    LibraryLoadOptions o;
    // The tool lookup is forced to fail, so the library starts without ffmpeg even on a machine
    // that has it.
    o.find_tools = [] { return Result<FfmpegTools>(fail_coded("E_BINARY_NOT_FOUND", "ffmpeg")); };
    state = load_local_library(home / "data", o);
    h.shell().state().manage(state);
    // Writing to a temporary name and renaming it keeps opened() from reading half an argument. $0
    // is the script's own path, so the result lands beside it. /bin/mv is spelled out because the
    // tests cut PATH down to bin.
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.arg.tmp\"\n/bin/mv \"$0.arg.tmp\" \"$0.arg\"\n";
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  }
  void TearDown() override { set_user_video_roots({}); }
  // Polls because the opener may still be running when the command has answered. After 10 seconds
  // it gives an empty string, which fails the caller's comparison.
  std::string opened() const {
    for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
      if (fs::exists(bin / "xdg-open.arg")) return testing::read_text(bin / "xdg-open.arg");
      std::this_thread::sleep_for(10ms);
    }
    return "";
  }
  // A success is dumped as JSON, so strings keep their quotes and an empty answer reads null; a
  // failure's value is a plain string, returned bare.
  std::string text(const shell::CommandAnswer& a) const { return a.ok ? a.value.dump() : a.value.get<std::string>(); }
};

TEST_F(FolderCommands, RootsAreStoredCanonicalOnceAndCountAtOnce) {
  fs::create_directories(home / "Movies" / "sub");
  fs::create_directory_symlink(home / "Movies", home / "alias");
  const std::string canonical = fs::canonical(home / "Movies").string();

  auto added = h.call("add_local_video_root", {{"path", (home / "Movies").string()}});
  EXPECT_EQ(text(added), nlohmann::json({canonical}).dump());
  EXPECT_TRUE(is_within_roots(fs::canonical(home / "Movies" / "sub"), allowed_roots(state->library.library_dir)));
  // alias/sub/.. resolves to Movies again, so the list keeps its single entry.
  auto again = h.call("add_local_video_root", {{"path", (home / "alias" / "sub" / "..").string()}});
  EXPECT_EQ(text(again), nlohmann::json({canonical}).dump());
  EXPECT_EQ(h.saved()["localVideoRoots"], nlohmann::json({canonical}));
  EXPECT_EQ(text(h.call("get_local_video_roots")), nlohmann::json({canonical}).dump());

  // Removal compares the text as given: the trailing slash matches nothing and the list comes back
  // unchanged.
  EXPECT_EQ(text(h.call("remove_local_video_root", {{"path", canonical + "/"}})), nlohmann::json({canonical}).dump());
  EXPECT_EQ(text(h.call("remove_local_video_root", {{"path", canonical}})), "[]");
  EXPECT_TRUE(user_video_roots().empty());
}

TEST_F(FolderCommands, RootRefusals) {
  testing::write_text(home / "file.mp4", "x");
  EXPECT_EQ(text(h.call("add_local_video_root", {{"path", (home / "file.mp4").string()}})),
            "[E_PATH_FORBIDDEN] not a directory");
  EXPECT_EQ(text(h.call("add_local_video_root", {{"path", "//server/share"}})), "[E_PATH_FORBIDDEN]");
  EXPECT_EQ(text(h.call("add_local_video_root", {{"path", (home / "nope").string()}})),
            "[E_PATH_RESOLVE] No such file or directory");
}

TEST_F(FolderCommands, AStoredValueOfTheWrongShapeIsAParseErrorAndNoRoots) {
  CommandHarness bad(std::optional<std::string>(R"({"localVideoRoots": "oops"})"));
  bad.shell().state().manage(state);
  // A root is set first, so the empty list below shows that the reload cleared it.
  set_user_video_roots({home.path()});
  reload_user_roots();
  EXPECT_TRUE(user_video_roots().empty());
  const auto answer = text(bad.call("get_local_video_roots"));
  EXPECT_TRUE(answer.starts_with("[E_STORE_PARSE] localVideoRoots: ")) << answer;
}

TEST_F(FolderCommands, RemovingDropsEveryExactDuplicate) {
  CommandHarness dup(std::optional<std::string>(R"({"localVideoRoots": ["/a", "/b", "/a"]})"));
  dup.shell().state().manage(state);
  // The match is case-sensitive, so /A removes nothing, while /a takes out the first and third
  // entries together.
  EXPECT_EQ(text(dup.call("remove_local_video_root", {{"path", "/A"}})), R"(["/a","/b","/a"])");
  EXPECT_EQ(text(dup.call("remove_local_video_root", {{"path", "/a"}})), R"(["/b"])");
}

TEST_F(FolderCommands, FolderAndFfmpegCheck) {
  EXPECT_EQ(text(h.call("get_local_videos_folder")),
            nlohmann::json(fs::canonical(home / "data").string() + "/local_videos").dump());
  EXPECT_EQ(text(h.call("check_ffmpeg_available")), "false");
  {
    std::unique_lock lock(state->lock);
    state->library.tools = FfmpegTools{"ffmpeg", "ffprobe"};
  }
  EXPECT_EQ(text(h.call("check_ffmpeg_available")), "true");
  // The program exists but exits with 3, so having tools set is not enough for a true answer.
  std::ofstream(bin / "ffmpeg") << "#!/bin/sh\nexit 3\n";
  fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
  {
    std::unique_lock lock(state->lock);
    state->library.tools = FfmpegTools{bin / "ffmpeg", "ffprobe"};
  }
  EXPECT_EQ(text(h.call("check_ffmpeg_available")), "false");
}

TEST_F(FolderCommands, OpenFolderHandsTheLibraryFolderToTheOpener) {
  ScopedEnv path("PATH", bin.path().string());
  EXPECT_EQ(text(h.call("open_local_videos_folder")), "null");
  EXPECT_EQ(opened(), state->library.library_dir.string());
}

TEST_F(FolderCommands, ShowInExplorerOpensOnlyWhatLiesInTheHomeFolderAndNeverTheFileItself) {
  testing::TempDir elsewhere;
  testing::write_text(elsewhere / "x.mp4", "x");
  fs::create_directories(home / "Videos");
  testing::write_text(home / "Videos" / "film.mp4", "x");
  struct Case {
    std::string path;
    std::string answer;
  };
  const Case cases[] = {
      {"\\\\srv\\x.mp4", "[E_PATH_FORBIDDEN]"},
      {(home / "gone.mp4").string(), "[E_FILE_NOT_FOUND]"},
      {(elsewhere / "x.mp4").string(), "[E_PATH_OUTSIDE_ROOTS]"},
  };
  for (const auto& c : cases) EXPECT_EQ(text(h.call("show_in_explorer", {{"path", c.path}})), c.answer) << c.path;

  // No file-manager service here (no gdbus on this PATH): the parent folder
  // is opened instead of the file.
  ScopedEnv path("PATH", bin.path().string());
  EXPECT_EQ(text(h.call("show_in_explorer", {{"path", (home / "Videos" / "film.mp4").string()}})), "null");
  EXPECT_EQ(opened(), fs::canonical(home / "Videos").string());
}

}  // namespace
}  // namespace calyvane::commands
