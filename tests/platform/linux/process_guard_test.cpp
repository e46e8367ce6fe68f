// The two guards a guarded child can run under: the calyvane-guard program
// beside the test binary, and the fork of this process that stands in when
// that program is missing or cannot be started. Each must hand the program
// its path, arguments, environment and folder byte for byte (the program
// guard passes them through its own argument vector), keep none of this
// process's descriptors, and end the way the program ended.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/process_linux_internal.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace calyvane::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::vector<std::string> split_nul(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\0') {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

enum class Guard { Program, Missing, CannotRun };

struct GuardCase {
  const char* name;
  Guard guard;
  friend void PrintTo(const GuardCase& c, std::ostream* os) { *os << c.name; }
};

class ProcessGuard : public ::testing::TestWithParam<GuardCase> {
 protected:
  void SetUp() override {
    switch (GetParam().guard) {
      case Guard::Program:
        process_internal::override_guard_program(std::nullopt);
        break;
      case Guard::Missing:
        process_internal::override_guard_program((dir_.path() / "calyvane-guard").string());
        break;
      case Guard::CannotRun: {
        // Executable, but nothing the kernel can run: posix_spawn fails.
        const auto bad = dir_.path() / "calyvane-guard";
        std::ofstream(bad) << "not a program\n";
        fs::permissions(bad, fs::perms::owner_all);
        process_internal::override_guard_program(bad.string());
        break;
      }
    }
  }
  void TearDown() override { process_internal::override_guard_program(std::nullopt); }

  // The name of the guard the program ran under.
  static std::string expected_guard_name(const GuardCase& c) {
    return c.guard == Guard::Program ? "calyvane-guard" : "not calyvane-guard";
  }

  testing::TempDir dir_;
};

// Odd bytes everywhere the program's start is spelled out: the guard
// program's argument vector carries them, and nothing may be split, quoted
// or dropped on the way.
TEST_P(ProcessGuard, HandsTheProgramItsStartByteForByte) {
  const std::string odd_folder = "a folder\nwith \xff\xfe bytes";
  const auto folder = dir_.path() / odd_folder;
  const auto cwd = dir_.path() / "-work dir\t\xc3(";
  fs::create_directories(folder);
  fs::create_directories(cwd);
  const auto program = folder / "the program";
  {
    std::ofstream script(program);
    // Arguments, then the environment's odd value, the folder it runs in,
    // the name of its parent (the guard) and whether the pipe named by the
    // first argument, which this process left open without close-on-exec,
    // reached the program or the guard.
    script << "#!/bin/sh\n"
              "printf '%s\\0' \"$0\" \"$@\" \"$CALYVANE_ODD\" \"$(pwd -P)\"\n"
              "if [ \"$(cat /proc/$PPID/comm)\" = calyvane-guard ]; then printf 'calyvane-guard\\0'; "
              "else printf 'not calyvane-guard\\0'; fi\n"
              "leaked=no\n"
              "for fd in /proc/$$/fd/* /proc/$PPID/fd/*; do [ \"$(readlink \"$fd\")\" = \"$1\" ] && leaked=yes; done\n"
              "printf '%s\\0' \"$leaked\"\n";
  }
  fs::permissions(program, fs::perms::owner_all);

  int leak[2];
  ASSERT_EQ(::pipe(leak), 0);  // no close-on-exec, as a careless library leaves one
  const std::string leak_name = fs::read_symlink("/proc/self/fd/" + std::to_string(leak[1])).string();
  const std::vector<std::string> args = {leak_name, "", " two  spaces ", "new\nline", "-", "+x",
                                         "'quoted' \"twice\" $HOME `x` \\", "\xff\x80 not utf-8", "--"};
  const ProcessSpec spec{program, args, {{"CALYVANE_ODD", std::string("line\none \xfe")}}, cwd};
  auto r = run_process(spec, RunOptions{.time_limit = 20s});
  ::close(leak[0]);
  ::close(leak[1]);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->status.code, 0) << r->err;

  auto fields = split_nul(r->out);
  std::vector<std::string> expected{program.string()};
  expected.insert(expected.end(), args.begin(), args.end());
  expected.push_back("line\none \xfe");
  expected.push_back(fs::canonical(cwd).string());
  expected.push_back(expected_guard_name(GetParam()));
  expected.push_back("no");
  EXPECT_EQ(fields, expected);
}

TEST_P(ProcessGuard, EndsAsTheProgramEndedAndReportsStartFailures) {
  auto exited = run_process(ProcessSpec{"/bin/sh", {"-c", "exit 7"}, {}, {}}, RunOptions{.time_limit = 20s});
  ASSERT_TRUE(exited.has_value());
  EXPECT_EQ(exited->status.code, 7);

  auto killed = run_process(ProcessSpec{"/bin/sh", {"-c", "kill -TERM $$"}, {}, {}}, RunOptions{.time_limit = 20s});
  ASSERT_TRUE(killed.has_value());
  EXPECT_EQ(killed->status.signal, SIGTERM);

  // Failures the guard reports through the pipe: the exec and the folder.
  auto missing = run_process(ProcessSpec{dir_.path() / "no such program", {}, {}, {}}, RunOptions{.time_limit = 20s});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, ProcessFailure::SpawnFailed);
  EXPECT_EQ(missing.error().code.value(), ENOENT);
  auto no_folder = run_process(ProcessSpec{"/bin/true", {}, {}, dir_.path() / "no such folder"}, RunOptions{.time_limit = 20s});
  ASSERT_FALSE(no_folder.has_value());
  EXPECT_EQ(no_folder.error().code.value(), ENOENT);
}

// A long-lived child (started on the spawner thread, awaited on this one)
// whose descendant left its group: ending the child ends both.
TEST_P(ProcessGuard, EndsALongLivedChildsWholeTree) {
  const auto pid_file = dir_.path() / "escaped";
  auto child = start_process(ProcessSpec{
      "/bin/sh",
      {"-c", "setsid sh -c 'echo $$ > \"$0.tmp\"; mv \"$0.tmp\" \"$0\"; exec sleep 30' \"$1\" </dev/null >/dev/null 2>&1 & "
             "sleep 30",
       "sh", pid_file.string()},
      {},
      {}});
  ASSERT_TRUE(child.has_value()) << child.error().message;
  pid_t escaped = 0;
  for (int i = 0; i < 400 && escaped == 0; ++i) {
    std::ifstream(pid_file) >> escaped;
    if (escaped == 0) std::this_thread::sleep_for(25ms);
  }
  ASSERT_GT(escaped, 0);
  EXPECT_FALSE(child->try_wait().has_value());
  child->kill_group();
  auto status = child->wait(10s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->signal, SIGKILL);
  for (int i = 0; i < 500 && process_exists(escaped); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(process_exists(escaped)) << "pid " << escaped << " outlived its child";
  if (process_exists(escaped)) ::kill(escaped, SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(Guards, ProcessGuard,
                         ::testing::Values(GuardCase{"program", Guard::Program},
                                           GuardCase{"missing_program", Guard::Missing},
                                           GuardCase{"program_that_cannot_run", Guard::CannotRun}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace calyvane::platform
