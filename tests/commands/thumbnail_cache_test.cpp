/*
 * Runs cache_thumbnail against a scripted local HTTP server and checks the files, errors and
 * requests that result. A hit is answered from disk without a permit; a miss takes a permit from
 * the gate, fetches, checks type and size, and stores the body under a name hashed from the URL.
 * New images also step a prune counter, which now and then hands a cleanup job to spawn_blocking.
 * The tests keep such jobs in a list and run them by hand, so nothing is pruned behind their back.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "commands/thumbnail.hpp"
#include "support/http_test_clients.hpp"
#include "support/log_capture.hpp"
#include "support/scripted_http_server.hpp"
#include "support/temp_dir.hpp"

namespace calyvane::commands {
namespace {

namespace fs = std::filesystem;
using testing::Script;

// env holds pointers to gate and prunes and a closure over this, so an object of this type has to
// stay where it was built.
struct Cache {
  testing::TempDir tmp;
  testing::ScriptedHttpServer server;
  ThumbnailGate gate{4};
  PruneCounter prunes;
  std::vector<std::function<void()>> spawned;
  ThumbnailEnv env;

  Cache() {
    env.cache_dir = tmp / "thumb_cache";
    // The scripted server listens on a loopback address, which the public address policy refuses.
    env.policy = &http::loopback_only_policy();
    env.build_client = [] {
      return http::HttpClient::build(testing::for_tests(http::media_client_config(30), nullptr));
    };
    env.gate = &gate;
    env.prunes = &prunes;
    // Keeps the job instead of running it, so a test can see that a prune was started and choose
    // when it happens.
    env.spawn_blocking = [this](std::function<void()> job) { spawned.push_back(std::move(job)); };
  }
  Result<nlohmann::json> get(std::string_view path) { return cache_thumbnail(server.url(path), env); }
  std::size_t files() const {
    // The cache folder may not exist before the first stored image, and directory_iterator would
    // throw on a missing one.
    if (!fs::exists(env.cache_dir)) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(env.cache_dir), fs::directory_iterator()));
  }
};

TEST(ThumbnailCacheTest, FileNamesHashTheWholeTextAndKeepKnownExtensions) {
  EXPECT_EQ(thumbnail_file_name(""), "cbf29ce484222325.jpg");
  // The results fit a search for the last dot in the whole text, cut at "?" or "#" and put in
  // lower case. "PNG?size=2" gives png, but "image.png?v=1.2" ends in "2", which is no known
  // extension and becomes jpg, as svg does.
  const std::vector<std::pair<std::string, std::string>> ext = {
      {"https://a.test/x/image.PNG?size=2", "png"}, {"https://a.test/image.jpeg#top", "jpeg"},
      {"https://a.test/photo", "jpg"},              {"https://a.test/image.svg", "jpg"},
      {"https://a.test/image.png?v=1.2", "jpg"},    {"https://a.test/i.webp", "webp"},
  };
  for (const auto& [url, want] : ext) {
    const auto name = thumbnail_file_name(url);
    // A name is 16 hex digits, a dot and the extension, so the extension starts at index 17.
    EXPECT_EQ(name.substr(17), want) << url;
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), 16u) << url;
  }
  EXPECT_NE(thumbnail_file_name("https://a.test/i.png?a"), thumbnail_file_name("https://a.test/i.png?b"));
  // The URL is hashed as written: a different query or even a different case in the host gives
  // another file.
  EXPECT_NE(thumbnail_file_name("https://A.test/i.png"), thumbnail_file_name("https://a.test/i.png"));
}

TEST(ThumbnailCacheTest, RefusesWithoutSendingARequest) {
  Cache c;
  // Replaces the loopback policy, so even the test's own server counts as a forbidden host.
  c.env.policy = &http::public_address_policy();
  testing::LogCapture logs;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"data:image/png;base64,AAAA", "only http(s) thumbnails are cacheable"},
      {"file:///etc/passwd", "only http(s) thumbnails are cacheable"},
      {"http://192.168.0.10/a.png", "non-public host blocked"},
      {"http://localhost/a.png", "non-public host blocked"},
      {c.server.url("/a.png"), "non-public host blocked"},
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(cache_thumbnail(url, c.env).error().text(), want) << url;
  EXPECT_TRUE(cache_thumbnail("not a url", c.env).error().text().starts_with("bad url: "));
  EXPECT_TRUE(c.server.requests().empty());
  // One warning for each refusal: the listed cases plus the malformed URL.
  EXPECT_EQ(logs.messages(log::Level::Warn, "THUMBNAIL").size(), cases.size() + 1);
}

TEST(ThumbnailCacheTest, MissFetchesOnceThenHitsFromDisk) {
  Cache c;
  c.server.route("/a.png", Script::respond(200, "PNGDATA", {{"Content-Type", "image/png"}}));
  c.server.route("/untyped", Script::respond(200, "RAW"));
  const auto first = c.get("/a.png");
  ASSERT_TRUE(first.has_value()) << first.error().text();
  const fs::path path = first->get<std::string>();
  EXPECT_EQ(path, c.env.cache_dir / thumbnail_file_name(c.server.url("/a.png")));
  EXPECT_EQ(testing::read_text(path), "PNGDATA");
  // The second call returns the same path, and the request count of 1 below shows it came from
  // disk.
  EXPECT_EQ(*c.get("/a.png"), *first);
  EXPECT_EQ(c.server.requests().size(), 1u);
  EXPECT_EQ(c.server.requests()[0].header("Accept"), "*/*");
  EXPECT_FALSE(c.server.requests()[0].header("Referer").has_value());
  // A response without a Content-Type is accepted; only a type that is present and not an image is
  // refused.
  EXPECT_TRUE(c.get("/untyped").has_value());
  EXPECT_EQ(c.files(), 2u);  // no temporary file left
}

TEST(ThumbnailCacheTest, RefusedResponsesLeaveNothingBehind) {
  Cache c;
  // The limit is inclusive: exactly this many bytes pass, one more fails.
  const std::string at_cap(MAX_THUMBNAIL_BYTES, 'x');
  c.server.route("/exact.jpg", Script::respond(200, at_cap, {{"Content-Type", "image/jpeg"}}));
  c.server.route("/over.jpg", Script::respond(200, at_cap + "x", {{"Content-Type", "image/jpeg"}}));
  // The repeated byte compresses to far less than the limit, so the refusal shows that the decoded
  // size is what counts.
  c.server.route("/over-gz.jpg", Script::respond(200, testing::gzip_compress(at_cap + "x"),
                                                 {{"Content-Type", "image/jpeg"}, {"Content-Encoding", "gzip"}}));
  c.server.route("/bin", Script::respond(200, "x", {{"Content-Type", "application/octet-stream"}}));
  // The check of the type is case-sensitive, so "Image/png" is refused.
  c.server.route("/caps", Script::respond(200, "x", {{"Content-Type", "Image/png"}}));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/over.jpg", "thumbnail too large"},
      {"/over-gz.jpg", "thumbnail too large"},
      {"/bin", "not an image: application/octet-stream"},
      {"/caps", "not an image: Image/png"},
      {"/missing.png", "http 404 Not Found"},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(c.get(path).error().text(), want) << path;
  EXPECT_EQ(c.files(), 0u);
  ASSERT_TRUE(c.get("/exact.jpg").has_value());
  EXPECT_EQ(fs::file_size(c.env.cache_dir / thumbnail_file_name(c.server.url("/exact.jpg"))), MAX_THUMBNAIL_BYTES);
}

TEST(ThumbnailCacheTest, FourPermitsGateFetchesButNotHits) {
  Cache c;
  c.server.route("/hit.png", Script::respond(200, "H", {{"Content-Type", "image/png"}}));
  c.server.route("/miss.png", Script::respond(200, "M", {{"Content-Type", "image/png"}}));
  ASSERT_TRUE(c.get("/hit.png").has_value());
  // Takes all the permits, as if four fetches were running.
  for (int i = 0; i < 4; ++i) c.gate.acquire();
  EXPECT_TRUE(c.get("/hit.png").has_value());  // no permit needed
  auto miss = std::async(std::launch::async, [&] { return c.get("/miss.png"); });
  EXPECT_EQ(miss.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  // The one request is the first fetch of /hit.png: the blocked miss waits for its permit before
  // it sends anything.
  EXPECT_EQ(c.server.requests().size(), 1u);
  c.gate.release();
  ASSERT_TRUE(miss.get().has_value());
  // The fetch gave its permit back: all four can be taken again.
  c.gate.release(3);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(c.gate.try_acquire());
}

TEST(ThumbnailCacheTest, FirstNewImageStartsAPruneToTheCap) {
  Cache c;
  c.server.route("/n.png", Script::respond(200, "N", {{"Content-Type", "image/png"}}));
  ASSERT_TRUE(c.get("/n.png").has_value());
  ASSERT_EQ(c.spawned.size(), 1u);  // the first new image of this counter
  ASSERT_TRUE(c.get("/n.png").has_value());
  EXPECT_EQ(c.spawned.size(), 1u);  // hits do not count
  // The stored image was step 1, and this loop makes steps 2 to 100, so the next step starts a
  // prune again.
  for (int i = 1; i < 100; ++i) c.prunes.step();
  EXPECT_TRUE(c.prunes.step());  // the 101st

  // 250 files of 1 MiB (sparse), oldest first by time.
  const auto base = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (int i = 0; i < 250; ++i) {
    const auto p = c.env.cache_dir / ("f" + std::to_string(i) + ".jpg");
    { std::ofstream(p).put('x'); }
    // Growing a one-byte file gives it the full size without writing 1 MiB of data.
    fs::resize_file(p, 1'048'576);
    // Sets the age explicitly, one second apart, because files written this quickly could share a
    // time. f0 is the oldest and goes first.
    fs::last_write_time(p, base + std::chrono::seconds(i));
  }
  testing::LogCapture logs;
  // The folder holds 250 MiB plus the one byte of n.png. Removing 50 files would leave 200 MiB and
  // that byte, still over the cap, so f50 goes as the 51st and 199 MiB stay.
  c.spawned[0]();
  EXPECT_FALSE(fs::exists(c.env.cache_dir / "f0.jpg"));
  EXPECT_TRUE(fs::exists(c.env.cache_dir / "f249.jpg"));
  EXPECT_EQ(logs.messages(log::Level::Info, "THUMBNAIL"),
            std::vector<std::string>{"thumb cache pruned: 51 file(s) removed, 199 MB left"});
}

}  // namespace
}  // namespace calyvane::commands
