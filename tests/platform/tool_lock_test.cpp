// The one-writer rule between the application and calyvane-cli tools, on
// real lock files in a temporary folder. A lock held through another open of
// the same file counts as another process's (flock locks belong to the open
// file); where the holder's name matters, a real child holds it.
#include "platform/tool_lock.hpp"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace calyvane::platform {
namespace {

using namespace std::chrono_literals;
using Kind = InterProcessLock::Kind;
using Reason = ToolRefusal::Reason;

std::filesystem::path tools_file(const testing::TempDir& dir) { return dir / kCommandLineLockFileName; }
std::filesystem::path starting_file(const testing::TempDir& dir) { return dir / kStartingLockFileName; }

// A child process (util-linux flock) holding the file's lock, once it does.
ChildProcess hold_in_child(const std::filesystem::path& file, const char* mode) {
  auto child = start_process(ProcessSpec{"flock", {mode, file.string(), "sleep", "120"}, {}, {}});
  EXPECT_TRUE(child.has_value()) << child.error().message;
  for (int i = 0; i < 1000 && !InterProcessLock::try_take(file, Kind::Exclusive).busy(); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(InterProcessLock::try_take(file, Kind::Exclusive).busy()) << "the child never took " << file;
  return std::move(*child);
}

TEST(ToolTurn, IsRefusedWheneverTheFolderIsNotSurelyFree) {
  struct Case {
    const char* name;
    std::optional<const char*> held_exclusively;  // file name
    std::optional<const char*> directory;          // a folder in a lock file's place
    std::optional<Reason> refused;
    const char* failed_file = "";
  };
  const Case cases[] = {
      {"a free folder", std::nullopt, std::nullopt, std::nullopt},
      {"the application runs", "calyvane-cli.lock", std::nullopt, Reason::ApplicationRunning},
      {"an application waits to start", "calyvane-starting.lock", std::nullopt, Reason::ApplicationStarting},
      {"the tools' lock cannot be opened", std::nullopt, "calyvane-cli.lock", Reason::NoLock, "calyvane-cli.lock"},
      {"the start lock cannot be opened", std::nullopt, "calyvane-starting.lock", Reason::NoLock,
       "calyvane-starting.lock"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    std::optional<InterProcessLock> other;
    if (c.held_exclusively) {
      other = InterProcessLock::try_take(dir / *c.held_exclusively, Kind::Exclusive);
      ASSERT_TRUE(other->held());
    }
    if (c.directory) std::filesystem::create_directory(dir / *c.directory);
    auto turn = take_tool_turn(dir.path());
    if (!c.refused) {
      ASSERT_TRUE(turn.has_value());
      EXPECT_TRUE(turn->held());
      EXPECT_TRUE(InterProcessLock::try_take(tools_file(dir), Kind::Exclusive).busy()) << "the turn holds the folder";
      continue;
    }
    ASSERT_FALSE(turn.has_value());
    EXPECT_EQ(turn.error().reason, *c.refused);
    if (*c.refused == Reason::NoLock) {
      EXPECT_EQ(turn.error().unusable.file, dir / c.failed_file);
      EXPECT_EQ(turn.error().unusable.error, std::error_code(EISDIR, std::generic_category()));
    }
  }
}

// Tools side by side share the folder; the application starts after them.
TEST(ApplicationTurn, WaitsForTheToolsThatRunAndKeepsNewOnesOut) {
  testing::TempDir dir;
  auto first_tool = take_tool_turn(dir.path());
  auto second_tool = take_tool_turn(dir.path());
  ASSERT_TRUE(first_tool && second_tool);
  int pauses = 0;
  std::optional<std::expected<InterProcessLock, ToolRefusal>> tool_while_waiting;
  auto app = take_application_turn(dir.path(), 60s, [&](std::chrono::milliseconds) {
    if (++pauses == 1) {
      tool_while_waiting = take_tool_turn(dir.path());
      *first_tool = InterProcessLock();
    } else {
      *second_tool = InterProcessLock();
    }
  });
  ASSERT_TRUE(tool_while_waiting.has_value());
  ASSERT_FALSE(tool_while_waiting->has_value()) << "a tool got in while the application waited";
  EXPECT_EQ(tool_while_waiting->error().reason, Reason::ApplicationStarting);
  EXPECT_TRUE(app.lock.held());
  EXPECT_FALSE(app.tools_still_running);
  EXPECT_FALSE(app.unusable.has_value());
  // Running now: tools find the application, not a start.
  auto later = take_tool_turn(dir.path());
  ASSERT_FALSE(later.has_value());
  EXPECT_EQ(later.error().reason, Reason::ApplicationRunning);
}

// A tool that never finishes: the wait ends at its limit, naming the
// process, and tools are let in again afterwards.
TEST(ApplicationTurn, GivesUpAtItsLimitNamingTheToolsThatHoldTheFolder) {
  testing::TempDir dir;
  auto tool = hold_in_child(tools_file(dir), "--shared");
  bool refused_meanwhile = false;
  auto app = take_application_turn(dir.path(), 300ms, [&](std::chrono::milliseconds most) {
    auto t = take_tool_turn(dir.path());
    refused_meanwhile = !t && t.error().reason == Reason::ApplicationStarting;
    std::this_thread::sleep_for(most);
  });
  EXPECT_TRUE(refused_meanwhile);
  EXPECT_FALSE(app.lock.held());
  EXPECT_TRUE(app.tools_still_running);
  ASSERT_EQ(app.holders, (std::vector<LockHolder>{{tool.pid(), "flock"}}));
  EXPECT_EQ(describe_lock_holders(app.holders), "flock (process " + std::to_string(tool.pid()) + ")");
  EXPECT_TRUE(take_tool_turn(dir.path()).has_value()) << "tools are kept out only while the application waits";
}

// A tool stopped between the start lock and its own: the start lock is what
// stays busy, and its holder is named.
TEST(ApplicationTurn, NamesAToolStoppedWhileTakingItsTurn) {
  testing::TempDir dir;
  auto tool = hold_in_child(starting_file(dir), "--shared");
  auto app = take_application_turn(dir.path(), 300ms);
  EXPECT_TRUE(app.tools_still_running);
  ASSERT_EQ(app.holders.size(), 1u);
  EXPECT_EQ(app.holders[0].pid, tool.pid());
}

TEST(ApplicationTurn, ReportsALockFileThatCannotBeUsed) {
  {
    SCOPED_TRACE("the tools' lock");
    testing::TempDir dir;
    std::filesystem::create_directory(tools_file(dir));
    auto app = take_application_turn(dir.path(), 60s);
    EXPECT_FALSE(app.lock.held());
    EXPECT_FALSE(app.tools_still_running);
    ASSERT_TRUE(app.unusable.has_value());
    EXPECT_EQ(app.unusable->file, tools_file(dir));
    EXPECT_EQ(app.unusable->error, std::error_code(EISDIR, std::generic_category()));
    EXPECT_FALSE(take_tool_turn(dir.path()).has_value()) << "tools must refuse such a folder";
  }
  {
    SCOPED_TRACE("the start lock");
    testing::TempDir dir;
    std::filesystem::create_directory(starting_file(dir));
    auto app = take_application_turn(dir.path(), 60s);
    EXPECT_TRUE(app.lock.held());
    ASSERT_TRUE(app.unusable.has_value());
    EXPECT_EQ(app.unusable->file, starting_file(dir));
  }
}

TEST(LockHolders, ListsNobodyForAFreeOrMissingFile) {
  testing::TempDir dir;
  testing::write_text(dir / "free.lock", "");
  EXPECT_TRUE(lock_holders(dir / "free.lock").empty());
  EXPECT_TRUE(lock_holders(dir / "missing.lock").empty());
  EXPECT_EQ(describe_lock_holders({}), "another process");
}

}  // namespace
}  // namespace calyvane::platform
