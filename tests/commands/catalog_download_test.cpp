/*
 * Runs whole catalog downloads against a local scripted HTTP server and checks the returned entry,
 * the library folder and the events sent. DownloadFixture wires a DetailsSource, a library in a
 * temporary home and a DownloadEnv with short limits; a test sets the source's details, routes the
 * answers and calls download(). The path goes from the details lookup through the URL check,
 * transfer and content checks to the library entry. A key for source and id marks a running
 * download and must be released however it ends.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "commands/catalog_download.hpp"
#include "commands/local_videos/local_videos.hpp"
#include "commands/local_videos/path_checks.hpp"
#include "platform/process.hpp"
#include "platform/sim/virtual_clock.hpp"
#include "services/json_writer.hpp"
#include "support/http_test_clients.hpp"
#include "support/log_capture.hpp"
#include "support/scoped_env.hpp"
#include "support/scripted_http_server.hpp"
#include "support/temp_dir.hpp"
#include "support/video_clips.hpp"

namespace calyvane::commands {
namespace {

namespace fs = std::filesystem;
using testing::Script;

// Tests write details and headers directly before a download. The id "gone" stands for a wallpaper
// that the site no longer has; any other id gets the same details.
class DetailsSource : public sources::WallpaperSource {
 public:
  sources::WallpaperDetails details;
  std::map<std::string, std::string> headers;

  std::string id() const override { return "motionbgs"; }
  std::string name() const override { return "M"; }
  std::string base_url() const override { return "https://motionbgs.test"; }
  sources::SourceResult<sources::SourcePage> search(std::string_view, std::optional<std::uint32_t>,
                                                    std::stop_token) const override {
    return sources::SourcePage{};
  }
  sources::SourceResult<sources::WallpaperDetails> get_details(std::string_view id, std::stop_token) const override {
    if (id == "gone") return std::unexpected(SourceError::not_found("gone"));
    return details;
  }
  bool health_check(std::stop_token) const override { return true; }
  std::map<std::string, std::string> download_headers(std::string_view, std::stop_token) const override {
    return headers;
  }
  sources::SourceInfo info() const override { return {}; }
};

struct Emitted {
  std::string event;
  nlohmann::json payload;
};

struct DownloadFixture : ::testing::Test {
  // The temporary home is declared first because the environment variables and the library path
  // are derived from it, and it is destroyed last, after everything that uses it.
  testing::TempDir home;
  testing::ScopedEnv home_env{"HOME", home.path().string()};
  testing::ScopedEnv config_env{"XDG_CONFIG_HOME", (home / "cfg").string()};
  sim::VirtualClock clock;
  sources::CatalogState state{sources::RateLimiter::create(clock)};
  std::shared_ptr<DetailsSource> source = std::make_shared<DetailsSource>();
  std::shared_ptr<LocalVideosState> library;
  testing::ScriptedHttpServer server;
  std::mutex events_lock;
  std::vector<Emitted> events;
  DownloadEnv env;

  void SetUp() override {
    // The roots are set through a free function and not held by the fixture, so each test starts
    // by clearing what an earlier one may have left.
    set_user_video_roots({});
    LibraryLoadOptions o;
    o.ffmpeg = "ffmpeg";
    o.ffprobe = "ffprobe";
    library = load_local_library(home / "data", o);
    state.registry().insert(source);
    source->details.title = "Sea Loop";
    // This policy admits the scripted server on the loopback interface and still refuses other
    // private addresses, which RefusedBeforeAnyRequest relies on.
    env.policy = &http::loopback_only_policy();
    env.build_client = [](std::uint64_t secs) {
      return http::HttpClient::build(testing::for_tests(http::media_client_config(secs), nullptr));
    };
    env.emit = [this](std::string_view event, const nlohmann::json& payload) {
      // Events may be sent from another thread than the test's, hence the lock; the name is copied
      // because a string_view may not outlive the call.
      std::lock_guard lock(events_lock);
      events.push_back({std::string(event), payload});
    };
    // A plain pointer: the fixture's shared_ptr keeps the library alive for as long as env is
    // used.
    env.library = library.get();
    // Short enough that the stalled transfer in the failure test ends after 400 ms of silence.
    env.stall_limit = std::chrono::milliseconds(400);
  }
  // Pending writes are flushed while the temporary home still exists; the fixture's members are
  // destroyed only after TearDown.
  void TearDown() override { flush_json_writes(std::chrono::seconds(5)); }

  Result<nlohmann::json> download(std::string_view id = "w1", std::string_view src = "motionbgs") {
    // Cleared so that the first and last events seen by a test belong to this download alone. The
    // id comes first in this helper, but the source comes first in the command.
    events.clear();
    return catalog_download_wallpaper(state, env, src, id);
  }
  fs::path lib() const { return library->library.library_dir; }
  std::vector<std::string> lib_files() const {
    std::vector<std::string> out;
    // With the error code a library folder that does not exist gives an empty list instead of an
    // exception, which suits tests that expect no files.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(lib(), ec))
      if (e.is_regular_file()) out.push_back(e.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted before they are compared.
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string clip() const { return testing::read_text(testing::fixture_clips() / "clip.mp4"); }
};

TEST(DownloadNamesTest, ExtensionFromTheUrl) {
  // The query is cut off before the extension is read, so "v.WEBM?sig=1.mp4" gives "WEBM", in the
  // spelling of the URL. A missing or unsupported extension becomes "mp4".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://x.test/a/v.webm", "webm"},
      {"https://x.test/a/v.WEBM?sig=1.mp4", "WEBM"},
      {"https://x.test/a/video", "mp4"},
      {"https://x.test/a/v.zip", "mp4"},
      {"https://x.test/a/v.webm#t=1", "mp4"},  // the fragment stays part of the text
      {"https://x.test/a/v.Gif", "Gif"},
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(download_extension(url), want) << url;
  // The separator keeps pairs apart that would otherwise join to the same text, such as "a" with
  // "bc" and "ab" with "c". The escape ends before the "w" because that is no hex digit.
  EXPECT_EQ(download_key("motionbgs", "w1"), std::string("motionbgs\x1fw1"));
}

TEST_F(DownloadFixture, PlainDownloadEndsAsALibraryEntryWithItsTitle) {
  const std::string body = clip();
  server.route("/v.mp4", Script::respond(200, body, {{"Content-Type", "video/mp4"}}));
  source->details.video_url = server.url("/v.mp4");
  // Both URLs are set, and the second has no route: the download succeeds only if video_url is
  // preferred.
  source->details.download_url = server.url("/other.mp4");
  source->headers = {{"X-Token", "abc"}};
  testing::LogCapture logs;
  auto r = download();
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ((*r)["title"], "Sea Loop");
  // The file name is made of the title, the wallpaper's id and the extension.
  EXPECT_EQ((*r)["fileName"], "Sea Loop_w1.mp4");
  EXPECT_EQ(lib_files(), std::vector<std::string>{"Sea Loop_w1.mp4"});
  EXPECT_EQ(library->library.videos.at((*r)["id"]).title, "Sea Loop");

  const auto req = server.requests().at(0);
  // The referer is built from the source's id, not from base_url(), which would end in ".test".
  EXPECT_EQ(req.header("Referer"), "https://motionbgs");
  EXPECT_EQ(req.header("Accept"), "*/*");
  EXPECT_EQ(req.header("X-Token"), "abc");

  // At least a start, one progress report and the completion; the check also protects the index
  // size() - 2 below.
  ASSERT_GE(events.size(), 3u);
  const auto& first = events.front();
  EXPECT_EQ(first.event, "catalog:download-progress");
  // The first event comes before any data, so it carries no byte counts.
  EXPECT_EQ(first.payload, nlohmann::json::parse(R"({"source":"motionbgs","id":"w1","title":"Sea Loop","progress":0.0,"phase":"downloading"})"));
  const auto& last_progress = events[events.size() - 2].payload;
  EXPECT_EQ(last_progress["downloaded"], body.size());
  EXPECT_EQ(last_progress["total"], body.size());
  EXPECT_DOUBLE_EQ(last_progress["progress"].get<double>(), 100.0);
  // get<double>() would also accept the integer 100, so the JSON type is checked separately.
  EXPECT_TRUE(last_progress["progress"].is_number_float());
  const auto& done = events.back();
  EXPECT_EQ(done.event, "catalog:download-complete");
  EXPECT_EQ(done.payload["source"], "motionbgs");
  EXPECT_EQ(done.payload["catalogId"], "w1");
  EXPECT_EQ(done.payload["video"], *r);
  EXPECT_FALSE(done.payload.contains("error"));
  EXPECT_FALSE(state.download_active(download_key("motionbgs", "w1")));
  EXPECT_FALSE(logs.messages(log::Level::Info, "CATALOG").empty());
}

TEST_F(DownloadFixture, ZippedDownloadIsUnpackedIntoTheLibrary) {
  testing::TempDir src;
  fs::create_directories(src / "pack");
  fs::copy_file(testing::fixture_clips() / "clip.mp4", src / "pack" / "Intro Loop.MP4");
  platform::RunOptions o;
  o.time_limit = std::chrono::seconds(30);
  // Run inside the source folder so that the archive holds the relative path "pack/Intro
  // Loop.MP4". The test needs a zip program on the machine.
  auto made = platform::run_process({"zip", {"-q", "-r", "w.zip", "pack"}, {}, src.path()}, o);
  ASSERT_TRUE(made && made->status.success());
  server.route("/w.zip", Script::respond(200, testing::read_text(src / "w.zip"), {{"Content-Type", "application/zip"}}));
  source->details.download_url = server.url("/w.zip");
  // A blank video_url counts as missing, so the download falls back to download_url.
  source->details.video_url = " ";
  auto r = download("w2");
  ASSERT_TRUE(r) << r.error().text();
  // The entry's folder is dropped and its own name is added after title and id, with the case of
  // its extension kept.
  EXPECT_EQ((*r)["fileName"], "Sea Loop_w2_Intro Loop.MP4");
  EXPECT_EQ((*r)["title"], "Sea Loop");
  EXPECT_EQ(lib_files(), std::vector<std::string>{"Sea Loop_w2_Intro Loop.MP4"});
}

TEST_F(DownloadFixture, EveryFailureIsReportedAndLeavesNoFile) {
  const std::string html = "<html>" + std::string(3000, ' ') + "</html>";
  server.route("/404", Script::respond(404, "no"));
  server.route("/html", Script::respond(200, html, {{"Content-Type", "text/html; charset=utf-8"}}));
  // One byte below the smallest accepted size; the next route sends exactly 1024 bytes, passes
  // that check and fails on its format instead.
  server.route("/small", Script::respond(200, std::string(1023, 'v'), {{"Content-Type", "video/mp4"}}));
  server.route("/notvideo", Script::respond(200, std::string(1024, 'v'), {{"Content-Type", "video/mp4"}}));
  // Announces 50000 bytes, sends 2000 and then keeps the connection open in silence, so only the
  // stall limit can end it.
  server.route("/stall", Script::raw("HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: 50000\r\n\r\n" +
                                     std::string(2000, 'v'))
                             .silence());
  server.route("/declared-big", Script::respond(200, std::string(5000, 'v'), {{"Content-Type", "video/mp4"}}));
  // The compressed body is far below the cap of 4096 bytes, so the declared length passes and the
  // cap has to be applied to the bytes as they are unpacked.
  server.route("/inflating", Script::respond(200, testing::gzip_compress(std::string(100000, '\0')),
                                             {{"Content-Type", "video/mp4"}, {"Content-Encoding", "gzip"}}));
  // Begins with a ZIP signature but holds no archive, so it gets as far as the unpacking step and
  // fails there.
  server.route("/novideo.zip", Script::respond(200, std::string("PK\x03\x04", 4) + std::string(3000, 'z')));

  struct Case {
    std::string path;
    std::string error;  // the start of the error's text
    std::uint64_t cap = kMaxDownloadBytes;
  };
  const std::vector<Case> cases = {
      {"/404", "HTTP error: 404 Not Found"},
      {"/html", "Download failed: received HTML instead of video file"},
      {"/small", "Download failed: file appears corrupted (too small)"},
      {"/notvideo", "Download failed: invalid video format"},
      {"/stall", "Download stalled: no data received for 30s"},
      {"/declared-big", "Download failed: file too large (5000 bytes, limit 4096 bytes)", 4096},
      {"/inflating", "Download error: response body exceeds cap of 4096 bytes", 4096},
      {"/novideo.zip", "Failed to read ZIP archive: "},
      {"/refused", "Download failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Set anew for each case, so the cap of 4096 does not carry over to the cases after it.
    env.max_bytes = c.cap;
    source->details.video_url = c.path == "/refused" ? "http://127.0.0.1:1/v.mp4" : server.url(c.path);
    auto r = download();
    ASSERT_FALSE(r);
    // A match at position 0 means that the text starts with the expected error; what follows may
    // depend on the library or system.
    EXPECT_EQ(r.error().text().rfind(c.error, 0), 0u) << r.error().text();
    EXPECT_TRUE(lib_files().empty());
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().event, "catalog:download-complete");
    EXPECT_EQ(events.back().payload["error"], r.error().text());
    EXPECT_FALSE(events.back().payload.contains("video"));
    // All cases use the id w1, so a key left behind would make the next one fail as already in
    // progress.
    EXPECT_FALSE(state.download_active(download_key("motionbgs", "w1")));
  }
  EXPECT_TRUE(library->library.videos.empty());
}

TEST_F(DownloadFixture, RefusedBeforeAnyRequest) {
  // Each setup puts a bad URL into the source's details; both are turned down by the URL check,
  // before a connection is made.
  const std::vector<std::pair<std::function<void()>, std::string>> cases = {
      {[&] { source->details.video_url = "http://10.0.0.1/v.mp4"; }, "Download URL host is not public (SSRF guard)."},
      {[&] { source->details.video_url = "not a url"; }, "Malformed download URL: "},
  };
  for (const auto& [setup, error] : cases) {
    setup();
    auto r = download();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text().rfind(error, 0), 0u) << r.error().text();
  }
  EXPECT_EQ(download("gone").error().text(), "Wallpaper not found");
  EXPECT_EQ(download("w1", "nope").error().text(), "Source not found: nope");
  // Even an unknown source ends with a completion event, so a listener waiting for this download
  // learns that it failed.
  EXPECT_EQ(events.back().payload["error"], "Source not found: nope");
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(lib_files().empty());
}

TEST_F(DownloadFixture, DuplicateIsRefusedWithoutAnEvent) {
  server.route("/v.mp4", Script::respond(200, clip(), {{"Content-Type", "video/mp4"}}));
  source->details.video_url = server.url("/v.mp4");
  const auto key = download_key("motionbgs", "w1");
  // Taking the key by hand stands for a running download without needing a second thread.
  ASSERT_TRUE(state.begin_download(key));  // a download of w1 runs
  auto r = download("w1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "[E_DOWNLOAD_IN_PROGRESS] motionbgs/w1");
  // A completion event for w1 would look like the end of the running download, so the refusal is
  // told only to the caller.
  EXPECT_TRUE(events.empty());
  // The refused call must not release a key it did not take, or a third call could start beside
  // the first.
  EXPECT_TRUE(state.download_active(key));  // the running one keeps its key
  EXPECT_TRUE(server.requests().empty());

  // Another id runs meanwhile; its title is too long for the library, so
  // the entry keeps the file's name.
  source->details.title = std::string(600, 't');
  testing::LogCapture logs;
  auto other = download("w9");
  ASSERT_TRUE(other) << other.error().text();
  // The title is cut to 50 characters for the file name, and that name without its extension
  // becomes the entry's title. The rejected title only causes a warning; the download still
  // succeeds.
  EXPECT_EQ((*other)["title"], std::string(50, 't') + "_w9");
  const auto warns = logs.messages(log::Level::Warn, "CATALOG");
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_EQ(warns[0], "Title update failed for " + (*other)["id"].get<std::string>() +
                          ", keeping filename title: [E_TITLE_INVALID]");
  state.end_download(key);
  EXPECT_TRUE(download("w1"));  // and the same one once the first ended
}

}  // namespace
}  // namespace calyvane::commands
