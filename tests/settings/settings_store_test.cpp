#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "settings/settings_store.hpp"
#include "support/temp_dir.hpp"

namespace calyvane {
namespace {

using nlohmann::json;
using testing::TempDir;
namespace fs = std::filesystem;

class SettingsStoreTest : public ::testing::Test {
 protected:
  fs::path file() const { return dir / "calyvane-settings.json"; }
  std::shared_ptr<SettingsStore> load_with(std::string_view text) {
    testing::write_text(file(), text);
    return SettingsStore::load(file());
  }
  TempDir dir;
};

TEST_F(SettingsStoreTest, TypedReadsAbsentNullAndWrongType) {
  auto store = load_with(R"({"theme": 5, "nul": null, "name": "dark", "vol": 80, "neg": -1, "frac": 1.5,
                            "flag": true, "list": [1, 2]})");
  EXPECT_EQ(*store->get_or<std::string>("missing", "dflt"), "dflt");
  EXPECT_EQ(*store->get_or<std::string>("name", "dflt"), "dark");
  EXPECT_EQ(*store->get_or<std::uint32_t>("vol", 0), 80u);
  EXPECT_EQ(*store->get_or<bool>("flag", false), true);
  EXPECT_EQ(*store->get_or<std::optional<std::string>>("nul", "x"), std::nullopt);
  EXPECT_EQ(*store->get_or<json>("nul", json(1)), json(nullptr));
  EXPECT_EQ(*store->get_or<std::vector<int>>("list", {}), (std::vector<int>{1, 2}));

  auto err = [](auto r) -> Result<void> {
    if (r) return {};
    return fail(r.error());
  };
  const std::vector<std::pair<Result<void>, const char*>> failures = {
      {err(store->get_or<std::string>("theme", "dark")),
       "[E_STORE_PARSE] theme: invalid type: integer `5`, expected a string"},
      {err(store->get_or<std::string>("nul", "dark")), "[E_STORE_PARSE] nul: invalid type: null, expected a string"},
      {err(store->get_or<bool>("name", false)),
       "[E_STORE_PARSE] name: invalid type: string \"dark\", expected a boolean"},
      {err(store->get_or<std::uint32_t>("neg", 0)), "[E_STORE_PARSE] neg: invalid value: integer `-1`, expected u32"},
      {err(store->get_or<std::uint32_t>("frac", 0)),
       "[E_STORE_PARSE] frac: invalid type: floating point `1.5`, expected u32"},
      {err(store->get_or<std::vector<int>>("flag", {})),
       "[E_STORE_PARSE] flag: invalid type: boolean `true`, expected a sequence"},
  };
  for (const auto& [result, text] : failures) {
    ASSERT_FALSE(result) << text;
    EXPECT_EQ(result.error().text(), text);
  }
}

TEST_F(SettingsStoreTest, AbsentAndNullDiffer) {
  auto store = load_with(R"({"n": null})");
  EXPECT_EQ(store->get("n"), std::optional<json>(nullptr));
  EXPECT_EQ(store->get("absent"), std::nullopt);
  ASSERT_TRUE(store->remove("n"));
  EXPECT_EQ(store->get("n"), std::nullopt);
  EXPECT_EQ(json::parse(testing::read_text(file())), json::object());
}

TEST_F(SettingsStoreTest, SetKeepsEveryOtherKeyAndSavesWholeFile) {
  auto store = load_with(R"({"unknownToUs": {"deep": [1, 2]}, "theme": "dark"})");
  ASSERT_TRUE(store->set("theme", "light"));
  auto on_disk = json::parse(testing::read_text(file()));
  EXPECT_EQ(on_disk, json::parse(R"({"unknownToUs": {"deep": [1, 2]}, "theme": "light"})"));
  EXPECT_EQ(SettingsStore::load(file())->snapshot(), on_disk);
  // No temporary file is left beside it.
  size_t entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST_F(SettingsStoreTest, MissingFileGivesEmptyStoreAndFirstSaveCreatesIt) {
  auto store = SettingsStore::load(file());
  EXPECT_FALSE(store->saves_refused());
  EXPECT_EQ(store->snapshot(), json::object());
  ASSERT_TRUE(store->set("a", 1));
  fs::remove(file());  // deleted while running: memory still answers, next save recreates
  EXPECT_EQ(store->get("a"), json(1));
  ASSERT_TRUE(store->set("b", 2));
  EXPECT_EQ(json::parse(testing::read_text(file())), json::parse(R"({"a":1,"b":2})"));
}

TEST_F(SettingsStoreTest, FirstSaveCreatesTheMissingDataFolder) {
  const fs::path nested = dir / "fresh" / "com.calyvane.app" / "calyvane-settings.json";
  auto store = SettingsStore::load(nested);
  ASSERT_TRUE(store->set("session", json::object()));
  EXPECT_TRUE(fs::exists(nested));
}

TEST_F(SettingsStoreTest, UnreadableOrNonObjectFileIsNeverSavedOver) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
  };
  const Case cases[] = {
      {"a folder in its place", [](const fs::path& p) { fs::create_directory(p); }},
      {"array", [](const fs::path& p) { testing::write_text(p, "[]"); }},
      {"number", [](const fs::path& p) { testing::write_text(p, "42"); }},
      {"null", [](const fs::path& p) { testing::write_text(p, "null"); }},
      {"truncated", [](const fs::path& p) { testing::write_text(p, R"({"theme": "da)"); }},
  };
  for (const auto& c : cases) {
    TempDir d;
    const fs::path p = d / "calyvane-settings.json";
    c.make(p);
    const bool was_dir = fs::is_directory(p);
    const std::string before = was_dir ? "" : testing::read_text(p);
    auto store = SettingsStore::load(p);
    EXPECT_TRUE(store->saves_refused()) << c.name;
    auto r = store->set("theme", "light");
    ASSERT_FALSE(r) << c.name;
    EXPECT_NE(r.error().text().find("not saving over it"), std::string::npos) << r.error().text();
    // The value is kept in memory for the run; the file is untouched.
    EXPECT_EQ(store->get("theme"), json("light")) << c.name;
    if (was_dir) {
      EXPECT_TRUE(fs::is_directory(p)) << c.name;
    } else {
      EXPECT_EQ(testing::read_text(p), before) << c.name;
    }
  }
}

TEST_F(SettingsStoreTest, UpdateLosesNoConcurrentIncrements) {
  auto store = SettingsStore::load(file());
  constexpr int kThreads = 4, kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        auto r = store->update("count", [](std::optional<json> cur) -> Result<std::optional<json>> {
          return json(cur ? cur->get<int>() + 1 : 1);
        });
        ASSERT_TRUE(r);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(store->get("count"), json(kThreads * kEach));
  EXPECT_EQ(json::parse(testing::read_text(file()))["count"], kThreads * kEach);
}

TEST_F(SettingsStoreTest, UpdateErrorOrAbsentResult) {
  auto store = load_with(R"({"k": 1})");
  auto failed = store->update("k", [](std::optional<json>) -> Result<std::optional<json>> {
    return fail_coded("E_X", "no");
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "[E_X] no");
  EXPECT_EQ(store->get("k"), json(1));
  ASSERT_TRUE(store->update("k", [](std::optional<json>) -> Result<std::optional<json>> { return std::nullopt; }));
  EXPECT_EQ(store->get("k"), std::nullopt);
}

TEST_F(SettingsStoreTest, ReplaceAllNeedsAnObject) {
  auto store = load_with(R"({"a": 1})");
  EXPECT_FALSE(store->replace_all(json::array()));
  ASSERT_TRUE(store->replace_all(json{{"b", 2}}));
  EXPECT_EQ(json::parse(testing::read_text(file())), json::parse(R"({"b":2})"));
}

TEST_F(SettingsStoreTest, InvalidUtf8IsReplacedNotThrown) {
  auto store = SettingsStore::load(file());
  ASSERT_TRUE(store->set("lastLocalVideo", std::string("/v/caf\xe9.mp4")));
  auto on_disk = json::parse(testing::read_text(file()));
  EXPECT_EQ(on_disk["lastLocalVideo"], "/v/caf\xef\xbf\xbd.mp4");
}

TEST_F(SettingsStoreTest, SaveFailureKeepsValueForNextSave) {
  const fs::path p = dir / "blocked" / "calyvane-settings.json";
  auto store = SettingsStore::load(p);
  // A plain file where the folder should be: the folder cannot be created.
  testing::write_text(dir / "blocked", "x");
  auto r = store->set("a", 1);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("Failed to save the settings file"), std::string::npos);
  fs::remove(dir / "blocked");
  fs::create_directory(dir / "blocked");
  ASSERT_TRUE(store->set("b", 2));
  EXPECT_EQ(json::parse(testing::read_text(p)), json::parse(R"({"a":1,"b":2})"));
}

TEST_F(SettingsStoreTest, OpenSharesOneStorePerPath) {
  auto a = SettingsStore::open(file());
  auto b = SettingsStore::open(dir.path() / "." / "calyvane-settings.json");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->get(), b->get());
  ASSERT_TRUE((*a)->set("x", 1));
  EXPECT_EQ((*b)->get("x"), json(1));
}

TEST_F(SettingsStoreTest, SetValueSerialises) {
  auto store = SettingsStore::load(file());
  ASSERT_TRUE(store->set_value("list", std::vector<int>{1, 2}));
  EXPECT_EQ(store->get("list"), json::parse("[1,2]"));
}

}  // namespace
}  // namespace calyvane
