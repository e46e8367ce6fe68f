/*
 * Checks how the YouTube API key commands keep three places in step: the credential store, the
 * copy in YouTubeState and an older field in the settings file. Commands are called by name
 * through the harness, and the tests then look at those places directly. Setting a key writes the
 * store and clears the old field. Reading one consults the store first and falls back to the old
 * field when the store is empty, or to the copy in memory when the store fails. The last test runs
 * the same commands against a real keyring.
 */
#include "services/youtube/api_key.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "services/youtube/youtube_state.hpp"
#include "support/command_harness.hpp"
#include "support/log_capture.hpp"

namespace calyvane {
namespace {

using testing::err;
using testing::ok;

// Wires the commands to an in-memory credential store. The state is shared with the shell, so a
// test can change its key or swap its store after construction and the commands see the change.
// The optional argument is the settings file content as JSON.
struct KeyFixture {
  testing::CommandHarness harness;
  std::shared_ptr<platform::MemoryCredentialStore> store = std::make_shared<platform::MemoryCredentialStore>();
  std::shared_ptr<YouTubeState> state = std::make_shared<YouTubeState>(std::nullopt, std::nullopt);
  explicit KeyFixture(std::optional<std::string> settings = std::nullopt) : harness(std::move(settings)) {
    state->credentials = store;
    harness.shell().state().manage(state);
  }
  // Dereferences the read result without a check, so use it while the store is working. An empty
  // optional means that no key is stored. It looks at the in-memory store even when a test has
  // given the state another one.
  std::optional<std::string> stored() { return *store->read(kApiKeyService, kApiKeyUser); }
};

TEST(ApiKey, SetTrimsEverywhereAndBlankRemoves) {
  KeyFixture f(R"({"youtubeApiKey": "old-key", "theme": "dark"})");
  testing::LogCapture logs;
  EXPECT_EQ(f.harness.call("youtube_set_api_key", {{"apiKey", "  AIza-new \n"}}), ok(nullptr));
  EXPECT_EQ(f.stored(), "AIza-new");
  EXPECT_EQ(f.state->api_key, "AIza-new");
  EXPECT_FALSE(f.harness.saved().contains("youtubeApiKey"));
  EXPECT_EQ(f.harness.call("youtube_get_api_key"), ok("AIza-new"));
  EXPECT_EQ(f.harness.call("youtube_has_api_key"), ok(true));

  // A key of blanks trims to nothing and counts as a removal, both in the store and in memory.
  EXPECT_EQ(f.harness.call("youtube_set_api_key", {{"apiKey", "   "}}), ok(nullptr));
  EXPECT_EQ(f.stored(), std::nullopt);
  EXPECT_EQ(f.state->api_key, std::nullopt);
  EXPECT_EQ(f.harness.call("youtube_has_api_key"), ok(false));
  EXPECT_EQ(f.harness.call("youtube_set_api_key", {{"apiKey", ""}}), ok(nullptr)) << "nothing to remove is fine";
  for (const auto& e : logs.events()) EXPECT_EQ(e.message.find("AIza"), std::string::npos) << e.message;
}

TEST(ApiKey, LegacySettingMovesOnceAndOnlyAUsableString) {
  {
    KeyFixture f(R"({"youtubeApiKey": "  legacy-key  "})");
    // The call that moves the key returns the untrimmed text, while the store receives it trimmed.
    EXPECT_EQ(f.harness.call("youtube_get_api_key"), ok("  legacy-key  ")) << "the value as it was stored";
    EXPECT_EQ(f.stored(), "legacy-key");
    EXPECT_FALSE(f.harness.saved().contains("youtubeApiKey"));
  }
  // A number or a blank string is not a usable key. It is neither moved nor deleted from the
  // settings.
  for (const char* settings : {R"({"youtubeApiKey": 12345})", R"({"youtubeApiKey": "   "})"}) {
    KeyFixture f(settings);
    EXPECT_EQ(f.harness.call("youtube_get_api_key"), ok(nullptr)) << settings;
    EXPECT_TRUE(f.harness.saved().contains("youtubeApiKey")) << settings;
    EXPECT_EQ(f.stored(), std::nullopt);
  }
  {
    KeyFixture f(R"({"youtubeApiKey": "legacy-key"})");
    // A stored key takes precedence over the old setting.
    ASSERT_TRUE(f.store->write(kApiKeyService, kApiKeyUser, "stored-key"));
    EXPECT_EQ(f.harness.call("youtube_get_api_key"), ok("stored-key"));
    EXPECT_TRUE(f.harness.saved().contains("youtubeApiKey")) << "a load with a stored key leaves the setting alone";
    // A key removed from the store elsewhere is forgotten by the next load.
    ASSERT_TRUE(f.store->remove(kApiKeyService, kApiKeyUser));
    f.state->api_key = "forgotten";
    // Without a stored key, the legacy setting moves now.
    EXPECT_EQ(f.harness.call("youtube_has_api_key"), ok(true));
    EXPECT_EQ(f.stored(), "legacy-key");
  }
  {
    KeyFixture f;
    f.state->api_key = "forgotten";
    // A read that succeeds and finds nothing clears the copy in memory, unlike a failed read,
    // which keeps it.
    EXPECT_EQ(f.harness.call("youtube_has_api_key"), ok(false));
    EXPECT_EQ(f.state->api_key, std::nullopt);
  }
}

TEST(ApiKey, StoreFailures) {
  KeyFixture f(R"({"youtubeApiKey": "legacy-key"})");
  f.state->api_key = "in-memory";
  f.store->fail_with("The name org.freedesktop.secrets was not provided by any .service files");
  testing::LogCapture logs;
  // When the store cannot be read, the error is logged and the key in memory still answers. A
  // failed write below is returned to the caller instead.
  EXPECT_EQ(f.harness.call("youtube_get_api_key"), ok("in-memory"));
  EXPECT_EQ(logs.messages(log::Level::Error, "YOUTUBE"),
            (std::vector<std::string>{
                "[E_KEYRING] The name org.freedesktop.secrets was not provided by any .service files"}));
  EXPECT_EQ(f.harness.call("youtube_set_api_key", {{"apiKey", "new-key"}}),
            err("[E_KEYRING] The name org.freedesktop.secrets was not provided by any .service files"));
  EXPECT_EQ(f.state->api_key, "in-memory");
  EXPECT_TRUE(f.harness.saved().contains("youtubeApiKey")) << "a failed store changes nothing else";
  // Searches the whole settings text, so the key would be found under any field name.
  const std::string file = f.harness.saved().dump();
  EXPECT_EQ(file.find("new-key"), std::string::npos) << "the key never goes to the settings file";
}

// The real Secret Service: a throwaway keyring daemon in a private D-Bus
// session (tests/tools/secret_service_session.sh starts it and sets
// CALYVANE_SECRET_SERVICE_TEST).
TEST(SecretServiceStore, StoresReadsAndRemovesThroughTheKeyring) {
  const char* session = std::getenv("CALYVANE_SECRET_SERVICE_TEST");
  // Any value other than "1" skips the test, as does an unset variable.
  if (!session || std::string_view(session) != "1") {
    GTEST_SKIP() << "runs inside the keyring session of tests/tools/secret_service_session.sh (ctest secret_service)";
  }
  auto store = platform::secret_service_credential_store("Calyvane test key");
  KeyFixture f;
  // Replaces the in-memory store, which is why the checks below read from store and not through
  // stored().
  f.state->credentials = store;
  ASSERT_TRUE(store->remove(kApiKeyService, kApiKeyUser)) << "removing a missing entry is no failure";
  EXPECT_EQ(f.harness.call("youtube_set_api_key", {{"apiKey", " real-key "}}), ok(nullptr));
  auto read = store->read(kApiKeyService, kApiKeyUser);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, "real-key");
  EXPECT_EQ(f.harness.call("youtube_get_api_key"), ok("real-key"));
  EXPECT_EQ(f.harness.call("youtube_set_api_key", {{"apiKey", ""}}), ok(nullptr));
  // The read itself succeeds and yields no key, so an absent entry can be told apart from a
  // keyring error.
  EXPECT_EQ(*store->read(kApiKeyService, kApiKeyUser), std::nullopt);
}

}  // namespace
}  // namespace calyvane
