#include <gtest/gtest.h>

#include <fstream>

#include "commands/local_videos/library_state.hpp"
#include "commands/local_videos/local_video.hpp"
#include "services/json_writer.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace calyvane::commands {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::read_text;
using testing::write_text;

constexpr const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";

nlohmann::json entry(const std::string& path, const std::string& format = "mp4") {
  return {{"id", kId},          {"filePath", path},   {"fileName", "a.mp4"}, {"title", "a"},
          {"duration", 12.5},   {"width", 320},       {"height", 240},       {"fileSize", 1000},
          {"thumbnail", nullptr}, {"isFavorite", true}, {"playCount", 3},      {"lastPlayed", 1700000000},
          {"addedAt", 1600000000}, {"format", format}};
}

std::string index_with(const nlohmann::json& e) { return nlohmann::json{{kId, e}}.dump(); }

TEST(LibraryIndexReader, AcceptsOrRefusesEachShapeOfEntry) {
  struct Case {
    std::string name;
    std::function<void(nlohmann::json&)> edit;
    bool ok;
  };
  const Case cases[] = {
      {"complete", [](nlohmann::json&) {}, true},
      {"unknown keys ignored", [](nlohmann::json& e) { e["extra"] = 1; }, true},
      {"optional keys absent", [](nlohmann::json& e) { e.erase("thumbnail"); e.erase("lastPlayed"); e.erase("format"); }, true},
      {"integer duration", [](nlohmann::json& e) { e["duration"] = 7; }, true},
      {"null duration (non-finite written out)", [](nlohmann::json& e) { e["duration"] = nullptr; }, true},
      {"missing required title", [](nlohmann::json& e) { e.erase("title"); }, false},
      {"format null", [](nlohmann::json& e) { e["format"] = nullptr; }, false},
      {"negative width", [](nlohmann::json& e) { e["width"] = -1; }, false},
      {"fractional height", [](nlohmann::json& e) { e["height"] = 1.5; }, false},
      {"text duration", [](nlohmann::json& e) { e["duration"] = "12"; }, false},
      {"width above u32", [](nlohmann::json& e) { e["width"] = 4294967296ull; }, false},
      {"favorite as text", [](nlohmann::json& e) { e["isFavorite"] = "true"; }, false},
  };
  for (const auto& c : cases) {
    auto e = entry("/v/a.mp4");
    c.edit(e);
    auto r = parse_library_index(index_with(e));
    EXPECT_EQ(r.has_value(), c.ok) << c.name << (r ? "" : ": " + r.error());
  }
}

TEST(LibraryIndexReader, RefusesDuplicateKeysInvalidUtf8AndNonObjects) {
  const std::string dup = std::string("{\"") + kId + "\": " + entry("/v/a.mp4").dump().insert(1, "\"title\":\"x\",") + "}";
  EXPECT_FALSE(parse_library_index(dup).has_value());
  EXPECT_FALSE(parse_library_index("{\"a\": {\"title\": \"\xff\"}}").has_value());
  EXPECT_FALSE(parse_library_index("[]").has_value());
  EXPECT_TRUE(parse_library_index("{}").has_value());
}

TEST(LibraryIndexReader, RoundTripsEveryFieldInKeyOrder) {
  LocalVideo v;
  v.id = kId;
  v.file_path = "/v/ü.webm";
  v.file_name = "ü.webm";
  v.title = "line\nbreak";
  v.duration = 1.25;
  v.width = 4294967295u;
  v.height = 1;
  v.file_size = 18446744073709551615ull;
  v.thumbnail = "/t/x.jpg";
  v.last_played = 5;
  v.added_at = 9;
  v.format = "webm";
  const LocalVideoMap map{{v.id, v}};
  const auto text = serialize_library_index(map);
  auto back = parse_library_index(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, map);
  EXPECT_LT(text.find("\"id\""), text.find("\"filePath\""));
  EXPECT_LT(text.find("\"addedAt\""), text.find("\"format\""));
  EXPECT_NE(text.find("\n    \"id\""), std::string::npos) << "two spaces per level";

  v.duration = std::numeric_limits<double>::infinity();
  auto again = parse_library_index(serialize_library_index({{v.id, v}}));
  ASSERT_TRUE(again) << "a non-finite duration must not make the index unreadable";
  EXPECT_EQ(again->at(kId).duration, 0.0);
  EXPECT_EQ(serialize_library_index({}), "{}");
}

struct LoadFixture : ::testing::Test {
  TempDir root;
  testing::LogCapture logs;
  fs::path index() const { return root / "local_videos_index.json"; }
  std::shared_ptr<LocalVideosState> load() {
    LibraryLoadOptions o;
    o.find_tools = [] { return Result<FfmpegTools>(fail_coded("E_BINARY_NOT_FOUND", "ffmpeg")); };
    auto s = load_local_library(root.path(), o);
    flush_json_writes(std::chrono::seconds(5));
    return s;
  }
  std::vector<std::string> messages(log::Level l) const { return logs.messages(l, "LOCAL_VIDEOS"); }
};

TEST_F(LoadFixture, MissingIndexStartsEmptyWithoutWritingOrLogging) {
  auto s = load();
  EXPECT_TRUE(s->library.videos.empty());
  EXPECT_FALSE(fs::exists(index()));
  EXPECT_TRUE(fs::is_directory(root / "local_videos"));
  EXPECT_TRUE(fs::is_directory(root / "thumbnails"));
  EXPECT_TRUE(messages(log::Level::Error).empty());
}

TEST_F(LoadFixture, MigratesFormatAndVerbatimPathThenDropsEntriesWhoseFilesAreGone) {
  const auto videos = root / "v";
  fs::create_directories(videos);
  write_text(videos / "kept.webm", "x");
  nlohmann::json idx = nlohmann::json::object();
  auto kept = entry((videos / "kept.webm").string(), "mp4");
  idx[kId] = kept;
  const std::string gone_id = "1f8fad5b-d9cb-469f-a165-70867728950e";
  auto gone = entry((videos / "gone.mp4").string());
  gone["id"] = gone_id;
  gone["thumbnail"] = (root / "thumbnails" / (gone_id + ".jpg")).string();
  idx[gone_id] = gone;
  const std::string offline_id = "2f8fad5b-d9cb-469f-a165-70867728950e";
  auto offline = entry("\\\\?\\E:\\unplugged\\film.mkv", "mkv");
  offline["id"] = offline_id;
  idx[offline_id] = offline;
  fs::create_directories(root / "thumbnails");
  write_text(root / "thumbnails" / (gone_id + ".jpg"), "jpg");
  write_text(root / "thumbnails" / "unrelated.jpg", "jpg");
  write_text(index(), idx.dump());

  auto s = load();
  const auto& v = s->library.videos;
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v.at(kId).format, "webm");
  EXPECT_EQ(v.at(offline_id).file_path, "E:\\unplugged\\film.mkv") << "folder missing: entry kept, prefix gone";
  EXPECT_FALSE(fs::exists(root / "thumbnails" / (gone_id + ".jpg")));
  EXPECT_TRUE(fs::exists(root / "thumbnails" / "unrelated.jpg"));
  auto saved = parse_library_index(read_text(index()));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, v);
  EXPECT_EQ(messages(log::Level::Info),
            (std::vector<std::string>{"✅ Migrated path/format fields for 2 index entries",
                                      "🧹 Dropped 1 index entries whose files are gone"}));
}

TEST_F(LoadFixture, OrphanThumbnailIsOnlyEverTheEntrysOwnFile) {
  // A hand-edited index must not be able to delete files elsewhere.
  fs::create_directories(root / "v");
  write_text(root / "precious.txt", "keep me");
  auto e = entry((root / "v" / "gone.mp4").string());
  e["thumbnail"] = (root / "precious.txt").string();
  write_text(index(), index_with(e));
  auto s = load();
  EXPECT_TRUE(s->library.videos.empty());
  EXPECT_TRUE(fs::exists(root / "precious.txt"));
}

TEST_F(LoadFixture, DamagedIndexIsQuarantinedUnderNumberedNames) {
  auto null_format = entry("/v/a.mp4");
  null_format["format"] = nullptr;
  const std::string damaged[] = {"{not json", index_with(null_format), std::string("{\"a\": \"\xfe\"}")};
  for (const auto& bad : damaged) {
    write_text(index(), bad);
    auto s = load();
    EXPECT_TRUE(s->library.videos.empty());
    EXPECT_FALSE(s->library.saves_held);
    EXPECT_FALSE(fs::exists(index()));
  }
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(root.path())) {
    const auto n = e.path().filename().string();
    if (n.starts_with("local_videos_index.json.corrupt-")) names.push_back(n);
  }
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 3u);
  // Same second or not, each name is new; within one second they count up.
  EXPECT_EQ(names[0].size(), std::string("local_videos_index.json.corrupt-20260101-000000").size());
  EXPECT_EQ(messages(log::Level::Warn).size(), 3u);
  EXPECT_TRUE(messages(log::Level::Warn)[0].starts_with("Corrupt index moved to "));
}

TEST_F(LoadFixture, UnreadableIndexIsLeftInPlaceAndNeverOverwritten) {
  fs::create_directories(index());  // exists, cannot be read as a file
  auto s = load();
  EXPECT_TRUE(s->library.saves_held);
  ASSERT_EQ(messages(log::Level::Error).size(), 1u);
  EXPECT_TRUE(messages(log::Level::Error)[0].starts_with("?? Failed to read library index "));
  LocalVideo v;
  v.id = kId;
  insert_library_entry(s->library, v);
  flush_json_writes(std::chrono::seconds(5));
  EXPECT_TRUE(fs::is_directory(index()));
}

}  // namespace
}  // namespace calyvane::commands
