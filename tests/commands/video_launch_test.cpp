// The wallpaper video launch past the source check: what reaches the player
// for a local file, a direct stream address and a video page (cache hit,
// cache miss resolved through the fake yt-dlp and filled in the background,
// a stream address the public-host guard refuses), that a failed resolution
// leaves the playing video alone, and that a stop or a newer launch during a
// resolution wins over it.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "commands/mpv.hpp"
#include "services/video_state.hpp"
#include "support/fake_mpv.hpp"
#include "support/fake_ytdlp.hpp"
#include "support/log_capture.hpp"

namespace calyvane::commands {
namespace {

namespace fs = std::filesystem;
using testing::FakeMpvScope;
using testing::FakeYtdlpScope;

constexpr std::string_view kLaunchPage = "https://www.youtube.com/watch?v=Cv7x0Q2aB9k";

// Stands in for the online video cache: it stores and downloads nothing, and just notes what the
// launch asks of it. The lock covers calls made from a launch running on another thread. The tests
// read the vectors without it, once the launch has returned.
struct RecordingCache final : OnlineVideoCache {
  std::mutex mu;
  std::optional<fs::path> hit;
  std::vector<std::string> lookups;
  std::vector<std::string> fills;  // page, stream URL, quality ("-" for none)

  // Notes the page before answering, so a miss leaves a trace as well as a hit. The path in `hit`
  // is handed out without a check that the file exists.
  std::optional<fs::path> lookup(std::string_view page_url) override {
    std::lock_guard lock(mu);
    lookups.emplace_back(page_url);
    return hit;
  }
  // Joins the three values with spaces so that a test can compare a fill as one string; a launch
  // without a quality ends in " -".
  void fill_in_background(std::string_view page_url, const StreamInfo& stream,
                          const std::optional<std::string>& quality) override {
    std::lock_guard lock(mu);
    fills.push_back(std::string(page_url) + " " + stream.url + " " + quality.value_or("-"));
  }
};

// One launch setup per test: a fake mpv, a media folder with clip.mp4, a player state with null
// video and audio output, and a video state wired to the recording cache. Members are built in the
// order they are declared and torn down in reverse, so the fake mpv outlives the player state that
// uses it.
struct LaunchWorld {
  FakeMpvScope mpv;
  testing::TempDir media;
  std::shared_ptr<mpv::MpvState> state = std::make_shared<mpv::MpvState>(
      std::make_shared<platform::OwnWindowPlayerWindows>(), mpv::MpvProfile{.vo = "null", .ao = "null"});
  fs::path ytdlp = testing::fake_ytdlp_path();
  // The lambda reads `ytdlp` when it is called, so a test can put another script there before its
  // first page launch. It holds `this`, so a LaunchWorld must not be copied or moved.
  VideoState video{[this]() -> std::optional<fs::path> { return ytdlp; }};
  std::shared_ptr<RecordingCache> cache = std::make_shared<RecordingCache>();
  testing::LogCapture logs;

  LaunchWorld() {
    video.online_cache = cache;
    testing::write_text(media / "clip.mp4", "x");
  }
  // The environment borrows `video` by pointer and must not outlive this object.
  VideoLaunchEnv env() { return {{media.path()}, &video}; }
  Result<nlohmann::json> launch(std::string_view source, std::optional<std::string> quality = std::nullopt) {
    return mpv_launch(*state, env(), source, std::nullopt, std::move(quality));
  }
  // The source (last argument) and the audio file argument of each start.
  std::vector<std::pair<std::string, std::string>> plays() const {
    std::vector<std::pair<std::string, std::string>> out;
    // Relies on the source being the last argument of the mpv command line. A start without a
    // separate audio track gives an empty second string.
    for (const auto& args : mpv.starts()) {
      std::string audio;
      for (const auto& a : args) {
        if (a.starts_with("--audio-file=")) audio = a;
      }
      out.emplace_back(args.back(), audio);
    }
    return out;
  }
  std::vector<std::string> infos() const { return logs.messages(log::Level::Info, "MPV"); }
  bool logged(std::string_view line) const {
    // Compares whole lines, so a message with extra text before or after does not count.
    auto i = infos();
    return std::find(i.begin(), i.end(), line) != i.end();
  }
};

TEST(VideoLaunch, LocalFilesAndDirectStreamsPlayAsTheyAreWithoutYtdlpOrTheCache) {
  LaunchWorld w;
  FakeYtdlpScope ytdlp("muxed");
  const std::string direct = "https://rr3---sn.googlevideo.com/videoplayback?x=1";
  // The blanks around the path must be dropped before the file is looked up, or the launch would
  // fail.
  ASSERT_TRUE(w.launch("  " + (w.media / "clip.mp4").string() + " "));
  ASSERT_TRUE(w.launch(direct));
  // A local file reaches the player as its canonical path, which can differ from the temp folder's
  // spelling when a symlink is involved; the stream address arrives unchanged.
  EXPECT_EQ(w.plays(), (std::vector<std::pair<std::string, std::string>>{
                           {fs::canonical(w.media / "clip.mp4").string(), ""}, {direct, ""}}));
  EXPECT_TRUE(w.cache->lookups.empty());
  EXPECT_TRUE(ytdlp.args().empty()) << "yt-dlp ran";
  EXPECT_TRUE(w.logged("🎬 Launch command received for: " + direct));
  EXPECT_TRUE(w.logged("✅ MPV launched successfully"));
}

TEST(VideoLaunch, ACachedPagePlaysItsFileAndAMissStreamsAndFillsTheCache) {
  LaunchWorld w;
  FakeYtdlpScope ytdlp("split");
  // This file is never created: the test is about the player getting the path the cache answered.
  w.cache->hit = w.media / "cached.mp4";
  ASSERT_TRUE(w.launch(kLaunchPage));
  // Has to be checked before the second launch below, which does run yt-dlp.
  EXPECT_TRUE(ytdlp.args().empty()) << "a hit needs no stream";
  EXPECT_TRUE(w.logged("✅ Online video launched from cache"));

  // From here the same page is a miss, so the launch has to resolve it.
  w.cache->hit.reset();
  ASSERT_TRUE(w.launch(kLaunchPage, "720"));
  auto args = ytdlp.args();
  EXPECT_NE(std::find(args.begin(), args.end(), "--dump-json"), args.end());
  EXPECT_EQ(args.back(), kLaunchPage);
  auto plays = w.plays();
  // Fatal on a wrong count, because both entries are indexed below.
  ASSERT_EQ(plays.size(), 2u);
  EXPECT_EQ(plays[0].first, (w.media / "cached.mp4").string());
  // The "split" answer has picture and sound at separate addresses: the video becomes the source
  // and the sound goes in through --audio-file.
  EXPECT_TRUE(plays[1].first.starts_with("https://")) << plays[1].first;
  EXPECT_TRUE(plays[1].second.starts_with("--audio-file=https://")) << plays[1].second;
  // One fill after two launches: the hit added none.
  ASSERT_EQ(w.cache->fills.size(), 1u);
  // The cache is given the same video address the player was started with, along with the
  // requested quality.
  EXPECT_EQ(w.cache->fills[0], std::string(kLaunchPage) + " " + plays[1].first + " 720");
  EXPECT_EQ(w.cache->lookups, (std::vector<std::string>{std::string(kLaunchPage), std::string(kLaunchPage)}));
  EXPECT_TRUE(w.logged("🌐 Resolving online video via yt-dlp: " + std::string(kLaunchPage)));
}

TEST(VideoLaunch, AFailedResolutionOrAGuardRefusalLeavesThePlayingVideoAlone) {
  LaunchWorld w;
  // Something has to be playing first, or the checks at the end would have nothing to lose.
  ASSERT_TRUE(w.launch((w.media / "clip.mp4").string()));
  {
    // The block ends this fake's scope before the hand-written script takes over.
    FakeYtdlpScope ytdlp("private");
    auto r = w.launch(kLaunchPage);
    ASSERT_FALSE(r);
    // Pins that the failure carries a code, without fixing which one.
    EXPECT_TRUE(r.error().text().starts_with("[E_")) << r.error().text();
  }
  // A yt-dlp that answers with a stream on a private address.
  testing::TempDir bin;
  w.ytdlp = bin / "yt-dlp";
  // The script prints the same JSON whatever its arguments are. Its address is https, so the
  // refusal below comes from the host and not from the scheme.
  testing::write_text(w.ytdlp,
                      "#!/bin/sh\ncat <<'EOF'\n{\"title\":\"t\",\"url\":\"https://127.0.0.1:8443/v.mp4\","
                      "\"resolution\":\"1x1\"}\nEOF\n");
  // Without the execute bit the script could not be started, and the launch would fail before
  // reaching the guard.
  fs::permissions(w.ytdlp, fs::perms::owner_all);
  // A fresh video state, so that nothing the first one learned about yt-dlp's location can carry
  // over. It shares the recording cache, so the check on fills covers both failed launches.
  VideoState video([&]() -> std::optional<fs::path> { return w.ytdlp; });
  video.online_cache = w.cache;
  auto r = mpv_launch(*w.state, VideoLaunchEnv{{w.media.path()}, &video}, kLaunchPage, std::nullopt, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Resolved stream URL host is not public (SSRF guard).");
  EXPECT_TRUE(w.cache->fills.empty());
  // The one start is that of the local clip; neither failed launch got as far as starting a
  // player.
  EXPECT_EQ(w.plays().size(), 1u);
  std::lock_guard lock(w.state->mu);
  ASSERT_TRUE(w.state->process && w.state->process->child) << "the local video still plays";
}

// A null video state gives the same error as a missing yt-dlp, and must not be dereferenced.
TEST(VideoLaunch, WithoutAVideoStateAPageCannotBeResolved) {
  LaunchWorld w;
  auto r = mpv_launch(*w.state, VideoLaunchEnv{{w.media.path()}, nullptr}, kLaunchPage, std::nullopt, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "[E_YTDLP_NOT_FOUND]");
}

// Each case starts the clip, begins a page launch on a second thread, acts while yt-dlp is still
// sleeping, and then checks that the late answer started no player. The clip survives just in the
// case that launches it again.
TEST(VideoLaunch, AStopOrANewerLaunchDuringAResolveLeavesNoPlayerOfThePage) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    std::function<void(LaunchWorld&)> meanwhile;
    bool clip_playing_after;
  };
  const std::vector<Case> cases = {
      {"stop", [](LaunchWorld& w) { EXPECT_TRUE(mpv_stop(*w.state)); }, false},
      // What the switch to the space scene runs.
      {"switch to space", [](LaunchWorld& w) { mpv::stop_and_remove_player(*w.state); }, false},
      {"newer launch", [](LaunchWorld& w) { EXPECT_TRUE(w.launch((w.media / "clip.mp4").string())); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LaunchWorld w;
    FakeYtdlpScope ytdlp("muxed");
    // A yt-dlp that takes its time over the page.
    testing::TempDir bin;
    w.ytdlp = bin / "yt-dlp";
    // The delay applies to the --dump-json call alone, so other calls stay quick. `exec` then
    // hands the unchanged arguments to the fake yt-dlp, which answers as "muxed".
    testing::write_text(w.ytdlp, "#!/bin/sh\ncase \"$*\" in *--dump-json*) sleep 1.5 ;; esac\nexec '" +
                                     testing::fake_ytdlp_path().string() + "' \"$@\"\n");
    fs::permissions(w.ytdlp, fs::perms::owner_all);
    ASSERT_TRUE(w.launch((w.media / "clip.mp4").string()));

    auto page = std::async(std::launch::async, [&] { return w.launch(kLaunchPage); });
    // Gives the page launch time to reach the sleeping script. That leaves about 1.2 s of its 1.5
    // s for the action, which has to finish before the resolution does.
    std::this_thread::sleep_for(300ms);
    c.meanwhile(w);
    // Waiting here also makes the checks below final, since the page launch can no longer start
    // anything.
    ASSERT_TRUE(page.get()) << "an overtaken launch answers success";

    // The clip's starts have a file path as source; an https source would be the page's stream.
    for (const auto& [source, audio] : w.plays()) EXPECT_FALSE(source.starts_with("https://")) << source;
    std::lock_guard lock(w.state->mu);
    EXPECT_EQ(w.state->process && w.state->process->child, c.clip_playing_after);
    if (c.clip_playing_after) {
      // A child alone would not tell whose player it is, so the source is compared too.
      EXPECT_EQ(w.state->process->source, fs::canonical(w.media / "clip.mp4").string());
    }
  }
}

TEST(VideoLaunch, APlayerThatEndsWhileStartingIsAFailedLaunchWithItsOwnComplaints) {
  LaunchWorld w;
  // Makes the fake player fail to open its video output, so it ends before a window exists.
  w.mpv.script("vo_fail 300\n");
  auto r = w.launch((w.media / "clip.mp4").string());
  ASSERT_FALSE(r) << "reported as launched";
  const std::string text = r.error().text();
  // The pid differs from run to run, so the text is checked in parts: the opening, the exit
  // status, and the player's own output after the dash.
  EXPECT_TRUE(text.starts_with("MPV exited before creating a window (pid=")) << text;
  EXPECT_NE(text.find("exit status: 1 — "), std::string::npos) << text;
  EXPECT_NE(text.find("Error opening/initializing the VO window."), std::string::npos) << text;
  EXPECT_FALSE(w.logged("✅ MPV launched successfully"));
  auto errors = w.logs.messages(log::Level::Error, "MPV");
  // The failure is logged once, and that entry carries the player's last words as well.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("Exiting... (Fatal error)"), std::string::npos) << errors[0];
}

}  // namespace
}  // namespace calyvane::commands
