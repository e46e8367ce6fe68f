// Deployment of the helper programs from a resource folder into the bin
// folder, with real files and small scripts standing in for the programs.
#include "services/binaries/embedded_binaries.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace calyvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The body's length decides the file's size, which the refresh tests rely on. The owner bits are
// added to the existing permissions so that the script can be executed, as the version probe
// needs.
void write_program(const fs::path& p, const std::string& body) {
  fs::create_directories(p.parent_path());
  testing::write_text(p, "#!/bin/sh\n" + body + "\n");
  fs::permissions(p, fs::perms::owner_all, fs::perm_options::add);
}

// Gives each test its own folder tree: shipped programs under app/resources/bin, deployed copies
// under appdata/bin, and a search path folder that stays absent until a test writes into it.
class BinariesTest : public ::testing::Test {
 protected:
  BinariesTest() {
    env.app_data_dir = [this]() -> Result<fs::path> { return dir.path() / "appdata"; };
    env.resource_dir = [this]() -> Result<fs::path> { return dir.path() / "app"; };
    env.search_path = (dir.path() / "path").string();
    // Reads the member at call time, so a test can change `recorded` between two deployments
    // without building a new environment.
    env.recorded_ytdlp_version = [this] { return recorded; };
    // Keeps the hanging probe test short while leaving a small shell script time to print its
    // version.
    env.probe_limit = 2s;
    // Tests that call deploy_helper_program directly skip init_embedded_binaries, so the target
    // folder has to exist already.
    fs::create_directories(dir.path() / "appdata" / "bin");
    for (const char* name : {"yt-dlp", "ffmpeg", "ffprobe", "node"}) {
      write_program(shipped(name), std::string("echo shipped ") + name);
    }
  }
  fs::path shipped(const std::string& name) const { return dir.path() / "app" / "resources" / "bin" / name; }
  fs::path deployed(const std::string& name) const { return dir.path() / "appdata" / "bin" / name; }

  testing::TempDir dir;
  BinariesEnvironment env;
  std::optional<std::string> recorded;
};

TEST_F(BinariesTest, FirstStartDeploysEveryProgramAndLocatesTheCopies) {
  auto r = init_embedded_binaries(env);
  ASSERT_TRUE(r) << r.error().text();
  for (const char* name : {"yt-dlp", "ffmpeg", "ffprobe", "node"}) {
    EXPECT_EQ(testing::read_text(deployed(name)), testing::read_text(shipped(name))) << name;
    // The copy must carry over the source's modification time, because the refresh rule compares
    // times; a fresh timestamp would make every later start copy again.
    EXPECT_EQ(fs::last_write_time(deployed(name)), fs::last_write_time(shipped(name))) << name;
  }
  EXPECT_EQ(r->ytdlp, deployed("yt-dlp"));
  EXPECT_EQ(r->ffprobe, deployed("ffprobe"));
  EXPECT_EQ(r->summary(), "yt-dlp: " + deployed("yt-dlp").string() + "\nffmpeg: " + deployed("ffmpeg").string() +
                              "\nffprobe: " + deployed("ffprobe").string());
  // The copy goes through a .tmp file first, and a finished deployment must not leave it behind.
  EXPECT_FALSE(fs::exists(dir.path() / "appdata" / "bin" / "yt-dlp.tmp"));
}

TEST_F(BinariesTest, RefreshRuleByName) {
  struct Case {
    const char* name;
    std::string deployed_body;  // same length as the shipped body or not
    bool same_time;
    std::optional<std::string> recorded;
    bool replaced;
  };
  // The capitals in the first two bodies keep the size equal to the shipped script while the
  // content differs, so the final comparison shows whether a copy took place.
  const Case cases[] = {
      {"same size and time: kept", "echo SHIPPED ffmpeg", true, {}, false},
      // A same-size update is still an update.
      {"same size, other time: replaced", "echo SHIPPED ffmpeg", false, {}, true},
      {"other size: replaced", "echo old", true, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_program(deployed("ffmpeg"), c.deployed_body);
    // Set after write_program, since writing the file gives it a new modification time.
    fs::last_write_time(deployed("ffmpeg"), c.same_time ? fs::last_write_time(shipped("ffmpeg"))
                                                        : fs::last_write_time(shipped("ffmpeg")) - 1h);
    ASSERT_TRUE(deploy_helper_program(dir.path() / "appdata" / "bin", env, "ffmpeg"));
    EXPECT_EQ(testing::read_text(deployed("ffmpeg")) == testing::read_text(shipped("ffmpeg")), c.replaced);
  }
}

TEST_F(BinariesTest, SelfUpdatedYtdlpStaysUnlessOlder) {
  struct Case {
    std::optional<std::string> recorded;
    std::string version_output;  // what the deployed copy prints
    bool kept;
  };
  // The shipped version lies between the dates used here: a copy from 2026.07.04 or later stays
  // and one from 2025 is replaced. With no recorded version the copy itself is asked, and a probe
  // that exits with an error counts as outdated.
  const Case cases[] = {
      {"2026.08.01", "", true},
      {"2025.12.31", "", false},
      {std::nullopt, "echo 2026.07.04", true},
      {std::nullopt, "echo 2025.01.01", false},
      {std::nullopt, "exit 3", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.recorded.value_or(c.version_output));
    // With a recorded version the script prints text that is no version, so the first case can
    // only be kept because of the record.
    write_program(deployed("yt-dlp"), c.version_output.empty() ? "echo a self-updated yt-dlp" : c.version_output);
    recorded = c.recorded;
    ASSERT_TRUE(deploy_helper_program(dir.path() / "appdata" / "bin", env, "yt-dlp"));
    // The two scripts always differ in text before the call, so equal text afterwards means the
    // shipped one was copied over.
    EXPECT_EQ(testing::read_text(deployed("yt-dlp")) != testing::read_text(shipped("yt-dlp")), c.kept);
  }
}

TEST_F(BinariesTest, HangingVersionProbeIsCutOffAndTheCopyRefreshed) {
  // No version is recorded, so the deployment has to run this script to learn its version.
  write_program(deployed("yt-dlp"), "sleep 60");
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(deploy_helper_program(dir.path() / "appdata" / "bin", env, "yt-dlp"));
  // The probe limit is 2 seconds and the script sleeps 60; the bound of 20 leaves room for a slow
  // machine yet still proves the script was not waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  EXPECT_EQ(testing::read_text(deployed("yt-dlp")), testing::read_text(shipped("yt-dlp")));
}

TEST_F(BinariesTest, ShippedCopyBelowResourcesWinsOverTheBinFolder) {
  write_program(dir.path() / "app" / "bin" / "ffprobe", "echo fallback");
  ASSERT_TRUE(deploy_helper_program(dir.path() / "appdata" / "bin", env, "ffprobe"));
  EXPECT_EQ(testing::read_text(deployed("ffprobe")), testing::read_text(shipped("ffprobe")));
  fs::remove_all(dir.path() / "app" / "resources");
  // Without a deployed copy the second call has to deploy afresh, so the text read afterwards can
  // only come from the fallback folder.
  fs::remove(deployed("ffprobe"));
  ASSERT_TRUE(deploy_helper_program(dir.path() / "appdata" / "bin", env, "ffprobe"));
  EXPECT_EQ(testing::read_text(deployed("ffprobe")), "#!/bin/sh\necho fallback\n");
}

TEST_F(BinariesTest, MissingResourceFolderFallsBackToTheSearchPath) {
  fs::remove_all(dir.path() / "app");
  write_program(dir.path() / "path" / "yt-dlp", "echo on the path");
  // Created before the call, so that the messages logged during deployment are captured.
  testing::LogCapture logs;
  auto r = init_embedded_binaries(env);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->ytdlp, dir.path() / "path" / "yt-dlp");
  EXPECT_FALSE(r->ffmpeg);
  // Cuts off the yt-dlp line, whose path varies with the temporary folder, and compares the rest
  // exactly.
  EXPECT_EQ(r->summary().substr(r->summary().find("ffmpeg")), "ffmpeg: NOT FOUND\nffprobe: NOT FOUND");
  auto errors = logs.messages(log::Level::Error, "BINARIES");
  EXPECT_EQ(errors.front(), "❌ yt-dlp not found in resources, will try system PATH");
}

// With helpers_on_search_path set, a program missing from the resources is logged as information
// when it turns up on the search path or in the bin folder. Only ffprobe and node, which are in
// neither place, give errors.
TEST_F(BinariesTest, WherePackagesProvideTheHelpersOnlyAProgramFoundNowhereIsAnError) {
  fs::remove_all(dir.path() / "app");
  env.helpers_on_search_path = true;
  write_program(dir.path() / "path" / "yt-dlp", "echo on the path");
  write_program(deployed("ffmpeg"), "echo deployed earlier");
  testing::LogCapture logs;
  auto r = init_embedded_binaries(env);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->ytdlp, dir.path() / "path" / "yt-dlp");
  EXPECT_EQ(r->ffmpeg, deployed("ffmpeg"));
  const auto infos = logs.messages(log::Level::Info, "BINARIES");
  EXPECT_NE(std::find(infos.begin(), infos.end(),
                      "yt-dlp is not bundled here; using " + (dir.path() / "path" / "yt-dlp").string()),
            infos.end());
  EXPECT_NE(std::find(infos.begin(), infos.end(), "ffmpeg is not bundled here; using " + deployed("ffmpeg").string()),
            infos.end());
  EXPECT_EQ(logs.messages(log::Level::Error, "BINARIES"),
            (std::vector<std::string>{"❌ ffprobe not found in resources, will try system PATH",
                                      "❌ node not found in resources, will try system PATH"}));
}

TEST_F(BinariesTest, FailedRefreshKeepsTheDeployedCopy) {
  // This body is shorter than the shipped one, so the size differs and a refresh is attempted.
  write_program(deployed("ffmpeg"), "echo older copy");
  // A folder where the temporary copy would go makes the copy fail.
  fs::create_directories(dir.path() / "appdata" / "bin" / "ffmpeg.tmp" / "x");
  testing::LogCapture logs;
  // Still a success: the older copy is usable, so the failed refresh is only logged.
  ASSERT_TRUE(deploy_helper_program(dir.path() / "appdata" / "bin", env, "ffmpeg"));
  EXPECT_EQ(testing::read_text(deployed("ffmpeg")), "#!/bin/sh\necho older copy\n");
  auto errors = logs.messages(log::Level::Error, "BINARIES");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].starts_with("⚠️ ffmpeg refresh failed, keeping deployed copy: Failed to extract ffmpeg (tmp): "))
      << errors[0];
}

TEST_F(BinariesTest, BinFolderThatCannotBeCreatedFailsTheProcedure) {
  fs::remove_all(dir.path() / "appdata" / "bin");
  // A regular file under the folder's name makes creating the directory fail.
  testing::write_text(dir.path() / "appdata" / "bin", "a file in the way");
  auto r = init_embedded_binaries(env);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("Failed to create bin dir: ")) << r.error().text();
}

TEST(YtdlpVersion, ComparedWithTheShippedOne) {
  struct Case {
    const char* version;
    bool older;
  };
  // Parts compare as numbers, so 2026.7.4 equals 2026.07.04. Spaces and a plus sign are tolerated
  // and a fourth part does not make a version older, but a missing third part or a word like
  // nightly counts as older and leads to a refresh.
  for (const auto& c : {Case{"2026.07.04", false}, Case{"2026.7.4", false}, Case{"2026.07", true},
                        Case{"2026.07.04.1", false}, Case{"nightly", true}, Case{"2026.08.01", false},
                        Case{" 2026 . 07 . +04 ", false}, Case{"2025.12.31", true}}) {
    EXPECT_EQ(compare_ytdlp_version(c.version), c.older) << c.version;
  }
}

}  // namespace
}  // namespace calyvane
