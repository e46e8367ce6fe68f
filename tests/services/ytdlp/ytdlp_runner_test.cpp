/*
 * Follows single yt-dlp runs from start to result. run_ytdlp starts the command, waits within a
 * time limit or until a stop is requested, and turns a failed exit into an error through the rules
 * that classify_ytdlp_error is tested for here; run_ytdlp_json also parses the output. The fake
 * plays one scenario per run and writes down process ids, which lets the tests check that a run
 * that ends early, or leaves a child behind, keeps no process alive.
 */
#include "services/ytdlp/ytdlp_runner.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/fake_ytdlp.hpp"
#include "support/log_capture.hpp"

namespace calyvane {
namespace {

using namespace std::chrono_literals;
using testing::FakeYtdlpScope;
using testing::fake_ytdlp_path;

// Two steps decide: the first line holding "ERROR:" or "error:" is picked, then the rows are tried
// on that line in a fixed order.
TEST(ClassifyYtdlpError, FirstMarkedLineAndRowOrderDecide) {
  struct Case {
    std::vector<std::string> lines;
    std::string text;
  };
  // A marked line that fits no row becomes the error text itself; without a marked line the
  // general [E_YTDLP_FAILED] is returned. In the three-line case the warning is passed over for
  // lack of a mark, "ERROR: Something odd" is picked and fits no row, and the private video below
  // it is never looked at. The mark depends on case: "Error:" alone does not count.
  const Case cases[] = {
      {{"ERROR: [youtube] x: Sign in to confirm you're not a bot"}, "[E_YT_LOGIN_REQUIRED]"},
      {{"ERROR: [youtube] x: Private video. Sign in if you've been granted access"}, "[E_YT_PRIVATE]"},
      {{"ERROR: [youtube] x: This video is private"}, "[E_YT_PRIVATE]"},
      {{"ERROR: The uploader has not made this video available in your country"}, "[E_YT_GEO_BLOCKED]"},
      {{"ERROR: [rutube] x: geo restriction applies"}, "[E_YT_GEO_BLOCKED]"},
      {{"ERROR: [youtube] x: Video unavailable"}, "[E_YT_UNAVAILABLE]"},
      {{"ERROR: This video is no longer available"}, "[E_YT_UNAVAILABLE]"},
      {{"ERROR: This video has been removed by the uploader"}, "[E_YT_UNAVAILABLE]"},
      {{"ERROR: [youtube] x: This video is age-restricted"}, "[E_YT_AGE_RESTRICTED]"},
      {{"ERROR: [youtube] x: Requested format is not available"}, "[E_YT_FORMAT_UNAVAILABLE]"},
      {{"ERROR: [youtube] x: Unable to download webpage: <urlopen error [Errno -3]>"}, "[E_YT_NETWORK]"},
      {{"yt_dlp.utils.DownloadError: error: getaddrinfo failed"}, "[E_YT_NETWORK]"},
      {{"ERROR: Read timed out."}, "[E_YT_NETWORK]"},
      // Two classes match: the earlier row wins.
      {{"ERROR: Sign in to confirm your age. This video is age-restricted"}, "[E_YT_LOGIN_REQUIRED]"},
      {{"ERROR: Private video. Sign in if you've been granted access"}, "[E_YT_PRIVATE]"},
      {{"ERROR: geo restricted"}, "[E_YT_GEO_BLOCKED]"},
      {{"ERROR: Video unavailable: age restriction"}, "[E_YT_UNAVAILABLE]"},
      // "webpage" holds "age": plain substrings.
      {{"ERROR: webpage restricted"}, "[E_YT_AGE_RESTRICTED]"},
      // "in your country" alone is no geo block.
      {{"ERROR: not shown in your country"}, "ERROR: not shown in your country"},
      // Only the first marked line is classified.
      {{"WARNING: private video maybe", "ERROR: Something odd", "ERROR: Private video"}, "ERROR: Something odd"},
      {{"ERROR: Unsupported URL: https://x"}, "ERROR: Unsupported URL: https://x"},
      {{"Error: capitalised only", "warning: nothing"}, "[E_YTDLP_FAILED]"},
      {{"WARNING: video unavailable"}, "[E_YTDLP_FAILED]"},
      {{}, "[E_YTDLP_FAILED]"},
  };
  for (const auto& c : cases) {
    // The case without lines has no front() to print.
    EXPECT_EQ(classify_ytdlp_error(c.lines).text(), c.text) << (c.lines.empty() ? "(none)" : c.lines.front());
  }
}

// The JSON test expects exactly these default arguments back from the fake, so both places have to
// change together.
YtdlpCommand fake_command(std::vector<std::string> args = {"--dump-json", "https://youtu.be/x"}) {
  return YtdlpCommand{fake_ytdlp_path(), std::move(args)};
}

TEST(RunYtdlp, FailuresOfTheFakeBecomeTheirClasses) {
  struct Case {
    const char* scenario;
    std::string text;
  };
  // "exit-only" gives no marked line to classify and so gets the general code, while
  // "unknown-error" shows yt-dlp's own line handed on unchanged.
  const Case cases[] = {
      {"private", "[E_YT_PRIVATE]"},
      {"age-gate", "[E_YT_LOGIN_REQUIRED]"},  // "sign in to confirm" comes before the age row
      {"unavailable", "[E_YT_UNAVAILABLE]"},
      {"unknown-error", "ERROR: Unsupported URL: https://www.youtube.com/feed/library"},
      {"exit-only", "[E_YTDLP_FAILED]"},
  };
  for (const auto& c : cases) {
    FakeYtdlpScope fake(c.scenario);
    auto r = run_ytdlp(fake_command(), 20s);
    ASSERT_FALSE(r.has_value()) << c.scenario;
    EXPECT_EQ(r.error().text(), c.text) << c.scenario;
  }
}

TEST(RunYtdlp, JsonOutputAndItsParseErrors) {
  {
    FakeYtdlpScope fake("split");
    auto r = run_ytdlp_json(fake_command(), 20s);
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ((*r)["format_id"], "313+251");
    // The command reaches the program as given: the runner adds no arguments of its own.
    EXPECT_EQ(fake.args(), (std::vector<std::string>{"--dump-json", "https://youtu.be/x"}));
  }
  // Empty output is a parse error too, not an empty object. Only the start of the text is
  // compared, since the rest is the JSON library's own wording.
  for (const char* scenario : {"empty", "not-json"}) {
    FakeYtdlpScope fake(scenario);
    auto r = run_ytdlp_json(fake_command(), 20s);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().text().starts_with("[E_JSON_PARSE] [json.exception.parse_error")) << r.error().text();
  }
}

TEST(RunYtdlp, TimeOutLeavesNoProcessOfTheGroupAlive) {
  FakeYtdlpScope fake("stall");
  auto started = std::chrono::steady_clock::now();
  auto r = run_ytdlp(fake_command(), 1s);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "[E_YTDLP_TIMEOUT] 1s");
  // Leaves room for ending the group after the 1 s limit, yet fails if the run waits much longer
  // for a stalled process.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
  auto pids = fake.pids();
  // Checked before the loop, which would prove nothing on an empty list.
  ASSERT_EQ(pids.size(), 2u) << "the fake wrote down itself and its child";
  for (int pid : pids) {
    for (int i = 0; i < 200 && !testing::process_gone(pid); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(testing::process_gone(pid)) << pid;
  }
}

TEST(RunYtdlp, DroppedRunEndsItsGroupAtOnceWithoutALogLine) {
  FakeYtdlpScope fake("stall");
  testing::LogCapture logs;
  std::stop_source drop;
  // Waits until both ids are written, so the stop hits a running group and not the start. After
  // 1000 × 10 ms = 10 s it stops the run anyway, so a fake that never reports cannot hang the
  // test.
  std::jthread dropper([&] {
    for (int i = 0; i < 1000 && fake.pids().size() < 2; ++i) std::this_thread::sleep_for(10ms);
    drop.request_stop();
  });
  const auto started = std::chrono::steady_clock::now();
  // The 120 s limit lies well above the 60 s bound below, so an end within the bound comes from
  // the stop request and not from the time limit.
  auto r = run_ytdlp(fake_command(), 120s, drop.get_token());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 60s) << "the run was not abandoned";
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "[E_YTDLP_CANCELLED]");
  // The text on the right is evaluated only when the check fails, and then there is an event for
  // front() to return.
  EXPECT_TRUE(logs.events().empty()) << logs.events().front().message;
  auto pids = fake.pids();
  ASSERT_EQ(pids.size(), 2u);
  for (int pid : pids) {
    for (int i = 0; i < 200 && !testing::process_gone(pid); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(testing::process_gone(pid)) << pid;
  }
}

TEST(RunYtdlp, ChildLeftRunningByYtdlpDoesNotHoldTheRun) {
  // A child inherits the output pipe unless it is redirected, so a run that waited for the end of
  // output could last as long as the child.
  FakeYtdlpScope fake("leftover");
  auto started = std::chrono::steady_clock::now();
  auto r = run_ytdlp_json(fake_command(), 20s);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
  auto pids = fake.pids();
  // The single id is the child's; it has to be gone as well, although the run itself succeeded.
  ASSERT_EQ(pids.size(), 1u);
  for (int i = 0; i < 200 && !testing::process_gone(pids[0]); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(testing::process_gone(pids[0]));
}

TEST(RunYtdlp, ProgramThatCannotStartIsASpawnError) {
  // Nothing ran, so there is no exit status or error output to classify; the code is followed by
  // the system's text for the missing file.
  auto r = run_ytdlp(YtdlpCommand{"/nonexistent/yt-dlp", {"--dump-json"}}, 5s);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "[E_YTDLP_SPAWN] No such file or directory");
}

}  // namespace
}  // namespace calyvane
