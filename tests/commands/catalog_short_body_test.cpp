// A catalog download whose server states a length far short of the file
// (a lying Content-Length): the head that arrives is no video the library
// can read, and the download fails instead of adding an entry of zeros.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/catalog_download.hpp"
#include "commands/local_videos/local_videos.hpp"
#include "commands/local_videos/path_checks.hpp"
#include "platform/sim/virtual_clock.hpp"
#include "services/json_writer.hpp"
#include "support/http_test_clients.hpp"
#include "support/scoped_env.hpp"
#include "support/scripted_http_server.hpp"
#include "support/temp_dir.hpp"
#include "support/video_clips.hpp"

namespace calyvane::commands {
namespace {

class ShortBodySource : public sources::WallpaperSource {
 public:
  sources::WallpaperDetails details;
  std::string id() const override { return "motionbgs"; }
  std::string name() const override { return "M"; }
  std::string base_url() const override { return "https://motionbgs.test"; }
  sources::SourceResult<sources::SourcePage> search(std::string_view, std::optional<std::uint32_t>,
                                                    std::stop_token) const override {
    return sources::SourcePage{};
  }
  sources::SourceResult<sources::WallpaperDetails> get_details(std::string_view, std::stop_token) const override {
    return details;
  }
  bool health_check(std::stop_token) const override { return true; }
  std::map<std::string, std::string> download_headers(std::string_view, std::stop_token) const override { return {}; }
  sources::SourceInfo info() const override { return {}; }
};

TEST(CatalogShortBody, AHeadCutShortByALyingLengthIsAFailedDownloadNotAnEntry) {
  testing::TempDir home;
  testing::ScopedEnv home_env{"HOME", home.path().string()};
  testing::ScopedEnv config_env{"XDG_CONFIG_HOME", (home / "cfg").string()};
  sim::VirtualClock clock;
  sources::CatalogState state{sources::RateLimiter::create(clock)};
  auto source = std::make_shared<ShortBodySource>();
  state.registry().insert(source);
  set_user_video_roots({});
  LibraryLoadOptions o;
  o.ffmpeg = "ffmpeg";
  o.ffprobe = "ffprobe";
  auto library = load_local_library(home / "data", o);

  const std::string clip = testing::read_text(testing::fixture_clips() / "clip.mp4");
  ASSERT_GT(clip.size(), 4000u);
  testing::ScriptedHttpServer server;
  server.route("/v.mp4", testing::Script::raw("HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: 2000\r\n"
                                              "Connection: close\r\n\r\n" + clip));
  source->details.title = "Sea Loop";
  source->details.video_url = server.url("/v.mp4");

  DownloadEnv env;
  env.policy = &http::loopback_only_policy();
  env.build_client = [](std::uint64_t secs) {
    return http::HttpClient::build(testing::for_tests(http::media_client_config(secs), nullptr));
  };
  env.emit = [](std::string_view, const nlohmann::json&) {};
  env.library = library.get();
  auto r = catalog_download_wallpaper(state, env, "motionbgs", "w1");
  ASSERT_FALSE(r) << "a 2000-byte head entered the library: " << r->dump();
  EXPECT_EQ(r.error().text(), "[E_FILE_BAD_HEADER] .mp4");
  EXPECT_TRUE(library->library.videos.empty());
  // Nor is the refused head left in the library folder under its own name.
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(library->library.library_dir))
    if (entry.is_regular_file()) left.push_back(entry.path().filename().string());
  EXPECT_TRUE(left.empty()) << "left in the library folder: " << left.front();
  flush_json_writes(std::chrono::seconds(5));
}

}  // namespace
}  // namespace calyvane::commands
