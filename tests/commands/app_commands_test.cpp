// The application mode, the video settings record, the theme, the splash
// switch and the video backend, as the pages call them; and the mode switch
// handing the wallpaper over between the hosts and the player.
#include "commands/app.hpp"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "services/mpv/mpv_state.hpp"
#include "services/video_state.hpp"
#include "support/fake_ytdlp.hpp"
#include "support/command_harness.hpp"
#include "support/fake_mpv.hpp"
#include "support/log_capture.hpp"

namespace calyvane::commands {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::CommandHarness;
using testing::err;
using testing::ok;

// Error answers carry their text in value. The type check comes before get, which would throw on
// anything but a string.
bool starts_with(const shell::CommandAnswer& a, std::string_view prefix) {
  return !a.ok && a.value.is_string() && a.value.get<std::string>().starts_with(prefix);
}

const json kDefaultRecord = {{"youtubeUrl", nullptr},       {"volume", 50},
                             {"loopEnabled", true},         {"autoAdvance", false},
                             {"autoplayLast", true},        {"lastVideo", nullptr},
                             {"videoBackend", "auto"},      {"ytdlpCookiesPath", nullptr},
                             {"ytdlpCookiesSource", "off"}, {"ytdlpCookiesBrowser", nullptr}};

// Counts the supervision passes a mode switch asks for.
struct ReconcileCounter {
  // The count is shared with the hook, which keeps its own pointer to it. A pass that is still
  // running when this object goes away then counts into live memory.
  std::shared_ptr<std::atomic<int>> passes = std::make_shared<std::atomic<int>>(0);
  ReconcileCounter() {
    set_host_reconcile_hook([p = passes](shell::Shell&) { ++*p; });
  }
  // The hook is set through a free function, so it is taken out here and the next test starts
  // without it.
  ~ReconcileCounter() { set_host_reconcile_hook(nullptr); }
};

TEST(AppCommands, ReadersAnswerTheStoredValueOrTheDefault) {
  struct Case {
    std::string file;
    std::string command;
    shell::CommandAnswer expected;  // an error answer is compared by its start
  };
  // What get_last_video should give for the sparse entry in the table: the missing details as
  // null, and the unknown videoId dropped.
  const json last = {{"id", "a"},        {"url", "https://youtu.be/a"}, {"title", nullptr},
                     {"thumbnail", nullptr}, {"channelTitle", nullptr},      {"duration", "PT1M"}};
  json with_volume = kDefaultRecord;
  with_volume["volume"] = 80;
  // The readers differ in how they take a wrong value. A mode of 3 or a volume of "50" is an
  // error, while the splash switch falls back to true for anything but a boolean: "off" and "no"
  // both leave it on, and false alone turns it off. A stored backend "MPV" is refused, although
  // set_video_backend accepts that spelling.
  const std::vector<Case> cases = {
      {"{}", "get_app_mode", ok("space")},
      {R"({"appMode":"local"})", "get_app_mode", ok("local")},
      {R"({"appMode":"cinema"})", "get_app_mode", ok("cinema")},
      {R"({"appMode":3})", "get_app_mode", err("[E_STORE_PARSE] appMode: ")},
      {"{}", "get_video_settings", ok(kDefaultRecord)},
      {R"({"video":{"volume":80,"extra":1}})", "get_video_settings", ok(with_volume)},
      {R"({"video":{"volume":"50"}})", "get_video_settings", err("[E_STORE_PARSE] video: ")},
      {R"({"video":{"videoBackend":"MPV"}})", "get_video_settings", err("[E_STORE_PARSE] video: ")},
      {"{}", "get_last_video", ok(nullptr)},
      {R"({"video":{"lastVideo":{"id":"a","url":"https://youtu.be/a","duration":"PT1M","videoId":"a"}}})",
       "get_last_video", ok(last)},
      {"{}", "is_splash_enabled", ok(true)},
      {R"({"splash":"off"})", "is_splash_enabled", ok(true)},
      {R"({"splash":{"enabled":"no"}})", "is_splash_enabled", ok(true)},
      {R"({"splash":{"enabled":false}})", "is_splash_enabled", ok(false)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + " " + c.command);
    CommandHarness h(c.file);
    auto answer = h.call(c.command);
    if (c.expected.ok) {
      EXPECT_EQ(answer, c.expected);
    } else {
      EXPECT_TRUE(starts_with(answer, c.expected.value.get<std::string>())) << answer.value;
    }
  }
}

TEST(AppCommands, ChoicesOutsideTheirSetAreRefusedWithTheTextAsSent) {
  ReconcileCounter counter;
  // None of these values is a default, so a refused call that stored something anyway would show
  // in the file.
  const std::string file = R"({"appMode":"video","theme":"light","video":{"volume":70}})";
  CommandHarness h(file);
  struct Case {
    std::string command, key, value, expected;
  };
  // Case and blanks are not forgiven, and the text comes back as it was sent: " space" leaves two
  // blanks after the code. With an empty text the answer ends at the bracket, without a trailing
  // blank.
  const std::vector<Case> cases = {
      {"set_app_mode", "mode", "Space", "[E_INVALID_MODE] Space"},
      {"set_app_mode", "mode", " space", "[E_INVALID_MODE]  space"},
      {"set_app_mode", "mode", "", "[E_INVALID_MODE]"},
      {"set_theme", "theme", "Dark", "[E_INVALID_THEME] Dark"},
      {"set_video_backend", "backend", "mpv ", "[E_INVALID_BACKEND] mpv "},
      {"set_video_backend", "backend", "vlc", "[E_INVALID_BACKEND] vlc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(h.call(c.command, {{c.key, c.value}}), err(c.expected)) << c.command << " " << c.value;
  }
  EXPECT_EQ(h.saved(), json::parse(file));
  // A refused mode must not ask for a supervision pass either.
  EXPECT_EQ(*counter.passes, 0);
}

TEST(AppCommands, WritersStoreTheirKeyAndKeepTheRest) {
  ReconcileCounter counter;
  testing::LogCapture logs;
  // The splash object and the video record both hold more than the commands below send, which
  // shows what each writer keeps.
  CommandHarness h(R"({"splash":{"enabled":true,"other":1},"video":{"volume":70,"lastVideo":{"id":"a","url":"u"}}})");
  EXPECT_EQ(h.call("set_app_mode", {{"mode", "gif"}}), ok(nullptr));
  EXPECT_EQ(h.call("set_theme", {{"theme", "light"}}), ok(nullptr));
  EXPECT_EQ(h.call("set_splash_enabled", {{"enabled", false}}), ok(nullptr));
  // The backend may be sent in capitals. It is stored as "mpv", while the log line repeats the
  // text as sent.
  EXPECT_EQ(h.call("set_video_backend", {{"backend", "MPV"}}), ok(nullptr));
  auto saved = h.saved();
  EXPECT_EQ(saved["appMode"], "gif");
  EXPECT_EQ(saved["theme"], "light");
  // The splash object is replaced whole, so "other" is gone. The video record is changed in place
  // instead and keeps its volume and last video.
  EXPECT_EQ(saved["splash"], (json{{"enabled", false}}));
  EXPECT_EQ(saved["video"]["videoBackend"], "mpv");
  EXPECT_EQ(saved["video"]["volume"], 70);
  EXPECT_EQ(saved["video"]["lastVideo"]["id"], "a");
  EXPECT_EQ(h.call("get_video_backend"), ok("mpv"));
  EXPECT_EQ(logs.messages(log::Level::Info, "SETTINGS"), std::vector<std::string>{"Video backend changed to: MPV"});
  // One pass for four writes: only the mode switch asks for it.
  EXPECT_EQ(*counter.passes, 1);
}

// A volume of -1 makes the record unreadable. Both writers change one member of it and have to
// give up, because they could write back nothing but defaults for the rest.
TEST(AppCommands, BackendChangeOnADamagedRecordWritesNothing) {
  const std::string file = R"({"video":{"volume":-1}})";
  CommandHarness h(file);
  EXPECT_TRUE(starts_with(h.call("set_video_backend", {{"backend", "html5"}}), "[E_STORE_PARSE] video: "));
  EXPECT_TRUE(starts_with(h.call("set_last_video", {{"videoInfo", {{"id", "b"}, {"url", "u"}}}}),
                          "[E_STORE_PARSE] video: "));
  EXPECT_EQ(h.saved(), json::parse(file));
}

TEST(AppCommands, LastVideoAndBackendWritesDoNotUndoAConcurrentSave) {
  // Each change is one update of the stored record: a save of the whole
  // record by the pages between two changes is kept, whatever the order.
  CommandHarness h("{}");
  // Holds the saver back until the main thread is ready, so that the two loops overlap instead of
  // running one after the other.
  std::atomic<bool> go{false};
  std::thread saver([&] {
    while (!go) std::this_thread::yield();
    for (int i = 0; i < 20; ++i) {
      // Each save carries the default lastVideo, which is null, and so wipes the last video. That
      // is why the final set_last_video comes after the join: until then either thread may have
      // been the last.
      auto settings = kDefaultRecord;
      settings["volume"] = 10;
      settings["videoBackend"] = "html5";
      EXPECT_EQ(h.call("save_video_settings", {{"settings", settings}}), ok(nullptr));
    }
  });
  go = true;
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(h.call("set_last_video", {{"videoInfo", {{"id", std::to_string(i)}, {"url", "u"}}}}), ok(nullptr));
  }
  saver.join();
  EXPECT_EQ(h.call("set_last_video", {{"videoInfo", {{"id", "last"}, {"url", "u"}}}}), ok(nullptr));
  auto video = h.saved()["video"];
  // A writer that kept a record read before the first save could bring back 50 and "auto". The
  // saver's values surviving shows that reading and writing are one step.
  EXPECT_EQ(video["volume"], 10);
  EXPECT_EQ(video["videoBackend"], "html5");
  EXPECT_EQ(video["lastVideo"]["id"], "last");
}

TEST(AppCommands, SwitchToSpaceStopsThePlayerAndEverySwitchReconcilesTheHosts) {
  testing::FakeMpvScope fake;
  ReconcileCounter counter;
  CommandHarness h("{}");
  // The null video and audio outputs keep the player from opening a window or a sound device.
  auto state = std::make_shared<mpv::MpvState>(std::make_shared<platform::OwnWindowPlayerWindows>(),
                                               mpv::MpvProfile{.vo = "null", .ao = "null"});
  // The test keeps its own pointer to the state, so it can look at the player that the commands
  // act on.
  h.shell().state().manage(state);
  testing::TempDir media;
  testing::write_text(media / "clip.mp4", "x");
  mpv::MpvLaunchRequest request;
  request.source = (media / "clip.mp4").string();
  ASSERT_TRUE(mpv::replace_mpv_instance(*state, request));

  EXPECT_EQ(h.call("set_app_mode", {{"mode", "local"}}), ok(nullptr));
  EXPECT_EQ(*counter.passes, 1);
  {
    // process is read under the state's mutex. The block is closed before the next command, which
    // must be able to reach the same state to stop the player.
    std::lock_guard lock(state->mu);
    EXPECT_TRUE(state->process && state->process->child) << "only a switch to space stops the player";
  }
  EXPECT_EQ(h.call("set_app_mode", {{"mode", "space"}}), ok(nullptr));
  EXPECT_EQ(*counter.passes, 2);
  // The stop runs in the background; wait (bounded) for the player to be
  // asked to quit.
  const std::string quit = R"({"command": ["quit"]})";
  // A fixed end for the polling: without it, a player that is never asked to quit would hang the
  // test.
  const auto until = std::chrono::steady_clock::now() + 20s;
  for (;;) {
    auto lines = fake.received();
    // The line has to match to the character, the blank after the colon included, because the
    // received lines are compared as text.
    if (std::find(lines.begin(), lines.end(), quit) != lines.end()) break;
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "the player was not stopped";
    std::this_thread::sleep_for(20ms);
  }
  {
    std::lock_guard lock(state->mu);
    // By the time the player has read its quit command, the state must already have let go of it.
    EXPECT_FALSE(state->process);
  }
  EXPECT_EQ(h.saved()["appMode"], "space");

  // With the legacy wallpaper window the hosts are not supervised at all.
  testing::ScopedEnv legacy("CALYVANE_LEGACY_WALLPAPER", "");
  // The variable is set to an empty text, and its presence alone counts. The mode is still stored,
  // but the counter stays at 2 instead of rising to 3.
  EXPECT_EQ(h.call("set_app_mode", {{"mode", "video"}}), ok(nullptr));
  EXPECT_EQ(*counter.passes, 2);
}

TEST(AppCommands, ModesHandOverBetweenALocalVideoAnOnlineVideoAndTheSpaceScene) {
  // Through the command table as the pages call it: each launch replaces
  // the one player, the switch to space leaves none.
  testing::FakeMpvScope fake;
  testing::FakeYtdlpScope ytdlp("muxed");
  ReconcileCounter counter;
  CommandHarness h("{}");
  auto state = std::make_shared<mpv::MpvState>(std::make_shared<platform::OwnWindowPlayerWindows>(),
                                               mpv::MpvProfile{.vo = "null", .ao = "null"});
  h.shell().state().manage(state);
  // The state is given a function that finds the downloader, and this one leads to the fake, so
  // the online video needs no network.
  h.shell().state().manage(std::make_shared<VideoState>(
      []() -> std::optional<std::filesystem::path> { return testing::fake_ytdlp_path(); }));
  const auto library = h.app_data().parent_path() / "local" / "local_videos";
  std::filesystem::create_directories(library);
  testing::write_text(library / "clip.mp4", "x");
  // Gives the current player's process id, or 0 when there is none. It takes the mutex itself and
  // must not be called with the mutex held.
  auto running = [&] {
    std::lock_guard lock(state->mu);
    return state->process && state->process->child ? state->process->pid : 0u;
  };

  EXPECT_EQ(h.call("set_app_mode", {{"mode", "local"}}), ok(nullptr));
  EXPECT_EQ(h.call("mpv_launch", {{"videoPath", (library / "clip.mp4").string()}}), ok(nullptr));
  const auto local_pid = running();
  EXPECT_NE(local_pid, 0u);
  EXPECT_EQ(h.call("set_app_mode", {{"mode", "video"}}), ok(nullptr));
  EXPECT_EQ(h.call("mpv_launch", {{"videoPath", "https://www.youtube.com/watch?v=Cv7x0Q2aB9k"}}), ok(nullptr));
  const auto online_pid = running();
  EXPECT_NE(online_pid, 0u);
  EXPECT_NE(online_pid, local_pid);
  // Checked at once, without polling: the second launch may answer only after the first player has
  // ended, or two players would run side by side for a while.
  EXPECT_TRUE(testing::process_gone(static_cast<int>(local_pid))) << "the local player was replaced";
  auto starts = fake.starts();
  ASSERT_EQ(starts.size(), 2u);
  // The last argument of the second start is the stream address that the fake downloader returned,
  // not the page address that was sent.
  EXPECT_TRUE(starts[1].back().starts_with("https://rr3---")) << starts[1].back();

  EXPECT_EQ(h.call("set_app_mode", {{"mode", "space"}}), ok(nullptr));
  const auto until = std::chrono::steady_clock::now() + 20s;
  // Unlike a replacement, the stop on a switch to space runs in the background, so its end has to
  // be waited for.
  while (!testing::process_gone(static_cast<int>(online_pid))) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "the online player still runs";
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(running(), 0u);
  EXPECT_EQ(fake.starts().size(), 2u) << "space starts no player";
  // One pass for each of the three switches, local, video and space; the two launches add none.
  EXPECT_EQ(*counter.passes, 3);
}

}  // namespace
}  // namespace calyvane::commands
