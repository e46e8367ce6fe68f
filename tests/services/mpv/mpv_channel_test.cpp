// The control channel against the stand-in player: exact lines, property
// answers among noise, slow and broken players, and the stop sequence.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "logging/log.hpp"
#include "platform/ipc_endpoint.hpp"
#include "services/mpv/mpv_channel.hpp"
#include "services/mpv/mpv_launch.hpp"
#include "services/mpv/mpv_state.hpp"
#include "support/fake_mpv.hpp"
#include "support/log_capture.hpp"

namespace calyvane::mpv {
namespace {

using namespace std::chrono_literals;
using testing::FakeMpvScope;
using testing::LogCapture;

// A record launched on the stand-in player without an embed target.
std::unique_ptr<MpvProcess> launch_fake(Result<void>* result = nullptr) {
  // The record is handed back even when the launch fails, so a test can still look at its child
  // and pipe.
  auto record = std::make_unique<MpvProcess>();
  // A new index for every launch gives each record a channel name of its own.
  record->pipe_name = *mpv_pipe_name(next_launch_index());
  platform::OwnWindowPlayerWindows windows;
  MpvProfile profile{.vo = "null", .ao = "null"};
  MpvLaunchRequest req{.source = "clip.mp4"};
  auto r = launch_mpv(req, *record, LaunchEnv{windows, profile, steady_clock()});
  if (result) *result = r;
  return record;
}

// Raw strings compare byte for byte, spacing included: the one-way commands have a space after
// each colon and comma, the property request has none.
TEST(MpvChannel, CommandLinesAreExact) {
  EXPECT_EQ(quit_line(), R"({"command": ["quit"]})");
  EXPECT_EQ(pause_line(true), R"({"command": ["set_property", "pause", true]})");
  EXPECT_EQ(pause_line(false), R"({"command": ["set_property", "pause", false]})");
  EXPECT_EQ(volume_line(100), R"({"command": ["set_property", "volume", 100]})");
  EXPECT_EQ(mute_line(true), R"({"command": ["set_property", "mute", true]})");
  EXPECT_EQ(loop_line(true), R"({"command": ["set_property", "loop-file", "inf"]})");
  EXPECT_EQ(loop_line(false), R"({"command": ["set_property", "loop-file", "no"]})");
  EXPECT_EQ(property_request_line("time-pos", 8), R"({"command":["get_property","time-pos"],"request_id":8})");
  // Seek positions print as plain decimals without an exponent: 1e-7 becomes 0.0000001 and 1e21 a
  // one with 21 zeros. Negative zero loses its sign.
  const std::pair<double, const char*> seeks[] = {{0, "0"},         {10, "10"},   {12.5, "12.5"}, {-0.0, "0"},
                                                  {0.1, "0.1"},     {1e-7, "0.0000001"}, {1e21, "1000000000000000000000"},
                                                  {3600.25, "3600.25"}};
  for (auto [v, text] : seeks) {
    EXPECT_EQ(seek_line(v), std::string(R"({"command": ["seek", )") + text + R"(, "absolute"]})") << v;
  }
}

// One player, one script and one query per case. Noise before the reply has to be skipped, while a
// value that is no number, an error answer, a timeout and a closed channel all come back as a
// successful result without a number.
TEST(MpvChannel, PropertyAnswersAmongNoiseSlownessAndBrokenPlayers) {
  struct Case {
    const char* name;
    std::string script;
    const char* property;
    std::optional<double> expected;
  };
  const std::vector<Case> cases = {
      {"plain answer", "prop time-pos 1.5\n", "time-pos", 1.5},
      {"event line first", "prop time-pos 1.5\nbefore_reply event\n", "time-pos", 1.5},
      {"stale id first", "prop time-pos 1.5\nbefore_reply wrong_id\n", "time-pos", 1.5},
      {"non-JSON lines first", "prop time-pos 1.5\nbefore_reply garbage\n", "time-pos", 1.5},
      {"invalid UTF-8 first", "prop time-pos 1.5\nbefore_reply bad_utf8\n", "time-pos", 1.5},
      {"over-long line first", "prop time-pos 1.5\nbefore_reply long_line\n", "time-pos", 1.5},
      {"true reads as 1", "prop eof-reached true\n", "eof-reached", 1.0},
      {"false reads as 0", "prop eof-reached false\n", "eof-reached", 0.0},
      {"null is no number", "prop duration null\n", "duration", std::nullopt},
      {"text is no number", "prop duration \"2\"\n", "duration", std::nullopt},
      {"error answer", "prop_error duration\n", "duration", std::nullopt},
      // Far past the limit: a query thread woken late on a loaded machine
      // finds a reply that came soon after the limit already waiting.
      {"too late", "prop time-pos 1.5\nreply_delay 2500\n", "time-pos", std::nullopt},
      {"closed mid-answer", "prop time-pos 1.5\nclose_mid_reply\n", "time-pos", std::nullopt},
  };
  for (const auto& c : cases) {
    FakeMpvScope fake(c.script);
    Result<void> launched;
    auto record = launch_fake(&launched);
    ASSERT_TRUE(launched) << c.name << ": " << launched.error().text();
    // Read right before the query: the check at the end of the loop then shows that a query uses
    // up one id whether or not it is answered, so a late reply to it cannot match the next one.
    const auto ids_before = record->pipe->next_request_id;
    auto started = std::chrono::steady_clock::now();
    // A generous limit where an answer comes, so a loaded machine cannot
    // turn it into a miss; the real limit where it must not come in time.
    auto v = get_mpv_property(*record, c.property, c.script.find("reply_delay") != std::string::npos ? kPropertyLimit : 5s);
    ASSERT_TRUE(v) << c.name;
    EXPECT_EQ(*v, c.expected) << c.name;
    // Never hangs: bounded by the query limit (generously, for a loaded machine).
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << c.name;
    EXPECT_EQ(record->pipe->next_request_id, ids_before + 1) << c.name;
  }
}

TEST(MpvChannel, ALongUnpolledStretchOfEventsDoesNotStarveTheNextQuery) {
  FakeMpvScope fake("prop duration 2.0\nchatter 3000\n");
  Result<void> launched;
  auto record = launch_fake(&launched);
  ASSERT_TRUE(launched);
  std::this_thread::sleep_for(200ms);  // the events pile up unread
  // The first query has to read past the backlog to its own reply; the second shows that the
  // channel is still in step afterwards.
  EXPECT_EQ(*get_mpv_property(*record, "duration", 5s), 2.0);
  EXPECT_EQ(*get_mpv_property(*record, "duration", 5s), 2.0);
}

TEST(MpvChannel, MissingChannelAndMissingProcessErrors) {
  // A record that was never launched: the query reports the missing pipe, while the command looks
  // for the process first.
  MpvProcess bare;
  EXPECT_EQ(get_mpv_property(bare, "time-pos").error().text(), "Not connected to MPV pipe");
  EXPECT_EQ(send_mpv_command(bare, quit_line()).error().text(), "MPV process not started");

  FakeMpvScope fake;
  Result<void> launched;
  auto record = launch_fake(&launched);
  ASSERT_TRUE(launched);
  // The process still runs, which separates the missing channel from the missing process.
  record->pipe.reset();
  EXPECT_EQ(send_mpv_command(*record, pause_line(true)).error().text(), "Not connected to MPV pipe. Is MPV running?");
  EXPECT_FALSE(pause_mpv(*record));
  // The flag follows a command that went out, so a failed pause leaves it false.
  EXPECT_FALSE(record->paused);

  record->child->kill_group();
  // Waiting lets the exit be seen. The pipe is still missing, so the answer also shows that the
  // exit is checked before the channel; 9 is SIGKILL.
  record->child->wait(5s);
  EXPECT_EQ(send_mpv_command(*record, pause_line(true)).error().text(),
            "MPV process has exited with status: signal: 9");
}

TEST(MpvChannel, LaunchFailuresNameTheirCause) {
  {
    // The search path and the override variable both lead nowhere, so the launch fails with no
    // player to start.
    testing::ScopedEnv path("PATH", "/nonexistent");
    testing::ScopedEnv mpv("CALYVANE_MPV_PATH", "/nonexistent/mpv");
    Result<void> r;
    launch_fake(&r);
    EXPECT_EQ(r.error().text(), "MPV not found in PATH. Please install MPV.");
  }
  {
    FakeMpvScope fake("exit 3\n");
    Result<void> r;
    auto record = launch_fake(&r);
    EXPECT_EQ(r.error().text(), "MPV exited before pipe creation: exit status: 3");
    // A failed launch keeps the child in the record, but without a pipe.
    EXPECT_TRUE(record->child.has_value());
    EXPECT_FALSE(record->pipe);
  }
  {
    // launch_fake passes the steady clock, so this case waits the five seconds in real time.
    FakeMpvScope fake("no_socket\n");
    Result<void> r;
    auto record = launch_fake(&r);
    EXPECT_EQ(r.error().text(), "Pipe not ready after 5s");
  }
}

TEST(MpvChannel, StopQuitsGracefullyOrKillsAPlayerThatIgnoresQuit) {
  for (bool ignores : {false, true}) {
    FakeMpvScope fake(ignores ? "ignore_quit\n" : "");
    LogCapture logs;
    Result<void> launched;
    auto record = launch_fake(&launched);
    ASSERT_TRUE(launched);
    const auto pid = record->pid;
    EXPECT_EQ(current_mpv_pid(), 0u);  // published only once installed
    // launch_mpv alone leaves the id unpublished; this stands in for the installation, so that
    // stop_mpv has something to clear.
    publish_installed_mpv_pid(pid);
    stop_mpv(*record);
    auto warnings = logs.messages(log::Level::Warn, "MPV");
    const bool killed = std::find(warnings.begin(), warnings.end(), "⚠️  MPV still running, force killing...") !=
                        warnings.end();
    EXPECT_EQ(killed, ignores);
    EXPECT_FALSE(record->child || record->pipe || record->source);
    EXPECT_EQ(record->pid, 0u);
    EXPECT_EQ(current_mpv_pid(), 0u);
    EXPECT_FALSE(platform::ipc_endpoint_exists(record->pipe_name));
    // The quit line goes out in both rounds; even the player that ignores it has received it last.
    EXPECT_EQ(fake.received().back(), quit_line());
    // A stopped record answers as one never started; stopping again is harmless.
    EXPECT_EQ(send_mpv_command(*record, quit_line()).error().text(), "MPV process not started");
    stop_mpv(*record);
  }
}

// With 200 published, clearing 100 changes nothing and clearing 200 gives 0. The id is shared by
// the whole process, so the test leaves it at 0, the value the stop test expects before it
// publishes.
TEST(MpvChannel, StaleClearKeepsTheNewerPlayersId) {
  exchange_current_mpv_pid(200);
  clear_current_mpv_pid(100);
  EXPECT_EQ(current_mpv_pid(), 200u);
  clear_current_mpv_pid(200);
  EXPECT_EQ(current_mpv_pid(), 0u);
}

}  // namespace
}  // namespace calyvane::mpv
