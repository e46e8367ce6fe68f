/*
 * Runs downloads through the fake yt-dlp, and one through an installed copy, and checks the
 * returned path or error text, the progress messages, the log lines and the processes left behind.
 * A download checks the address, starts the program, turns its progress lines into
 * DownloadProgress messages for the sink, and looks at the output file after a clean exit.
 * Received collects those messages, Fixture supplies the folder and the runner options, and
 * FakeYtdlpScope picks the scenario and reports arguments and process ids. Runs that fall silent,
 * are cancelled or exit with a failure have tests of their own.
 */
#include "services/ytdlp/ytdlp_download.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "support/fake_ytdlp.hpp"
#include "support/log_capture.hpp"
#include "support/scoped_env.hpp"
#include "support/scripted_http_server.hpp"
#include "support/temp_dir.hpp"

namespace calyvane {
namespace {

using namespace std::chrono_literals;
using testing::FakeYtdlpScope;
using testing::fake_ytdlp_path;

// Passes the default address check; a test that needs another address has to replace check_url in
// the options.
constexpr std::string_view kDownloadPage = "https://www.youtube.com/watch?v=Cv7x0Q2aB9k";

// Collects what the runner offers; optionally throws after taking each
// message, as a consumer that went away does.
struct Received {
  // Guards messages, so the sink may be called from a thread other than the one that reads all().
  std::mutex mu;
  std::vector<DownloadProgress> messages;
  bool throw_after = false;

  // The returned function holds a pointer to this object, so a Received must outlive the download
  // that uses its sink.
  DownloadProgressSink sink() {
    return [this](const DownloadProgress& p) {
      {
        std::lock_guard lock(mu);
        messages.push_back(p);
      }
      // Thrown only after the message is stored and the lock released, so a test can still compare
      // everything that was offered to a failing consumer.
      if (throw_after) throw std::runtime_error("receiver gone");
    };
  }
  // Returns a copy made under the lock; callers can walk it while more messages arrive.
  std::vector<DownloadProgress> all() {
    std::lock_guard lock(mu);
    return messages;
  }
};

struct Fixture {
  testing::TempDir dir;
  YtdlpCommonArgs common{std::string("/nonexistent")};  // no script runtime, no cookies
  DownloadRunnerOptions options() {
    DownloadRunnerOptions o;
    // The options point into this Fixture, which therefore has to outlive the download. Each call
    // returns a fresh set, so a test can change its limits freely.
    o.common = &common;
    o.ffmpeg_dir = [] { return std::optional<std::filesystem::path>("/opt/ffmpeg/bin"); };
    return o;
  }
  std::filesystem::path out(std::string name = "clip.mp4") const { return dir.path() / name; }
};

void expect_gone(const std::vector<int>& pids) {
  for (int pid : pids) {
    // A killed process disappears only once it has ended and been reaped, so each pid gets up to
    // 300 × 10 ms = 3 s before the check counts.
    for (int i = 0; i < 300 && !testing::process_gone(pid); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(testing::process_gone(pid)) << "pid " << pid << " outlived the download";
  }
}

TEST(YtdlpDownload, ProgressLinesParseOnlyWithAReadablePercentInRange) {
  struct Case {
    std::string line;
    std::optional<double> percent;
    std::optional<std::string> speed;
    std::optional<std::string> eta;
  };
  // The percent is read from the first token holding "%", with extra signs dropped ("12.5%%" gives
  // 12.5), and must lie from 0 to 100. Speed is the single word after "at", so "Unknown B/s" gives
  // "Unknown". The ETA is the whole rest of the line, so "00:42 (frag 12/80)" stays in one piece.
  // A missing part gives nullopt, but an "ETA " with nothing behind it gives an empty string.
  const Case cases[] = {
      {"[download]  45.3% of ~ 120.00MiB at  2.50MiB/s ETA 00:42 (frag 12/80)", 45.3, "2.50MiB/s", "00:42 (frag 12/80)"},
      {"[download] 100% of 12.00MiB in 00:05", 100.0, std::nullopt, std::nullopt},
      {"[download]   0.0% of ~ 1.00MiB at  Unknown B/s ETA Unknown", 0.0, "Unknown", "Unknown"},
      {"[download]  12.5%% of 3MiB ETA ", 12.5, std::nullopt, ""},
      {"[download]   NaN% of ~ 1.00MiB at  Unknown B/s ETA Unknown", std::nullopt, {}, {}},
      {"[download] 120.0% of ~ 1.00MiB at  2.50MiB/s ETA 00:00", std::nullopt, {}, {}},
      {"[download] -1% of 1MiB", std::nullopt, {}, {}},
      {"[download] Destination: /videos/a.mp4", std::nullopt, {}, {}},
      // Only the first token holding "%" counts.
      {"[download] about% 50% of 1MiB", std::nullopt, {}, {}},
      {"[ffmpeg] 50% done", std::nullopt, {}, {}},
  };
  for (const auto& c : cases) {
    auto p = parse_download_progress(c.line);
    ASSERT_EQ(p.has_value(), c.percent.has_value()) << c.line;
    // For a refused line there is nothing more to compare; the {} in those rows only fill the
    // fields.
    if (!p) continue;
    EXPECT_DOUBLE_EQ(p->percent, *c.percent) << c.line;
    EXPECT_EQ(p->speed, c.speed) << c.line;
    EXPECT_EQ(p->eta, c.eta) << c.line;
  }
}

TEST(YtdlpDownload, ArgumentsInOrderWithThePercentOfThePathEscaped) {
  const std::string selector = ytdlp_format_selector("720", true);
  const std::vector<std::string> head = {"--newline", "--progress", "--retries", "10", "--fragment-retries", "10",
                                         "-f", selector, "--merge-output-format", "mp4"};
  // The head is the same for all three calls, so only what follows the output format is spelled
  // out below.
  auto with = [&](std::vector<std::string> tail) {
    auto all = head;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  // yt-dlp reads the value of -o as a template: undoubled, "%(title)s" would be replaced by the
  // video's title and the file would land under another name. The ffmpeg folder is given here yet
  // does not appear, because it is passed only together with a section.
  EXPECT_EQ(ytdlp_download_args(kDownloadPage, "/v/100% %(title)s.mp4", selector, std::nullopt, "/opt/ffmpeg/bin"),
            with({"-o", "/v/100%% %%(title)s.mp4", std::string(kDownloadPage)}));
  const std::string reconnect = "ffmpeg_i:-reconnect 1 -reconnect_streamed 1 -reconnect_delay_max 5";
  EXPECT_EQ(ytdlp_download_args(kDownloadPage, "/v/a.mp4", selector, "*10-20", std::nullopt),
            with({"--download-sections", "*10-20", "--downloader-args", reconnect, "-o", "/v/a.mp4", std::string(kDownloadPage)}));
  EXPECT_EQ(ytdlp_download_args(kDownloadPage, "/v/a.mp4", selector, "*10-20", "/opt/ffmpeg/bin"),
            with({"--download-sections", "*10-20", "--downloader-args", reconnect, "--ffmpeg-location", "/opt/ffmpeg/bin",
                  "-o", "/v/a.mp4", std::string(kDownloadPage)}));
}

TEST(YtdlpDownload, ProgressFromStandardOutputReachesTheCallerAndTheFileIsChecked) {
  Fixture f;
  FakeYtdlpScope fake("download");
  testing::LogCapture logs;
  Received got;
  got.throw_after = true;  // a consumer that is gone never stops the download
  // The percent sign shows both sides of the escaping: the argument carries it doubled, while the
  // returned path is the one asked for.
  const auto out = f.out("100% sure.mp4");
  auto r = download_with_ytdlp(fake_ytdlp_path(), kDownloadPage, out, "yt-dQw4", "720", "*1-2", got.sink(), {}, f.options());
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(*r, out);

  // The whole command line: the common arguments (none here) and the list.
  auto args = fake.args();
  // Makes end() - 3 below a valid position.
  ASSERT_GE(args.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(args.end() - 3, args.end()),
            (std::vector<std::string>{"-o", (f.dir.path() / "100%% sure.mp4").string(), std::string(kDownloadPage)}));

  // The last 100 appears twice because the runner adds its own final message after the one parsed
  // from the program's last progress line.
  const std::vector<DownloadProgress> expected = {
      {"yt-dQw4", 0.0, "Unknown", "Unknown"},
      {"yt-dQw4", 45.3, "2.50MiB/s", "00:42 (frag 12/80)"},
      // After a line that is not UTF-8: the monitoring goes on.
      {"yt-dQw4", 100.0, std::nullopt, std::nullopt},
      {"yt-dQw4", 100.0, std::nullopt, std::nullopt},  // the final message
  };
  EXPECT_EQ(got.all(), expected);
  std::vector<std::string> remarks;
  // Other warnings under the same tag are passed over; of the program's own output exactly one
  // line may be repeated in the log.
  for (const auto& m : logs.messages(log::Level::Warn, "YTDLP")) {
    if (m.starts_with("⚠️  yt-dlp: ")) remarks.push_back(m);
  }
  EXPECT_EQ(remarks, (std::vector<std::string>{"⚠️  yt-dlp: WARNING: [youtube] Falling back to generic n function search"}));
}

// Lines on standard output have to count as signs of life too; a limit that watched only standard
// error would end this run.
TEST(YtdlpDownload, AHealthyDownloadThatOnlyWritesToStandardOutputIsNotStalled) {
  Fixture f;
  FakeYtdlpScope fake("download-quiet-err");
  Received got;
  auto options = f.options();
  options.stall_limit = 2s;  // shorter than the whole run, far longer than its pauses
  auto r = download_with_ytdlp(fake_ytdlp_path(), kDownloadPage, f.out(), "id", "best", std::nullopt, got.sink(), {}, options);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  // The final message is one of the 13, so 12 progress lines came through.
  EXPECT_EQ(got.all().size(), 13u);
}

TEST(YtdlpDownload, SilenceEndsTheWholeTree) {
  Fixture f;
  FakeYtdlpScope fake("download-escape");
  auto options = f.options();
  // The limit also shows up in the error text, so changing it here changes the expected "1s"
  // below.
  options.stall_limit = 1s;
  auto r = download_with_ytdlp(fake_ytdlp_path(), kDownloadPage, f.out(), "id", "best", std::nullopt, {}, {}, options);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "[E_DOWNLOAD_STALLED] 1s");
  auto pids = fake.pids();
  // The exact count matters: with an empty list expect_gone() would pass without having looked at
  // any process.
  ASSERT_EQ(pids.size(), 3u);
  // yt-dlp itself (reaped by its guard), its child, and the helper that
  // left its group and session.
  expect_gone(pids);
}

TEST(YtdlpDownload, CancelEndsYtdlpAndAllItStartedAtOnce) {
  Fixture f;
  FakeYtdlpScope fake("download-escape");
  std::stop_source cancel;
  // Lives outside the sink so that the thread is not joined inside the callback that starts it.
  // Declared after cancel, it is destroyed and joined first, so the stop source is still there
  // when the thread uses it. A second progress message would be harmless: assigning joins the old
  // thread, and a repeated request_stop() does nothing.
  std::jthread canceller;
  DownloadProgressSink sink = [&](const DownloadProgress&) {
    canceller = std::jthread([&] { cancel.request_stop(); });
  };
  // Measured from before the start, so the bound below covers starting the program, cancelling it
  // and ending its whole tree.
  const auto started = std::chrono::steady_clock::now();
  auto r = download_with_ytdlp(fake_ytdlp_path(), kDownloadPage, f.out(), "id", "best", std::nullopt, sink, cancel.get_token(),
                               f.options());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "[E_DOWNLOAD_CANCELLED]");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s) << "the 60 s sleep of the fake was not waited for";
  auto pids = fake.pids();
  ASSERT_EQ(pids.size(), 3u);
  expect_gone(pids);  // the setsid helper too

  // A token cancelled before anything was read ends the run at the first pass.
  std::stop_source early;
  early.request_stop();
  auto again = download_with_ytdlp(fake_ytdlp_path(), kDownloadPage, f.out(), "id", "best", std::nullopt, {}, early.get_token(),
                                   f.options());
  EXPECT_EQ(again.error().text(), "[E_DOWNLOAD_CANCELLED]");
}

TEST(YtdlpDownload, FailingExitDumpsTheLast200LinesAndClassifiesThem) {
  Fixture f;
  FakeYtdlpScope fake("download-fail");
  testing::LogCapture logs;
  auto r = download_with_ytdlp(fake_ytdlp_path(), kDownloadPage, f.out(), "id", "best", std::nullopt, {}, {}, f.options());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "[E_YT_PRIVATE]");

  auto errors = logs.messages(log::Level::Error, "YTDLP");
  auto header = std::find(errors.begin(), errors.end(), "📝 Full stderr output (200 lines):");
  ASSERT_NE(header, errors.end());
  // The header, 50 printed lines and the closing line make 52 entries, so header + 51 may be read.
  ASSERT_GE(errors.end() - header, 52);
  EXPECT_EQ(*(header - 2), "📄 Exit code: Some(1)");
  EXPECT_EQ(*(header + 1), "   [debug] line 52");  // 251 kept lines, the oldest 51 dropped
  // Only the first 50 of the 200 kept lines are printed: 52 + 49 = 101, which leaves 200 - 50 =
  // 150 for the closing line.
  EXPECT_EQ(*(header + 50), "   [debug] line 101");
  EXPECT_EQ(*(header + 51), "   ... (150 more lines truncated)");
  // The dump comes last: no other error entry may follow the closing line.
  EXPECT_EQ(header + 52, errors.end());
}

TEST(YtdlpDownload, CleanExitWithoutAFileIsOutputEmptyAfterTheFinalMessage) {
  // Each scenario gets a fresh folder, so no file from the first can satisfy the second.
  for (const char* scenario : {"download-empty", "download-missing"}) {
    Fixture f;
    FakeYtdlpScope fake(scenario);
    Received got;
    auto r = download_with_ytdlp(fake_ytdlp_path(), kDownloadPage, f.out(), "id", "best", std::nullopt, got.sink(), {},
                                 f.options());
    ASSERT_FALSE(r.has_value()) << scenario;
    EXPECT_EQ(r.error().text(), "[E_OUTPUT_EMPTY]") << scenario;
    ASSERT_FALSE(got.all().empty()) << scenario;
    // The 100 % message goes out before the file is checked. A consumer can therefore see 100 and
    // the download still fail; only the returned result tells success.
    EXPECT_EQ(got.all().back(), (DownloadProgress{"id", 100.0, std::nullopt, std::nullopt})) << scenario;
  }
}

TEST(YtdlpDownload, RefusedAddressAndMissingProgramStartNothing) {
  Fixture f;
  FakeYtdlpScope fake("download");
  // The same host over plain http is refused. The empty argument list below shows that the
  // decision falls before the program is started.
  auto refused = download_with_ytdlp(fake_ytdlp_path(), "http://www.youtube.com/watch?v=x", f.out(), "id", "best",
                                     std::nullopt, {}, {}, f.options());
  EXPECT_EQ(refused.error().text(), "[E_URL_INVALID]");
  EXPECT_TRUE(fake.args().empty());
  // The address is valid here, so the run gets as far as starting the program, and the error
  // carries the system's own text.
  auto missing = download_with_ytdlp("/nonexistent/yt-dlp", kDownloadPage, f.out(), "id", "best", std::nullopt, {}, {},
                                     f.options());
  EXPECT_EQ(missing.error().text(), "[E_YTDLP_SPAWN] No such file or directory");
}

// Debian's own yt-dlp, its generic extractor fetching a file from a loopback
// server: its progress arrives, and the file is complete.
TEST(YtdlpDownloadContract, RealYtdlpDownloadsFromALoopbackServer) {
  const std::filesystem::path real = "/usr/bin/yt-dlp";
  if (!std::filesystem::exists(real)) GTEST_SKIP() << "yt-dlp is not installed (/usr/bin/yt-dlp)";
  // "*" turns proxies off for every host, so that a proxy set on the machine does not catch the
  // loopback request. Programs differ in which spelling they read, hence both.
  testing::ScopedEnv no_proxy_lower("no_proxy", "*");
  testing::ScopedEnv no_proxy_upper("NO_PROXY", "*");

  // The odd 17 bytes make the last block a partial one, so a cut-off end changes the size.
  std::string body(3 * 1024 * 1024 + 17, '\0');
  // i * 131 repeats every 256 bytes; adding i / 4096 shifts the pattern by one per 4096-byte
  // block. Byte 0 is 0 and byte 4096 is 1, so neighbouring blocks that were swapped or repeated
  // show up in the comparison.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 131 + i / 4096) & 0xff);
  testing::ScriptedHttpServer server;
  server.route("/media/clip.mp4", testing::Script::respond(200, body, {{"Content-Type", "video/mp4"}}));

  Fixture f;
  Received got;
  auto options = f.options();
  // Replaces the check that answers [E_URL_INVALID], so that the loopback address reaches yt-dlp.
  options.check_url = [](std::string_view) -> Result<void> { return {}; };
  options.stall_limit = 60s;
  const auto out = f.out();
  auto r = download_with_ytdlp(real, server.url("/media/clip.mp4"), out, "loop", "best", std::nullopt, got.sink(), {},
                               options);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  std::ifstream in(out, std::ios::binary);
  std::string written((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(written.size(), body.size());
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both 3 MiB strings on a mismatch.
  EXPECT_TRUE(written == body) << "the downloaded bytes differ";
  auto messages = got.all();
  ASSERT_GE(messages.size(), 2u) << "yt-dlp's own progress lines arrive, then the final message";
  EXPECT_EQ(messages.back(), (DownloadProgress{"loop", 100.0, std::nullopt, std::nullopt}));
  // end() - 1 leaves out the final message, which carries no speed; the size check above keeps
  // that range valid.
  EXPECT_TRUE(std::any_of(messages.begin(), messages.end() - 1, [](const DownloadProgress& p) { return p.speed.has_value(); }))
      << "a progress line of yt-dlp with its speed";
}

}  // namespace
}  // namespace calyvane
