/*
 * Checks the ffmpeg support code at two levels: helpers such as progress parsing, the stderr
 * digest and argument building are called directly, while whole runs go through run_gif_export and
 * run_stream_clip. The FakeRun tests start a fake ffmpeg whose way of ending is picked by an
 * environment variable, so stalls, failed writes and failing exits come on demand. The
 * GifExportRun tests use the real ffmpeg on small generated clips. Errors are compared by their
 * text, so the bracketed code and the detail after it both matter to callers. Where a test wraps a
 * run in remove_partial_output, that call deletes the leftover file of a failed run.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/process.hpp"
#include "services/ffmpeg/ffmpeg_run.hpp"
#include "services/ffmpeg/gif_export.hpp"
#include "services/ffmpeg/stream_clip.hpp"
#include "support/fake_ytdlp.hpp"
#include "support/log_capture.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/video_clips.hpp"

namespace calyvane {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::ScopedEnv;
using testing::TempDir;

// The fake is taken from the source tree, so CALYVANE_SOURCE_DIR has to be defined when these
// tests are built.
fs::path fake_ffmpeg() { return fs::path(CALYVANE_SOURCE_DIR) / "tests" / "fixtures" / "ffmpeg" / "ffmpeg"; }

TEST(FfmpegProgress, LinesParseOnlyAsMicrosecondsAfterTheExactKey) {
  struct Case {
    const char* line;
    // Length of the whole span in seconds, against which the percent is worked out: 2.5 s of 10
    // gives 25.
    double duration;
    std::optional<ProgressSample> want;
  };
  // The refused lines cover a missing number, a space before the key or the number, the
  // neighbouring key, a sign without digits or doubled, trailing text, and a twenty-digit value
  // that does not fit in 64 bits.
  const Case cases[] = {
      {"out_time_ms=N/A", 10, std::nullopt},
      {"out_time_ms=", 10, std::nullopt},
      {" out_time_ms=5000000", 10, std::nullopt},
      {"out_time_ms= 5000000", 10, std::nullopt},
      {"out_time_us=5000000", 10, std::nullopt},
      {"out_time_ms=+", 10, std::nullopt},
      {"out_time_ms=-", 10, std::nullopt},
      {"out_time_ms=+-5", 10, std::nullopt},
      {"out_time_ms=5x", 10, std::nullopt},
      {"out_time_ms=99999999999999999999", 10, std::nullopt},
      {"progress=continue", 10, std::nullopt},
      // ffmpeg 5.1 prints microseconds under the "ms" name.
      {"out_time_ms=+5000000", 10, ProgressSample{5, 50}},
      {"out_time_ms=2500000", 10, ProgressSample{2.5, 25}},
      {"out_time_ms=-1", 10, ProgressSample{-0.000001, 0}},
      {"out_time_ms=30000000", 10, ProgressSample{30, 100}},
  };
  for (const auto& c : cases) {
    auto got = parse_progress_line(c.line, c.duration);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.line;
    if (!got) continue;
    EXPECT_DOUBLE_EQ(got->seconds, c.want->seconds) << c.line;
    // The percent is held within 0 to 100 while the seconds are not: 30000000 over 10 s gives 30 s
    // but 100 percent, and -1 gives -0.000001 s but 0 percent.
    EXPECT_DOUBLE_EQ(got->percent, c.want->percent) << c.line;
  }
  // Fractions are dropped rather than rounded, so 99.99 does not show as finished. NaN and huge
  // values need results of their own, because converting them straight to an integer is undefined
  // behaviour in C++.
  EXPECT_EQ(whole_percent(99.99), 99);
  EXPECT_EQ(whole_percent(std::nan("")), 0);
  EXPECT_EQ(whole_percent(1e300), std::numeric_limits<std::int32_t>::max());
}

TEST(FfmpegStderr, FirstTwentyLinesLoggedAndTheDigestIsTheFirstErrorLineCut) {
  auto numbered = [](int n) {
    std::string t;
    for (int i = 1; i <= n; ++i) t += "line " + std::to_string(i) + "\n";
    return t;
  };
  {
    // Each block opens its own capture, so its counts do not include what an earlier block logged.
    LogCapture logs;
    EXPECT_EQ(capture_ffmpeg_stderr(numbered(20)), std::nullopt);
    auto lines = logs.messages(log::Level::Error, "FFMPEG");
    // One heading and twenty lines. Exactly twenty lines must not bring the truncation mark.
    ASSERT_EQ(lines.size(), 21u);
    EXPECT_EQ(lines.front(), "📝 FFmpeg stderr:");
    EXPECT_EQ(lines.back(), "   line 20");
  }
  {
    LogCapture logs;
    (void)capture_ffmpeg_stderr(numbered(21));
    auto lines = logs.messages(log::Level::Error, "FFMPEG");
    // With one line more, the list is heading, twenty lines and the mark, 22 in all; index 20 is
    // the twentieth line because the heading takes index 0.
    ASSERT_EQ(lines.size(), 22u);
    EXPECT_EQ(lines[20], "   line 20");
    EXPECT_EQ(lines.back(), "   ... (truncated)");
  }
  {
    LogCapture logs;
    // Empty stderr logs nothing, not even the heading.
    EXPECT_EQ(capture_ffmpeg_stderr(""), std::nullopt);
    EXPECT_TRUE(logs.messages(log::Level::Error, "FFMPEG").empty());
  }
  // The all-capitals word does not count as an error line, while "Error" and "error" do.
  EXPECT_EQ(capture_ffmpeg_stderr("ERROR: loud\nall fine\n"), std::nullopt);
  // The first matching line wins over the later one, and the carriage return at its end is
  // dropped.
  EXPECT_EQ(capture_ffmpeg_stderr("ok\nAn Error here\r\nerror later\n"), "An Error here");
  // A refused protocol is the reason even without the word.
  EXPECT_EQ(capture_ffmpeg_stderr("[hls @ 0x5] Protocol 'https' not on whitelist 'http,tcp'!\n"),
            "[hls @ 0x5] Protocol 'https' not on whitelist 'http,tcp'!");
  EXPECT_EQ(capture_ffmpeg_stderr("x: Protocol not found\n"), "x: Protocol not found");
  // 81 characters, the last two of them two-byte ones: cut to 80 characters.
  const std::string long_line = "error " + std::string(73, 'x') + "éé";
  // The cut counts characters, not bytes: 6 + 73 ASCII characters and one "é" make 80 characters
  // in 81 bytes. Cutting at 80 bytes would split the "é" and leave invalid UTF-8.
  EXPECT_EQ(capture_ffmpeg_stderr(long_line), "error " + std::string(73, 'x') + "é");
}

TEST(FfmpegOutput, CheckAndPartialRemoval) {
  TempDir dir;
  // A missing file and a file of zero bytes give the same error, so callers need not tell them
  // apart.
  EXPECT_EQ(check_output_file(dir / "missing").error().text(), "[E_OUTPUT_EMPTY]");
  testing::write_text(dir / "empty", "");
  EXPECT_EQ(check_output_file(dir / "empty").error().text(), "[E_OUTPUT_EMPTY]");
  testing::write_text(dir / "full", "x");
  EXPECT_TRUE(check_output_file(dir / "full"));

  LogCapture logs;
  Result<int> ok = 1;
  // The result is handed through unchanged in both directions; the file goes only when the result
  // holds an error.
  EXPECT_EQ(*remove_partial_output(ok, dir / "full"), 1);
  EXPECT_TRUE(fs::exists(dir / "full")) << "a success deletes nothing";
  Result<int> failed = fail_coded("E_VIDEO_PROCESS", "x");
  EXPECT_EQ(remove_partial_output(failed, dir / "full").error().text(), "[E_VIDEO_PROCESS] x");
  EXPECT_FALSE(fs::exists(dir / "full"));
  (void)remove_partial_output(failed, dir / "never");
  // The capture has been open since before the first call, so this also shows that the two earlier
  // calls gave no warning.
  EXPECT_TRUE(logs.messages(log::Level::Warn, "FFMPEG").empty()) << "a file that never existed is not an error";
}

TEST(FfmpegOutput, WriteFailuresAreToldApartFromOtherErrors) {
  struct Case {
    std::string stderr_text;
    std::optional<std::string> reason;
  };
  // The reason is the system's phrase alone, without the path or function name before it, and is
  // given once even when two lines carry it. The words "Error writing trailer" are not enough by
  // themselves: followed by "Invalid argument" they must give nothing, or a run without frames
  // would pass for a disk failure.
  const Case cases[] = {
      {"Error writing trailer of /lib/.staging/x/Sea_00m00s.gif: No space left on device\n"
       "Error closing file /lib/.staging/x/Sea_00m00s.gif: No space left on device\n",
       "No space left on device"},
      {"av_interleaved_write_frame(): Disk quota exceeded\nError writing trailer of o.mkv: Disk quota exceeded\n",
       "Disk quota exceeded"},
      {"[matroska @ 0x5] Error submitting a packet to the muxer: File too large\n", "File too large"},
      {"[h264 @ 0x1] error while decoding MB 3 4, bytestream -5\n", std::nullopt},
      {"[http @ 0x56] HTTP error 403 Forbidden\nConversion failed!\n", std::nullopt},
      // What the GIF muxer says of a run without a single frame.
      {"Error writing trailer of o.gif: Invalid argument\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(output_write_error(c.stderr_text), c.reason) << c.stderr_text;
}

TEST(GifExport, ArgumentsInOrderWithThreeDecimalsAndTheFilterGraph) {
  const auto args = gif_export_args("/lib/in.mp4", "/lib/out.gif", 12.5, 3, GifOptions{480, 10, 90});
  // The whole list is compared in order because ffmpeg applies options to the next file named: -ss
  // before -i seeks in the input, and -t after it limits the output.
  const std::vector<std::string> want = {
      "-y", "-hide_banner", "-loglevel", "error", "-nostats", "-ss", "12.500", "-protocol_whitelist", "file", "-i",
      "/lib/in.mp4", "-t", "3.000", "-filter_complex",
      "[0:v] fps=10:start_time=0,scale=480:-1:flags=lanczos,split [a][b]; [a] palettegen=stats_mode=diff [p]; [b] [p] "
      "paletteuse=dither=bayer:bayer_scale=5:diff_mode=rectangle",
      "-progress", "pipe:1", "/lib/out.gif"};
  EXPECT_EQ(args, want);
  // Without a width the source size is kept through iw:ih, and the lanczos flag is left out.
  EXPECT_TRUE(gif_filter_graph(GifOptions{std::nullopt, 15, 90}).starts_with("[0:v] fps=15:start_time=0,scale=iw:ih,split"));
  EXPECT_EQ(gif_export_args("a", "b", 0, 1, GifOptions{480, 10, 90}),
            gif_export_args("a", "b", 0, 1, GifOptions{480, 10, 10}))
      << "quality changes nothing in the run";
}

TEST(StreamClip, ArgumentsSeekEachInputAndCopy) {
  const std::vector<std::string> muxed = {"-y", "-hide_banner", "-loglevel", "error", "-nostats", "-ss", "75.000",
                                          "-i", "https://v.test/v", "-t", "55.500", "-c", "copy",
                                          "-avoid_negative_ts", "make_zero", "-progress", "pipe:1", "/o.mkv"};
  EXPECT_EQ(stream_clip_args("https://v.test/v", std::nullopt, "/o.mkv", 75, 55.5), muxed);
  const auto split = stream_clip_args("https://v.test/v", std::string("https://v.test/a"), "/o.mkv", 75, 55.5);
  // The second input adds four arguments at index 9, right after the first input's address. The
  // seek is repeated because an input option reaches only the next input; without it the audio
  // would start from zero.
  ASSERT_EQ(split.size(), muxed.size() + 4);
  EXPECT_EQ(std::vector<std::string>(split.begin() + 9, split.begin() + 13),
            (std::vector<std::string>{"-ss", "75.000", "-i", "https://v.test/a"}));
}

// The shared run against the fake ffmpeg: what each way of ending gives.
struct FakeRun : ::testing::Test {
  // Must stay above pids, whose initializer uses it: members are built in order of declaration and
  // destroyed in reverse.
  TempDir dir;
  std::optional<ScopedEnv> scenario;
  ScopedEnv pids{"FAKE_FFMPEG_PIDS", (dir / "pids").string()};
  // Short, so that tests which wait for a limit end quickly; the stall test reads the value back
  // as "1s" in the error.
  FfmpegLimits limits{std::chrono::seconds(1), std::chrono::seconds(1)};

  // emplace destroys the previous ScopedEnv before building the next, so one test can play several
  // scenarios in turn.
  void play(const char* s) { scenario.emplace("FAKE_FFMPEG_SCENARIO", s); }
  // Reads numbers until one fails to parse; a missing file gives an empty list.
  std::vector<int> started_pids() const {
    std::vector<int> out;
    std::ifstream in(dir / "pids");
    for (int pid; in >> pid;) out.push_back(pid);
    return out;
  }
};

TEST_F(FakeRun, SilenceKillsTheGroupAndStallsAndTheCallerRemovesThePartialFile) {
  play("stall");
  auto r = remove_partial_output(
      run_gif_export(fake_ffmpeg(), dir / "in.mp4", dir / "out.gif", 0, 1, nullptr, GifOptions{}, limits),
      dir / "out.gif");
  EXPECT_EQ(r.error().text(), "[E_DOWNLOAD_STALLED] 1s");
  EXPECT_FALSE(fs::exists(dir / "out.gif"));
  const auto p = started_pids();
  // One run records two processes, and both have to go. Ending just the one the runner started
  // would leave the other alive.
  ASSERT_EQ(p.size(), 2u);
  for (int pid : p) EXPECT_TRUE(testing::process_gone_soon(pid)) << pid;
}

TEST_F(FakeRun, ProgressEveryFewTenthsNeverStallsEvenPastTheLimit) {
  play("steady");
  auto [sender, receiver] = make_channel<ClipProgressSample>();
  std::vector<ClipProgressSample> got;
  // The receiver moves into the thread, which drains it until recv gives nothing. The samples are
  // read here only after the join, so the vector needs no lock.
  std::thread relay([&, rx = std::move(receiver)]() mutable {
    while (auto s = rx.recv()) got.push_back(*s);
  });
  auto r = run_stream_clip(fake_ffmpeg(), "https://v.test/v", std::nullopt, dir / "out.mkv", 0, 1.2, &sender,
                           FfmpegLimits{std::chrono::seconds(2), std::chrono::seconds(5)});
  // Closing has to come before the join: the thread's loop ends when the channel does, so joining
  // first would wait forever.
  sender.close();
  relay.join();
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_EQ(got.size(), 13u) << "every sample and the final one";
  // Samples come in steps of a tenth of a second, so the sixth stands at 0.6 s, half of the 1.2 s
  // asked for.
  EXPECT_DOUBLE_EQ(got[5].seconds, 0.6);
  EXPECT_DOUBLE_EQ(got[5].percent, 50);
  // Percent comes first in this type, whereas ProgressSample starts with the seconds.
  EXPECT_EQ(got.back(), (ClipProgressSample{100, 1.2, 1.2}));
}

TEST_F(FakeRun, OutputEndedButStillRunningEndsWithTheRunnersOwnError) {
  play("linger");
  EXPECT_EQ(run_gif_export(fake_ffmpeg(), "in", dir / "o.gif", 0, 1, nullptr, {}, limits).error().text(),
            "[E_PROC_WAIT] gif export timeout");
  for (int pid : started_pids()) EXPECT_TRUE(testing::process_gone_soon(pid));
  // The same ending reads differently here: the clip run reports a stall without a duration, where
  // the GIF export passes on the runner's timeout.
  EXPECT_EQ(run_stream_clip(fake_ffmpeg(), "https://v.test/v", std::nullopt, dir / "o.mkv", 0, 1, nullptr, limits)
                .error()
                .text(),
            "[E_DOWNLOAD_STALLED]");
}

TEST_F(FakeRun, FailingExitGivesTheDigestAndACleanExitWithoutOutputIsEmpty) {
  play("fail");
  LogCapture logs;
  // The digest is the first error line; "Conversion failed!" comes through in the log, checked
  // below, but not in the error.
  EXPECT_EQ(run_gif_export(fake_ffmpeg(), "in", dir / "o.gif", 0, 1, nullptr, {}, limits).error().text(),
            "[E_VIDEO_PROCESS] [http @ 0x56] HTTP error 403 Forbidden");
  auto errors = logs.messages(log::Level::Error, "FFMPEG");
  EXPECT_NE(std::find(errors.begin(), errors.end(), "❌ ║     FFMPEG GIF EXPORT FAILED             ║"), errors.end());
  EXPECT_NE(std::find(errors.begin(), errors.end(), "   Conversion failed!"), errors.end());

  play("empty");
  EXPECT_EQ(run_gif_export(fake_ffmpeg(), "in", dir / "o.gif", 0, 1, nullptr, {}, limits).error().text(),
            "[E_OUTPUT_EMPTY]");
  // rfind with position 0 is a prefix test. The text after the code is left open.
  EXPECT_EQ(run_gif_export(dir / "no-such-ffmpeg", "in", dir / "o.gif", 0, 1, nullptr, {}, limits)
                .error()
                .text()
                .rfind("[E_FFMPEG_SPAWN] ", 0),
            0u);
}

TEST_F(FakeRun, ACleanExitAfterAFailedWriteIsAFailure) {
  play("trailer");
  LogCapture logs;
  auto gif = remove_partial_output(run_gif_export(fake_ffmpeg(), "in", dir / "o.gif", 0, 1, nullptr, {}, limits),
                                   dir / "o.gif");
  // The failure is read from stderr, since the exit status alone would let this run pass as a
  // success.
  EXPECT_EQ(gif.error().text(), "[E_IO] No space left on device");
  EXPECT_FALSE(fs::exists(dir / "o.gif"));
  auto clip = run_stream_clip(fake_ffmpeg(), "https://v.test/v", std::nullopt, dir / "o.mkv", 0, 1, nullptr, limits);
  EXPECT_EQ(clip.error().text(), "[E_IO] No space left on device");
  const auto errors = logs.messages(log::Level::Error, "FFMPEG");
  EXPECT_NE(std::find(errors.begin(), errors.end(), "❌ ffmpeg could not write its output: No space left on device"),
            errors.end());
}

// Frames of a GIF as ffprobe counts them.
int gif_frames(const fs::path& gif) {
  // -count_frames makes ffprobe decode the stream and count what it reads, and csv=p=0 prints the
  // bare number that atoi needs.
  auto run = platform::run_process(platform::ProcessSpec{
      "ffprobe",
      {"-v", "quiet", "-count_frames", "-select_streams", "v:0", "-show_entries", "stream=nb_read_frames", "-of",
       "csv=p=0", gif.string()},
      {},
      {}});
  // -1 matches no frame rate asked for, so a failed ffprobe fails the comparison.
  if (!run || !run->status.success()) return -1;
  return std::atoi(run->out.c_str());
}

TEST(GifExportRun, ASecondHoldsOneFramePerFramePerSecond) {
  // A source at 25 frames per second whose frames, after the seek, lie a
  // little past the span's start.
  TempDir dir;
  ASSERT_TRUE(testing::make_clip(dir / "src.mp4", "mp4", 3.0, 25));
  for (int fps : {10, 15, 25}) {
    const auto out = dir / ("o" + std::to_string(fps) + ".gif");
    auto r = run_gif_export("ffmpeg", dir / "src.mp4", out, 0.5, 1.0, nullptr,
                            GifOptions{160, static_cast<std::uint8_t>(fps), 90});
    ASSERT_TRUE(r) << r.error().text();
    // start_time=0 in the filter graph begins the output grid at the span's start, whatever the
    // first frame's own time, so 10 fps gives 10 frames and not 9.
    EXPECT_EQ(gif_frames(out), fps) << fps << " fps";
  }
}

TEST(GifExportRun, ASpanWhollyPastTheEndIsEmptyNotADiskFailure) {
  TempDir dir;
  ASSERT_TRUE(testing::make_clip(dir / "src.mp4", "mp4", 2.0));
  // Starting at 1.5 s leaves half a second of the 2 s clip, which is enough for a GIF; starting at
  // 30 s leaves no frame at all.
  for (double start : {1.5, 30.0}) {  // partly, then wholly past the end
    const auto out = dir / "o.gif";
    auto r = remove_partial_output(run_gif_export("ffmpeg", dir / "src.mp4", out, start, 5.0, nullptr, GifOptions{}), out);
    if (start < 2.0) {
      ASSERT_TRUE(r) << r.error().text();
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "[E_OUTPUT_EMPTY]");
    // The first pass left its GIF at this same path, so this also shows that the older file does
    // not survive the failed run.
    EXPECT_FALSE(fs::exists(out));
  }
}

TEST_F(FakeRun, NothingStartsOrIsCreatedForAnEmptySpanAndMissingFoldersAreMade) {
  // The fake would succeed if it were started, so the errors below come from the check of the
  // span.
  play("ok");
  EXPECT_EQ(run_gif_export(fake_ffmpeg(), "in", dir / "new" / "o.gif", 0, 0, nullptr, {}, limits).error().text(),
            "[E_CLIP_DURATION_INVALID]");
  EXPECT_EQ(run_stream_clip(fake_ffmpeg(), "u", std::nullopt, dir / "new" / "o.mkv", 0, -1, nullptr, limits)
                .error()
                .text(),
            "[E_CLIP_DURATION_INVALID]");
  // The span is checked before the folder is made, otherwise "new" would exist by now.
  EXPECT_FALSE(fs::exists(dir / "new"));
  auto r = run_gif_export(fake_ffmpeg(), "in", dir / "new" / "deeper" / "o.gif", 0, 1, nullptr, {}, limits);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, dir / "new" / "deeper" / "o.gif");
}

}  // namespace
}  // namespace calyvane
