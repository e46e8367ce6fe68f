/*
 * Runs open_in_explorer with PATH set to a temporary folder whose xdg-open is a small shell
 * script. The script records its arguments in a file beside itself, and the test reads them back
 * from there.
 */
#include "platform/file_browser.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/scoped_env.hpp"

namespace calyvane::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct FakeOpener {
  fs::path dir;
  FakeOpener() {
    char tmpl[] = "/tmp/calyvane-opener-XXXXXX";
    dir = ::mkdtemp(tmpl);
    // Written under a temporary name and then renamed, so args() never finds a half-written file.
    // mv needs its full path because PATH names only this folder when the script runs.
    std::ofstream(dir / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args.tmp\"\n/bin/mv \"$0.args.tmp\" \"$0.args\"\n";
    fs::permissions(dir / "xdg-open", fs::perms::owner_all);
  }
  ~FakeOpener() { fs::remove_all(dir); }
  // The arguments the opener got, one a line; empty when it never ran.
  std::string args() const {
    // Polls for up to 5 seconds, as the opener may still be running. After a timeout the stream
    // fails to open and the text is empty.
    const auto file = dir / "xdg-open.args";
    for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;) {
      if (fs::exists(file)) break;
      std::this_thread::sleep_for(10ms);
    }
    std::ifstream in(file);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
};

TEST(OpenInExplorer, HandsThePathToTheOpenerAsItsOnlyArgument) {
  struct Case {
    std::string path;
    std::string arg;
  };
  const Case cases[] = {
      {"/home/user/logs", "/home/user/logs\n"},
      {"-rf", "./-rf\n"},  // never read as an option
      {"--help dir", "./--help dir\n"},
      {"plain", "plain\n"},
  };
  for (const auto& c : cases) {
    // A new folder for each case keeps an earlier case's record from being read as this one's.
    FakeOpener opener;
    testing::ScopedEnv path("PATH", opener.dir.string());
    ASSERT_TRUE(open_in_explorer(c.path).has_value()) << c.path;
    EXPECT_EQ(opener.args(), c.arg) << c.path;
  }
}

TEST(OpenInExplorer, MissingOpenerIsAnError) {
  char tmpl[] = "/tmp/calyvane-opener-XXXXXX";
  const fs::path empty = ::mkdtemp(tmpl);
  testing::ScopedEnv path("PATH", empty.string());
  EXPECT_FALSE(open_in_explorer("/tmp").has_value());
  fs::remove_all(empty);
}

}  // namespace
}  // namespace calyvane::platform
