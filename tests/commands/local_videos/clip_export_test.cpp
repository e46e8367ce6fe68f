/*
 * Saves clips and GIFs through the export functions with real ffmpeg and ffprobe, a fake yt-dlp
 * and scripted servers on loopback. The YouTube page is fetched as a section by yt-dlp, the other
 * page is resolved to a stream that ffmpeg cuts, and a GIF may also start from a local file. The
 * fixture wires the library, temporary folder and hooks into one environment and records the
 * progress events under a mutex, as some jobs run on a second thread. Tests then check the
 * returned entry or error and what is left in the library, staging and temporary folders.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "commands/local_videos/clip_export.hpp"
#include "commands/local_videos/download_jobs.hpp"
#include "commands/local_videos/path_checks.hpp"
#include "platform/process.hpp"
#include "services/ffmpeg/gif_export.hpp"
#include "services/ffmpeg/stream_relay.hpp"
#include "services/json_writer.hpp"
#include "support/command_harness.hpp"
#include "support/fake_ytdlp.hpp"
#include "support/hls_origin.hpp"
#include "support/http_test_clients.hpp"
#include "support/log_capture.hpp"
#include "support/scoped_env.hpp"
#include "support/scripted_http_server.hpp"
#include "support/small_filesystem.hpp"
#include "support/temp_dir.hpp"
#include "support/video_clips.hpp"

namespace calyvane::commands {
namespace {

namespace fs = std::filesystem;
using testing::FakeYtdlpScope;
using testing::ScopedEnv;
using testing::TempDir;

constexpr const char* kYoutubePage = "https://www.youtube.com/watch?v=Cv7x0Q2aB9k";
constexpr const char* kRutubePage = "https://rutube.ru/video/0123456789abcdef0123456789abcdef/";

struct Event {
  std::string name;
  nlohmann::json payload;
};

// Clips made once: a 1-second MP4 and a 2-second MKV of the test pattern.
const fs::path& longer_clips() {
  static TempDir dir;
  // Static, so the clips are made once per process and later calls only return the folder. The
  // second clip is not tried if the first fails.
  static const bool made = testing::make_clip(dir / "one.mp4", "mp4", 1.0) && testing::make_clip(dir / "two.mkv", "mkv", 2.0);
  EXPECT_TRUE(made) << "ffmpeg could not make the clips";
  return dir.path();
}

// A library with real ffmpeg and ffprobe under a home of its own (its
// Downloads folder is allowed), the fake yt-dlp, and the events recorded.
struct ClipExport : ::testing::Test {
  // First, because the variables, paths and library below are placed under it; it is also
  // destroyed after the members that use those paths.
  TempDir home;
  ScopedEnv home_env{"HOME", home.path().string()};
  ScopedEnv config_env{"XDG_CONFIG_HOME", (home / "cfg").string()};
  fs::path downloads = home / "Downloads";
  fs::path temp = home / "tmp";
  std::shared_ptr<LocalVideosState> state;
  // The lookup is replaced, so no yt-dlp installed on the machine is used.
  YtdlpPathSlot ytdlp{YtdlpPathSlot::Locator([] { return std::optional(testing::fake_ytdlp_path()); })};
  YtdlpCommonArgs common{std::string("/nonexistent")};
  // Guards events, which a job thread appends to while the test thread polls.
  std::mutex mu;
  std::vector<Event> events;
  ClipExportEnv env;

  void SetUp() override {
    fs::create_directories(downloads);
    fs::create_directories(temp);
    // These roots are kept outside the fixture; clearing them leaves no folder allowed by an
    // earlier test.
    set_user_video_roots({});
    LibraryLoadOptions o;
    o.ffmpeg = "ffmpeg";
    o.ffprobe = "ffprobe";
    state = load_local_library(home / "data", o);
    // The name arrives as a view and the payload by reference, so both are copied before the call
    // returns.
    env.emit = [this](std::string_view name, const nlohmann::json& payload) {
      std::lock_guard lock(mu);
      events.push_back({std::string(name), payload});
    };
    // The environment holds plain pointers to fixture members, so a job must be joined before the
    // test body ends.
    env.library = state.get();
    env.ytdlp = &ytdlp;
    env.ytdlp_options.common = &common;
    env.ytdlp_options.ffmpeg_dir = [] { return std::optional<fs::path>(); };
    env.temp_dir = temp;
    // The stream servers of these tests are on loopback.
    env.check_stream_host = [](std::string_view url) -> Result<std::string> { return std::string(url); };
    env.stream_client = testing::for_tests(stream_relay_client_config(), nullptr);
  }
  // Waits up to five seconds for queued JSON writes, while the folder they go to still exists.
  void TearDown() override { flush_json_writes(std::chrono::seconds(5)); }

  fs::path lib() const { return state->library.library_dir; }
  // Returns a copy, so checks can walk the events without holding the lock.
  std::vector<Event> seen() {
    std::lock_guard lock(mu);
    return events;
  }
  std::vector<std::string> phases() {
    std::vector<std::string> out;
    for (const auto& e : seen()) out.push_back(e.payload["phase"]);
    return out;
  }
  // Files of the library folder (the staging area aside) and the job
  // folders left in staging.
  std::vector<std::string> library_files() const {
    // Directory order is unspecified, so callers compare at most one name, or only the count.
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(lib()))
      if (e.path().filename() != kStagingFolderName) out.push_back(e.path().filename().string());
    return out;
  }
  std::size_t staging_entries() const {
    const auto staging = lib() / kStagingFolderName;
    if (!fs::exists(staging)) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(staging), fs::directory_iterator()));
  }
  bool wait_for_phase(const std::string& phase) {
    // Polls 500 times with 20 ms between, about ten seconds, before giving up.
    for (int i = 0; i < 500; ++i) {
      for (const auto& p : phases())
        if (p == phase) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
};

TEST_F(ClipExport, YoutubePageThroughSectionsEndsAsALibraryEntryWithItsTitle) {
  FakeYtdlpScope fake("download-clip");
  ScopedEnv clip("FAKE_YTDLP_CLIP", (longer_clips() / "one.mp4").string());
  auto r = save_local_clip(env, {kYoutubePage, "0:01", "0:02.5", "Night sky 100%", std::nullopt, std::nullopt});
  ASSERT_TRUE(r) << r.error().text();

  EXPECT_EQ(r->title, "Night sky 100%");
  EXPECT_EQ(r->format, "mp4");
  // The end of 2.5 s shows as 02s because names carry whole seconds. The title's percent sign
  // stays single here; it is doubled only in the template given to yt-dlp.
  EXPECT_TRUE(std::regex_match(r->file_name, std::regex("Night sky 100%_00m01s-00m02s_Cv7x0Q2aB9k_[0-9a-f]{8}\\.mp4")))
      << r->file_name;
  EXPECT_EQ(r->file_path, (lib() / r->file_name).string());
  EXPECT_EQ(r->width, 160u);
  EXPECT_EQ(library_files(), std::vector<std::string>{r->file_name});
  EXPECT_EQ(staging_entries(), 0u);
  {
    std::shared_lock lock(state->lock);
    ASSERT_EQ(state->library.videos.count(r->id), 1u);
    EXPECT_EQ(state->library.videos.at(r->id).title, "Night sky 100%");
  }
  const auto args = fake.args();
  auto at = std::find(args.begin(), args.end(), "--download-sections");
  ASSERT_NE(at, args.end());
  // Times are written in seconds with three decimals; the range keeps the half second that the
  // file name drops.
  EXPECT_EQ(*(at + 1), "*1.000-2.500");
  auto out = std::find(args.begin(), args.end(), "-o");
  ASSERT_NE(out, args.end());
  EXPECT_NE((out + 1)->find("Night sky 100%%_00m01s"), std::string::npos) << "a title's % is no template field";

  const auto ev = seen();
  std::vector<double> download;
  for (const auto& e : ev) {
    EXPECT_EQ(e.name, "local-video:save-progress");
    EXPECT_EQ(e.payload["videoId"], "Cv7x0Q2aB9k");
    if (e.payload["phase"] == "download") {
      EXPECT_FALSE(e.payload.contains("currentTime")) << "yt-dlp reports carry the percent only";
      download.push_back(e.payload["progress"]);
    }
  }
  ASSERT_GE(download.size(), 3u);
  EXPECT_DOUBLE_EQ(download[0], 27);  // 20 % of 10..95
  // The same mapping at 60 %: 10 + 0.6 × 85 = 61. The download ends at 95, which leaves room for
  // the library step at 98.
  EXPECT_DOUBLE_EQ(download[1], 61);
  EXPECT_DOUBLE_EQ(download.back(), 95);
  // The last event comes from the hand-off to the library and carries neither time field, only a
  // text.
  EXPECT_EQ(ev.back().payload, (nlohmann::json{{"progress", 98.0},
                                               {"videoId", "Cv7x0Q2aB9k"},
                                               {"phase", "library"},
                                               {"eta", "добавление в библиотеку..."}}));
}

TEST_F(ClipExport, OtherPagesAreCutFromTheStreamByRangeRequests) {
  // The body outlives the server: its threads may still be serving it
  // until the server stops.
  const std::string body = testing::read_text(longer_clips() / "two.mkv");
  testing::ScriptedHttpServer server;
  server.route("/v.mkv", [&](const testing::RecordedRequest& req) { return testing::serve_ranged(req, body, "video/x-matroska"); });
  FakeYtdlpScope fake("stream-local");
  ScopedEnv stream("FAKE_YTDLP_STREAM_URL", server.url("/v.mkv"));

  auto r = save_local_clip(env, {kRutubePage, "0:00.5", "0:01.5", "Cut", std::string("720"), std::string("cut-1")});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->title, "Cut");
  // The section keeps the container of the stream, here Matroska, where the YouTube page gave an
  // MP4.
  EXPECT_EQ(r->format, "mkv");
  EXPECT_TRUE(r->file_name.starts_with("Cut_00m00s-00m01s_0123456789abcdef0123456789abcdef_")) << r->file_name;
  // A range, not an exact second, because a cut without re-encoding depends on where key frames
  // lie.
  EXPECT_GT(r->duration, 0.5);
  EXPECT_LT(r->duration, 1.6);
  EXPECT_EQ(library_files(), std::vector<std::string>{r->file_name});
  EXPECT_EQ(staging_entries(), 0u);
  bool ranged = false;
  for (const auto& req : server.requests()) ranged = ranged || req.header("Range").has_value();
  EXPECT_TRUE(ranged) << "ffmpeg read the stream by range requests";

  const auto ev = seen();
  ASSERT_GE(ev.size(), 3u);
  EXPECT_EQ(ev.front().payload, (nlohmann::json{{"progress", 10.0},
                                                {"videoId", "0123456789abcdef0123456789abcdef"},
                                                {"phase", "urls"},
                                                {"eta", "получение URL потоков..."}}));
  // The last event but one is the end of the download. Its times count from the start of the
  // section: 1.5 - 0.5 = 1, for both the position and the total.
  const auto& last_download = ev[ev.size() - 2].payload;
  EXPECT_EQ(last_download["phase"], "download");
  EXPECT_DOUBLE_EQ(last_download["progress"].get<double>(), 95);
  EXPECT_DOUBLE_EQ(last_download["currentTime"].get<double>(), 1);
  EXPECT_DOUBLE_EQ(last_download["totalTime"].get<double>(), 1);
  EXPECT_EQ(ev.back().payload["phase"], "library");
  EXPECT_EQ(cancel_local_download("cut-1"), false) << "the job left the registry at its end";
}

TEST_F(ClipExport, RefusedStreamHostsAndFailedDownloadsLeaveNoTrace) {
  // With no hook set, the built-in host check applies instead of the pass-through from SetUp.
  env.check_stream_host = nullptr;  // the product's check
  {
    FakeYtdlpScope fake("stream-local");
    ScopedEnv stream("FAKE_YTDLP_STREAM_URL", "http://10.0.0.1/v.mkv");  // never contacted
    auto r = save_local_clip(env, {kRutubePage, "0:00", "0:01", "x", std::nullopt, std::nullopt});
    EXPECT_EQ(r.error().text(), "Resolved stream URL host is not public (SSRF guard).");
  }
  {
    FakeYtdlpScope fake("private");
    auto r = save_local_clip(env, {kRutubePage, "0:00", "0:01", "x", std::nullopt, std::nullopt});
    // An error from resolving the stream keeps yt-dlp's code behind a code of its own; the section
    // download below reports yt-dlp's code directly.
    EXPECT_TRUE(r.error().text().starts_with("[E_NO_STREAM_URL] [E_YT_PRIVATE]")) << r.error().text();
  }
  {
    FakeYtdlpScope fake("download-fail");
    auto r = save_local_clip(env, {kYoutubePage, "0:00", "0:01", "x", std::nullopt, std::nullopt});
    EXPECT_TRUE(r.error().text().starts_with("[E_YT_PRIVATE]")) << r.error().text();
  }
  EXPECT_EQ(save_local_clip(env, {kYoutubePage, "0:10", "0:10", "x", std::nullopt, std::nullopt}).error().text(),
            "[E_TIME_START_AFTER_END]");
  // Checked once after all four failures, so a leftover of any of them fails the test.
  EXPECT_TRUE(library_files().empty());
  EXPECT_EQ(staging_entries(), 0u);
}

// Admits 127.0.0.1 and nothing else: 127.0.0.2 stands for the private
// address a hostile stream server redirects to.
struct FirstLoopbackOnly : http::AddressPolicy {
  // Compared by the text of the address, so one loopback address is admitted and its neighbour
  // refused, without leaving the machine.
  bool admits(const http::IpAddress& address) const override { return address.to_string() == "127.0.0.1"; }
  bool allows_name_lookup() const override { return false; }
  std::string_view name() const override { return "127.0.0.1 only"; }
};

TEST_F(ClipExport, AStreamServerCannotRedirectFfmpegToAnAddressTheGuardRefuses) {
  const std::string body = testing::read_text(longer_clips() / "two.mkv");
  // Serves the same good video, so a followed redirect would end in a valid clip and the checks
  // below would notice it.
  testing::ScriptedHttpServer inside("127.0.0.2");
  inside.route("/v.mkv", [&](const testing::RecordedRequest& req) { return testing::serve_ranged(req, body, "video/x-matroska"); });
  testing::ScriptedHttpServer server;
  server.route("/v.mkv", testing::Script::redirect(302, inside.url("/v.mkv")));
  FakeYtdlpScope fake("stream-local");
  ScopedEnv stream("FAKE_YTDLP_STREAM_URL", server.url("/v.mkv"));
  // Static, so the policy outlives the client stored in the fixture's environment, which is
  // destroyed after this body's locals.
  static const FirstLoopbackOnly policy;
  env.stream_client = testing::for_tests(stream_relay_client_config(), nullptr, policy);

  auto r = save_local_clip(env, {kRutubePage, "0:00.5", "0:01.5", "Cut", std::nullopt, std::nullopt});
  ASSERT_FALSE(r) << "the answer of the refused address became a clip";
  EXPECT_TRUE(r.error().text().starts_with("[E_VIDEO_PROCESS] stream request failed: ")) << r.error().text();
  // The refusal comes before any request is sent, so the second server has nothing recorded, while
  // the first one was asked.
  EXPECT_TRUE(inside.requests().empty()) << "ffmpeg reached the refused address";
  EXPECT_FALSE(server.requests().empty());
  EXPECT_TRUE(library_files().empty());
  EXPECT_EQ(staging_entries(), 0u);
}

TEST_F(ClipExport, ASectionCutShortByAFailedStreamRequestNamesTheRequest) {
  // An HLS stream whose segments after the first cannot be had: ffmpeg
  // skips them and ends cleanly, with a second of the three asked for.
  const auto& hls = testing::hls_rendition();
  testing::ScriptedHttpServer inside("127.0.0.2");
  testing::ScriptedHttpServer server;
  const std::string first = testing::read_text(hls / "seg0.ts");
  server.route("/seg0.ts", [&](const testing::RecordedRequest& req) { return testing::serve_ranged(req, first, "video/mp2t"); });
  static const FirstLoopbackOnly policy;
  env.stream_client = testing::for_tests(stream_relay_client_config(), nullptr, policy);
  FakeYtdlpScope fake("stream-local");
  const struct {
    std::string later;  // where the later segments are
    std::string error;  // how the failure begins
  } cases[] = {
      {inside.url("/"), "[E_VIDEO_PROCESS] stream request failed: "},  // an address the guard refuses
      {"gone/", "[E_VIDEO_PROCESS] stream request answered 404 Not Found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.later);
    std::string playlist;
    std::istringstream lines(testing::read_text(hls / "v.m3u8"));
    // Copies the playlist line by line and prefixes the later segments only: seg1.ts becomes
    // gone/seg1.ts, which no route answers, or an address on the second host. Tags and seg0.ts
    // pass unchanged.
    for (std::string line; std::getline(lines, line);)
      playlist += (line.starts_with("seg") && line != "seg0.ts" ? c.later : "") + line + "\n";
    // The same path is routed again for each case, so the playlist of the current case is the one
    // served.
    server.route("/v.m3u8", testing::Script::respond(200, playlist, {{"Content-Type", "application/vnd.apple.mpegurl"}}));
    ScopedEnv stream("FAKE_YTDLP_STREAM_URL", server.url("/v.m3u8"));

    auto r = save_local_clip(env, {kRutubePage, "0:00", "0:03", "Cut", std::nullopt, std::nullopt});
    ASSERT_FALSE(r) << "a clip missing two of its three seconds became an entry";
    EXPECT_TRUE(r.error().text().starts_with(c.error)) << r.error().text();
  }
  EXPECT_TRUE(inside.requests().empty());
  EXPECT_TRUE(library_files().empty());
  EXPECT_EQ(staging_entries(), 0u);
}

TEST_F(ClipExport, ByteRangeAndAes128HlsStreamsBecomeClipsAndGifs) {
  // One media file read in ranges, and segments encrypted with AES-128
  // whose key sits on a second host: ffmpeg reads both through the relay.
  using testing::HlsKind;
  testing::ScriptedHttpServer server;
  testing::ScriptedHttpServer keys("127.0.0.2");
  const std::string key = testing::read_text(testing::hls_rendition(HlsKind::Aes128) / "key" / "k.bin");
  keys.route("/k.bin", testing::Script::respond(200, key, {{"Content-Type", "application/octet-stream"}}));
  testing::serve_hls(server, {{"/ranges/v.m3u8", testing::variant_with("", HlsKind::ByteRanges)}}, HlsKind::ByteRanges);
  testing::serve_hls(server, {{"/aes/v.m3u8", testing::variant_with("", HlsKind::Aes128, keys.url("/k.bin"))}},
                     HlsKind::Aes128);
  FakeYtdlpScope fake("stream-local");
  for (const char* path : {"/ranges/v.m3u8", "/aes/v.m3u8"}) {
    SCOPED_TRACE(path);
    ScopedEnv stream("FAKE_YTDLP_STREAM_URL", server.url(path));
    // A span past the first segment, so each later part is opened on its own.
    auto clip = save_local_clip(env, {kRutubePage, "0:01.5", "0:03.5", "Clip", std::nullopt, std::nullopt});
    ASSERT_TRUE(clip) << clip.error().text();
    EXPECT_GT(clip->duration, 1.5);
    auto gif = save_local_clip_gif(env, {kRutubePage, "0:01.5", "0:03", "Gif", std::nullopt, std::nullopt, std::nullopt});
    ASSERT_TRUE(gif) << gif.error().text();
    EXPECT_EQ(gif->format, "gif");
  }
  // A range starting past byte 0 shows that a later part of the single file was opened on its own.
  bool later_range = false;
  for (const auto& r : server.requests()) {
    const auto range = r.header("Range");
    later_range = later_range || (r.target == "/ranges/v.ts" && range && !range->starts_with("bytes=0-"));
  }
  EXPECT_TRUE(later_range) << "the single file was read in ranges";
  // The encrypted path is exported twice, as a clip and as a GIF, hence at least two key requests;
  // two paths with two exports each give the four files below.
  EXPECT_GE(keys.requests().size(), 2u) << "each export fetched the key from the second host";
  EXPECT_EQ(library_files().size(), 4u);
  EXPECT_EQ(staging_entries(), 0u);
  EXPECT_TRUE(fs::is_empty(temp));
}

TEST_F(ClipExport, CancelStopsTheSectionDownloadAndEverythingItStarted) {
  FakeYtdlpScope fake("download-stall");
  // A Result needs a value before the thread assigns it. It is read only after join(), which
  // orders the two threads.
  Result<LocalVideo> r = fail_message("not run");
  std::thread job([&] { r = save_local_clip(env, {kYoutubePage, "0:00", "0:01", "x", std::nullopt, std::string("stop-me")}); });
  // Cancelling waits for the first download event, so it meets a running yt-dlp and not a job that
  // has yet to register.
  ASSERT_TRUE(wait_for_phase("download"));
  EXPECT_EQ(cancel_local_download("stop-me"), true);
  job.join();
  EXPECT_EQ(r.error().text(), "[E_DOWNLOAD_CANCELLED]");
  EXPECT_TRUE(library_files().empty());
  EXPECT_EQ(staging_entries(), 0u);
  const auto pids = fake.pids();
  // Two processes were started for this download, and stopping only one of them would fail the
  // loop below.
  ASSERT_EQ(pids.size(), 2u);
  for (int pid : pids) EXPECT_TRUE(testing::process_gone_soon(pid)) << pid;
}

// Frames and width of a GIF as ffprobe counts them.
std::pair<int, int> gif_frames_and_width(const fs::path& gif) {
  // -count_frames makes ffprobe decode the stream and count, instead of relying on the header.
  auto run = platform::run_process(platform::ProcessSpec{
      "ffprobe",
      {"-v", "quiet", "-count_frames", "-print_format", "json", "-show_streams", gif.string()},
      {},
      {}});
  if (!run || !run->status.success()) return {-1, -1};
  // Parsing without exceptions gives a discarded value on bad output, which is no object and ends
  // in the -1 pair.
  auto j = nlohmann::json::parse(run->out, nullptr, false);
  if (!j.is_object() || j["streams"].empty()) return {-1, -1};
  const auto& s = j["streams"][0];
  return {std::stoi(s.value("nb_read_frames", std::string("-1"))), s.value("width", -1)};
}

TEST_F(ClipExport, GifOfALocalFileIsRenderedAndIndexed) {
  const auto source = downloads / "holiday.mp4";
  fs::copy_file(longer_clips() / "one.mp4", source);
  // The blanks around the path are trimmed before it is taken as a local file.
  auto r = save_local_clip_gif(env, {"  " + source.string() + " ", "0:00.2", "0:00.8", "Loop", 80u, std::uint8_t{10}, std::nullopt});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->format, "gif");
  EXPECT_EQ(r->title, "Loop");
  EXPECT_EQ(library_files(), std::vector<std::string>{r->file_name});
  EXPECT_EQ(staging_entries(), 0u);
  EXPECT_TRUE(fs::is_empty(temp)) << "a local source downloads nothing";
  const auto [frames, width] = gif_frames_and_width(lib() / r->file_name);
  EXPECT_EQ(width, 80);
  // 0.6 s at 10 frames per second is 6 frames; one either way is allowed for rounding at the ends.
  EXPECT_GE(frames, 5);
  EXPECT_LE(frames, 7);

  const auto ev = seen();
  ASSERT_GE(ev.size(), 3u);
  EXPECT_EQ(ev.front().name, "local-video:gif-progress");
  EXPECT_EQ(ev.front().payload["phase"], "convert");
  // Conversion begins at 50 even without a download, whose share is 5 to 50.
  EXPECT_DOUBLE_EQ(ev.front().payload["progress"].get<double>(), 50);
  EXPECT_EQ(ev.front().payload["eta"], "конвертация в GIF...");
  const std::string id = ev.front().payload["videoId"];
  EXPECT_TRUE(id.starts_with("video_")) << id;
  for (std::size_t i = 1; i + 1 < ev.size(); ++i) {
    EXPECT_EQ(ev[i].payload["phase"], "convert");
    EXPECT_LE(ev[i].payload["progress"].get<double>(), 95);
    EXPECT_NEAR(ev[i].payload["totalTime"].get<double>(), 0.6, 1e-9);
  }
  EXPECT_EQ(ev.back().payload["phase"], "library");
}

TEST_F(ClipExport, LocalGifSourcesPassTheLibrarysFileChecks) {
  const auto outside = home / "elsewhere";
  fs::create_directories(outside);
  fs::copy_file(longer_clips() / "one.mp4", outside / "a.mp4");
  testing::write_text(downloads / "fake.mp4", "this is no video at all");
  testing::write_text(downloads / "notes.txt", "text");
  struct Case {
    fs::path path;
    std::string want;
  };
  // Each case stops at a different check: the allowed roots, the file's contents against its
  // extension, the extension itself, and resolving the path.
  const Case cases[] = {
      {outside / "a.mp4", "[E_PATH_OUTSIDE_ROOTS]"},
      {downloads / "fake.mp4", "[E_FILE_BAD_HEADER] .mp4"},
      {downloads / "notes.txt", "[E_FILE_UNSUPPORTED] .txt"},
      {downloads / "missing.mp4", "[E_PATH_RESOLVE] No such file or directory"},
  };
  for (const auto& c : cases) {
    auto r = save_local_clip_gif(env, {c.path.string(), "0:00", "0:01", "x", std::nullopt, std::nullopt, std::nullopt});
    EXPECT_EQ(r.error().text(), c.want) << c.path;
  }
  EXPECT_TRUE(library_files().empty());
  EXPECT_EQ(staging_entries(), 0u);
  // The source is checked before the first event, so a refused one shows no progress at all.
  EXPECT_TRUE(seen().empty()) << "nothing was announced";
}

TEST_F(ClipExport, GifOfAnOnlineVideoDownloadsTheSectionToATemporaryFileFirst) {
  FakeYtdlpScope fake("download-clip");
  ScopedEnv clip("FAKE_YTDLP_CLIP", (longer_clips() / "one.mp4").string());
  // Both ends, 65 and 65.5 s, come out as 01m05s, since names drop the fraction; the UUID part
  // still tells files apart.
  auto r = save_local_clip_gif(env, {kYoutubePage, "1:05", "1:05.5", "Online", std::nullopt, std::nullopt, std::nullopt});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(std::regex_match(r->file_name, std::regex("Online_01m05s-01m05s_Cv7x0Q2aB9k_[0-9a-f]{8}\\.gif")))
      << r->file_name;
  EXPECT_TRUE(fs::is_empty(temp)) << "the temporary MP4 is gone";
  EXPECT_EQ(staging_entries(), 0u);
  const auto args = fake.args();
  auto out = std::find(args.begin(), args.end(), "-o");
  ASSERT_NE(out, args.end());
  EXPECT_TRUE(std::regex_match(*(out + 1), std::regex(".*/calyvane_gif_temp_Cv7x0Q2aB9k_[0-9a-f-]{36}\\.mp4")))
      << *(out + 1);

  const auto p = phases();
  ASSERT_FALSE(p.empty());
  EXPECT_EQ(p.front(), "download");
  auto convert = std::find(p.begin(), p.end(), "convert");
  ASSERT_NE(convert, p.end());
  // The phases may not interleave: everything before the first convert is download.
  EXPECT_TRUE(std::all_of(p.begin(), convert, [](const std::string& s) { return s == "download"; }));
  EXPECT_EQ(p.back(), "library");
  const auto ev = seen();
  // Worked out, 5 + 0.2 × 45. A GIF gives the download the lower half, where a clip runs it to 95.
  EXPECT_DOUBLE_EQ(ev.front().payload["progress"].get<double>(), 14);  // 20 % of 5..50
}

TEST_F(ClipExport, CancelledGifDownloadLeavesNoTemporaryFileAndNoChild) {
  FakeYtdlpScope fake("download-stall");
  Result<LocalVideo> r = fail_message("not run");
  std::thread job([&] { r = save_local_clip_gif(env, {kYoutubePage, "0:00", "0:01", "x", std::nullopt, std::nullopt, std::nullopt}); });
  ASSERT_TRUE(wait_for_phase("download"));
  // The job was started without an id of its own and is found under the name gif.
  EXPECT_EQ(cancel_local_download("gif"), true);
  job.join();
  EXPECT_EQ(r.error().text(), "[E_DOWNLOAD_CANCELLED]");
  EXPECT_TRUE(fs::is_empty(temp));
  EXPECT_TRUE(library_files().empty());
  for (int pid : fake.pids()) EXPECT_TRUE(testing::process_gone_soon(pid)) << pid;
}

TEST_F(ClipExport, HandOffKeepsAnUnindexableFileAndTheStemForARefusedTitle) {
  testing::write_text(lib() / "broken.mp4", "not a video");
  auto bad = add_rendered_clip_to_library(env.emit, *state, kSaveProgressEvent, "v1", lib() / "broken.mp4", "t");
  EXPECT_EQ(bad.error().text(), "[E_FILE_BAD_HEADER] .mp4");
  EXPECT_TRUE(fs::exists(lib() / "broken.mp4")) << "the rendered file is kept";

  fs::copy_file(longer_clips() / "one.mp4", lib() / "kept stem.mp4");
  auto r = add_rendered_clip_to_library(env.emit, *state, kGifProgressEvent, "v2", lib() / "kept stem.mp4",
                                        "bad\x01title");
  ASSERT_TRUE(r) << r.error().text();
  // The title holds a control character and is refused, so the entry falls back to the file's stem
  // instead of failing.
  EXPECT_EQ(r->title, "kept stem");
  const auto ev = seen();
  // One event per call: even the hand-off that failed had announced itself.
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[1].name, "local-video:gif-progress");
  EXPECT_EQ(ev[1].payload["videoId"], "v2");
}

// A library whose data root is a small file system, beside the fixture's.
struct SmallLibrary {
  // Declared before state, so the library is released before its file system goes.
  testing::SmallFilesystem disk;
  std::shared_ptr<LocalVideosState> state;
  explicit SmallLibrary(std::size_t bytes) : disk(bytes) {
    // Without a mount, state stays null; a test must pass the skip check before it touches the
    // library.
    if (!disk.mounted()) return;
    LibraryLoadOptions o;
    o.ffmpeg = "ffmpeg";
    o.ffprobe = "ffprobe";
    state = load_local_library(disk / "data", o);
  }
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    // Recursive, so files still in staging count as well.
    for (const auto& e : fs::recursive_directory_iterator(state->library.library_dir))
      if (e.is_regular_file()) out.push_back(e.path().string());
    return out;
  }
};

TEST_F(ClipExport, AGifCutShortByAFullDiskIsAFailureAndLeavesNothing) {
  const auto source = downloads / "wide.mp4";
  ASSERT_TRUE(testing::make_clip(source, "mp4", 4.0, 25));
  // The GIF's size, then a disk that takes all of it but its last buffer:
  // ffmpeg writes the frames, fails on the trailer, and exits with 0.
  const auto whole = temp / "whole.gif";
  // The width and frame rate match the export below, so this file's size predicts how much that
  // one writes.
  ASSERT_TRUE(run_gif_export("ffmpeg", source, whole, 0, 3, nullptr, GifOptions{480, 10, 90}));
  const auto size = fs::file_size(whole);
  ASSERT_GT(size, 2u * 32768u) << "too small a GIF to cut";
  // Rounds down to whole 32768-byte blocks: a GIF of 100000 bytes gets a disk of 98304, so the
  // last 1696 do not fit.
  SmallLibrary small(size / 32768 * 32768);
  CALYVANE_SKIP_WITHOUT_SMALL_FILESYSTEM(small.disk);
  // Only the library moves to the small disk; source and temporary files stay on the normal one,
  // so it is the write into the library that runs out.
  env.library = small.state.get();

  auto r = save_local_clip_gif(env, {source.string(), "0:00", "0:03", "Full", 480u, std::uint8_t{10}, std::nullopt});
  ASSERT_FALSE(r) << "a truncated GIF became an entry";
  EXPECT_EQ(r.error().text(), "[E_IO] No space left on device");
  EXPECT_TRUE(small.files().empty()) << "nothing under the final name, nothing in staging";
  EXPECT_TRUE(small.state->library.videos.empty());
}

TEST_F(ClipExport, AStreamCopyCutShortByAFullDiskIsAFailureAndLeavesNothing) {
  const auto source = temp / "long.mkv";
  ASSERT_TRUE(testing::make_clip(source, "mkv", 4.0, 25));
  const std::string body = testing::read_text(source);
  testing::ScriptedHttpServer server;
  server.route("/v.mkv", [&](const testing::RecordedRequest& req) { return testing::serve_ranged(req, body, "video/x-matroska"); });
  FakeYtdlpScope fake("stream-local");
  ScopedEnv stream("FAKE_YTDLP_STREAM_URL", server.url("/v.mkv"));
  ASSERT_GT(body.size(), 2u * 32768u);
  // Half the stream, rounded down to whole 4096-byte blocks: a body of 100001 bytes gives 49152.
  // The copy therefore runs out of space in the middle, not at its end as the GIF does.
  SmallLibrary small(body.size() / 2 / 4096 * 4096);
  CALYVANE_SKIP_WITHOUT_SMALL_FILESYSTEM(small.disk);
  env.library = small.state.get();

  auto r = save_local_clip(env, {kRutubePage, "0:00", "0:04", "Full", std::nullopt, std::nullopt});
  ASSERT_FALSE(r) << "a truncated clip became an entry";
  EXPECT_EQ(r.error().text(), "[E_IO] No space left on device");
  EXPECT_TRUE(small.files().empty());
  EXPECT_TRUE(small.state->library.videos.empty());
}

TEST(ClipExportCommands, CancelThroughTheCommandTable) {
  testing::CommandHarness h;
  // An unknown id is a successful answer of false, not an error.
  EXPECT_EQ(h.call("cancel_local_download", {{"downloadId", "nothing-here"}}), testing::ok(false));
  // The guard plays the part of a running download; the command reaches the same registry.
  DownloadJobGuard job = register_download_job("table-job");
  EXPECT_EQ(h.call("cancel_local_download", {{"downloadId", "table-job"}}), testing::ok(true));
  EXPECT_TRUE(job.cancelled());
  EXPECT_EQ(h.call("cancel_local_download", nlohmann::json::object()),
            testing::err("command cancel_local_download missing required key downloadId"));
}

}  // namespace
}  // namespace calyvane::commands
