/*
 * Runs real shell scripts through three ways of starting a process: run_process blocks and returns
 * output and status, start_process returns a handle, and start_detached_process returns a pid. The
 * scripts report pids and other facts through their output or through files in a temporary folder,
 * and the tests look those pids up in /proc to learn which descendants have ended. Descendants may
 * end a little after the call that ends them, so these checks poll against a deadline. The
 * background sleeps are long, so that one found gone early was ended and did not simply run out.
 */
#include "platform/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "support/sanitizers.hpp"

namespace calyvane::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The script travels as one argument after -c, so a path spliced into it needs its own shell
// quoting.
ProcessSpec sh(std::string script) { return ProcessSpec{"/bin/sh", {"-c", std::move(script)}, {}, {}}; }

// A process that is gone or a zombie waiting for init (no longer running).
bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string content;
  // An open stat file does not keep the process in existence: once it is reaped the read fails,
  // and the library's file buffer may report that by throwing.
  try {
    content.assign(std::istreambuf_iterator<char>(stat), {});
  } catch (const std::ios_base::failure&) {
    return true;  // reaped between the open and the read
  }
  // The command name stands in parentheses and may contain blanks or parentheses itself, so the
  // search starts from the end. In "42 (a) b) Z 1" it finds the one after b, and the state letter
  // two characters on is Z. Content without a parenthesis counts as still running.
  auto close = content.rfind(')');
  return close != std::string::npos && close + 2 < content.size() && content[close + 2] == 'Z';
}

bool gone_within(pid_t pid, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (process_gone(pid)) return true;
    std::this_thread::sleep_for(10ms);
  }
  // One last look after the deadline, so a limit of zero still checks once and a late wake-up from
  // the sleep does not count as a failure.
  return process_gone(pid);
}

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    // mkdtemp writes the unique suffix into the template, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/calyvane-process-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
};

TEST(RunProcess, CollectsBothStreamsAndTheExitCode) {
  struct Case {
    const char* script;
    std::string out, err;
    int code;
  };
  const Case cases[] = {
      {"printf hello; printf oops >&2", "hello", "oops", 0},
      {"echo partial; echo 'ERROR: broken' >&2; exit 3", "partial\n", "ERROR: broken\n", 3},
      {"exit 0", "", "", 0},
      {"cat", "", "", 0},  // standard input is the null device: immediate end of input
  };
  for (const auto& c : cases) {
    auto r = run_process(sh(c.script), RunOptions{.time_limit = 10s});
    // A non-zero exit is a result and not an error: the second case must hold a value whose code
    // is 3.
    ASSERT_TRUE(r.has_value()) << c.script << ": " << r.error().message;
    EXPECT_EQ(r->out, c.out) << c.script;
    EXPECT_EQ(r->err, c.err) << c.script;
    EXPECT_EQ(r->status.code, c.code) << c.script;
    EXPECT_EQ(r->status.signal, 0);
    EXPECT_FALSE(r->out_truncated || r->err_truncated);
  }
}

TEST(RunProcess, ReportsTheSignalThatEndedTheChild) {
  auto r = run_process(sh("kill -TERM $$"), RunOptions{.time_limit = 10s});
  ASSERT_TRUE(r.has_value());
  // $$ is the shell's own pid, so the signal ends the child itself and not a command it started.
  EXPECT_EQ(r->status.signal, SIGTERM);
  EXPECT_FALSE(r->status.success());
}

TEST(RunProcess, ReadsLargeOutputOnBothPipesWithoutBlocking) {
  // Standard error fills first: a reader that waits for the end of standard
  // output before reading standard error would never finish.
  auto r = run_process(sh("head -c 3000000 /dev/zero >&2; head -c 5000000 /dev/zero; head -c 1000 /dev/zero >&2"),
                       RunOptions{.time_limit = 30s});
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->out.size(), 5000000u);
  // The bytes written before and after the standard output both count: 3,000,000 + 1,000 =
  // 3,001,000.
  EXPECT_EQ(r->err.size(), 3001000u);
  EXPECT_TRUE(r->status.success());
}

TEST(RunProcess, CapsOutputButKeepsTheChildRunningToItsEnd) {
  auto r = run_process(sh("head -c 2000000 /dev/zero; echo done >&2"),
                       RunOptions{.time_limit = 30s, .output_cap = 1000});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->out.size(), 1000u);
  EXPECT_TRUE(r->out_truncated);
  // The shell reaches echo only after head has finished, so output past the cap has to be drained
  // and dropped; a reader that stopped at 1,000 bytes with the pipe still open would leave head
  // blocked until the time limit. The cap is per stream: these five bytes are kept although
  // standard output has used up its own.
  EXPECT_EQ(r->err, "done\n");
  EXPECT_FALSE(r->err_truncated);
  EXPECT_TRUE(r->status.success());
}

TEST(RunProcess, FeedsStandardInputWhileReadingOutput) {
  // cat writes back while it reads, and 3 MiB is far more than the pipes hold, so sending all the
  // input before reading any output would deadlock.
  std::string input(3 * 1024 * 1024, 'x');
  // Breaks at offsets 0, 97, 194 and so on give the bytes a pattern, so a shifted piece shows up
  // in the comparison even when the length is right.
  for (std::size_t i = 0; i < input.size(); i += 97) input[i] = '\n';
  auto r = run_process(sh("cat"), RunOptions{.time_limit = 30s, .stdin_data = input});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->out, input);

  // A child that closes its input early must not bring us down with SIGPIPE.
  auto early = run_process(sh("exec 0<&-; echo closed"), RunOptions{.time_limit = 10s, .stdin_data = input});
  ASSERT_TRUE(early.has_value());
  EXPECT_EQ(early->out, "closed\n");
}

TEST(RunProcess, TimeLimitKillsTheWholeGroupAndReaps) {
  TempDir dir;
  auto pidfile = dir.path / "grandchild";
  auto started = std::chrono::steady_clock::now();
  auto r = run_process(sh("sleep 30 & echo $! > '" + pidfile.string() + "'; sleep 30"),
                       RunOptions{.time_limit = 1s});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ProcessFailure::TimedOut);
  // Well below the 30 s sleeps, so the run ended through its limit and not because the script
  // finished.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);

  std::ifstream in(pidfile);
  pid_t grandchild = 0;
  in >> grandchild;
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(gone_within(grandchild, 2s)) << "grandchild " << grandchild << " survived the time-out";
}

TEST(RunProcess, EndsWhatTheChildLeftRunningWhenItExits) {
  // The background sleep keeps standard output open; the run must not wait
  // for it, and must not leave it behind.
  auto started = std::chrono::steady_clock::now();
  auto r = run_process(sh("sleep 30 & echo $!; exit 4"), RunOptions{.time_limit = 20s});
  ASSERT_TRUE(r.has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_EQ(r->status.code, 4);
  // The output is the pid and a newline; stoi stops at the newline.
  pid_t leftover = std::stoi(r->out);
  EXPECT_TRUE(gone_within(leftover, 2s));
}

TEST(RunProcess, StopRequestEndsTheRun) {
  std::stop_source stop;
  // Declared after the stop source, so the thread is joined before the source it uses is
  // destroyed.
  std::jthread stopper([&] {
    std::this_thread::sleep_for(100ms);
    stop.request_stop();
  });
  auto r = run_process(sh("sleep 30"), RunOptions{.time_limit = 20s, .stop = stop.get_token()});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ProcessFailure::Stopped);
}

TEST(RunProcess, ProgramsThatCannotStartAreSpawnFailures) {
  TempDir dir;
  auto not_exec = dir.path / "script";
  // A new file gets no execute permission, so starting it fails with EACCES although its
  // interpreter line is valid.
  std::ofstream(not_exec) << "#!/bin/sh\necho hi\n";
  struct Case {
    std::filesystem::path program;
    int errno_value;
  };
  const Case cases[] = {
      {dir.path / "missing-program", ENOENT},
      {"calyvane-no-such-program-anywhere", ENOENT},
      {not_exec, EACCES},
  };
  for (const auto& c : cases) {
    auto r = run_process(ProcessSpec{c.program, {}, {}, {}}, RunOptions{.time_limit = 5s});
    ASSERT_FALSE(r.has_value()) << c.program;
    EXPECT_EQ(r.error().kind, ProcessFailure::SpawnFailed);
    EXPECT_EQ(r.error().code.value(), c.errno_value) << c.program;
    EXPECT_EQ(r.error().message, std::system_category().message(c.errno_value));
  }
}

TEST(RunProcess, AppliesEnvironmentOverridesAndWorkingFolder) {
  TempDir dir;
  ::setenv("CALYVANE_PROCESS_TEST_DROP", "present", 1);
  // The form with "-" and no colon prints "unset" only when the variable is absent, so a variable
  // merely set to empty would not pass for a removed one.
  ProcessSpec spec = sh("printf '%s|%s|%s' \"$CALYVANE_A\" \"${CALYVANE_PROCESS_TEST_DROP-unset}\" \"$(pwd)\"");
  // An entry without a value removes the variable, and of two entries with the same name the later
  // one wins.
  spec.env = {{"CALYVANE_A", "first"}, {"CALYVANE_PROCESS_TEST_DROP", std::nullopt}, {"CALYVANE_A", "second"}};
  spec.working_dir = dir.path;
  auto r = run_process(spec, RunOptions{.time_limit = 5s});
  ::unsetenv("CALYVANE_PROCESS_TEST_DROP");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->out, "second|unset|" + std::filesystem::canonical(dir.path).string());
}

TEST(RunProcess, ChildLeadsItsOwnGroupInTheGuardsSessionWithoutTerminal) {
  // The single quotes keep $1 and the rest for awk, while $$ outside them becomes the shell's pid.
  // The fields are pid, parent, process group, session and terminal.
  auto r = run_process(sh("awk '{print $1, $4, $5, $6, $7}' /proc/$$/stat"), RunOptions{.time_limit = 5s});
  ASSERT_TRUE(r.has_value());
  std::istringstream fields(r->out);
  // The terminal starts at -1 because 0 is the value that means no terminal; a missing field must
  // not pass for it.
  long pid = 0, parent = 0, pgrp = 0, session = 0, tty = -1;
  fields >> pid >> parent >> pgrp >> session >> tty;
  EXPECT_GT(pid, 0);
  // The session is the guard's (its parent), the group the child's own.
  EXPECT_EQ(session, parent);
  EXPECT_EQ(pgrp, pid);
  EXPECT_NE(session, static_cast<long>(::getsid(0)));
  EXPECT_EQ(tty, 0);
}

// A descendant that leaves the program's group and session (setsid) is out
// of reach of a group kill; the guard, as its subreaper, ends it all the
// same, however the program's run ends.
TEST(RunProcess, EndsADescendantThatLeftTheGroup) {
  struct Case {
    const char* name;
    // An ASSERT inside one of these functions returns from that function alone, so the pid checks
    // after the call still run.
    std::function<void(const std::string& script, const fs::path& escaped)> run;
  };
  const Case cases[] = {
      {"time limit",
       [](const std::string& script, const fs::path&) {
         // Long enough for the escape to happen first on a slow machine.
         auto r = run_process(sh(script + "; sleep 30"), RunOptions{.time_limit = 5s});
         ASSERT_FALSE(r.has_value());
         EXPECT_EQ(r.error().kind, ProcessFailure::TimedOut);
       }},
      {"stop request",
       [](const std::string& script, const fs::path& escaped) {
         std::stop_source stop;
         // Polls for at most 400 x 50 ms = 20 s. The size is checked as well because the shell
         // creates the file when it opens the redirection, before echo has written the pid.
         std::jthread stopper([&] {
           // Stopped once the descendant has escaped, however long that takes.
           for (int i = 0; i < 400 && !(fs::exists(escaped) && fs::file_size(escaped) > 0); ++i)
             std::this_thread::sleep_for(50ms);
           stop.request_stop();
         });
         auto r = run_process(sh(script + "; sleep 30"), RunOptions{.time_limit = 20s, .stop = stop.get_token()});
         ASSERT_FALSE(r.has_value());
         EXPECT_EQ(r.error().kind, ProcessFailure::Stopped);
       }},
      {"program exits",
       [](const std::string& script, const fs::path&) {
         // The script loops until the pid file has content, so this exit cannot come before the
         // escape.
         auto r = run_process(sh(script + "; exit 3"), RunOptions{.time_limit = 20s});
         ASSERT_TRUE(r.has_value());
         EXPECT_EQ(r->status.code, 3);
       }},
      {"long-lived child killed",
       [](const std::string& script, const fs::path& escaped) {
         auto child = start_process(sh(script + "; sleep 30"));
         ASSERT_TRUE(child.has_value());
         for (int i = 0; i < 400 && !(fs::exists(escaped) && fs::file_size(escaped) > 0); ++i)
           std::this_thread::sleep_for(50ms);
         child->kill_group();
         auto status = child->wait(10s);
         ASSERT_TRUE(status.has_value());
         EXPECT_EQ(status->signal, SIGKILL);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so a pid file from the case before cannot satisfy the wait.
    TempDir dir;
    // The inner shell receives this path as its $0, and exec replaces that shell in place, so the
    // pid it wrote stays the pid of the sleep.
    const auto pid_file = dir.path / "escaped";
    // The escaped sleep writes its own pid; the program waits for it first.
    const std::string script = "setsid sh -c 'echo $$ > \"$0\"; exec sleep 30' '" + pid_file.string() +
                               "' </dev/null >/dev/null 2>&1 & while [ ! -s '" + pid_file.string() +
                               "' ]; do sleep 0.05; done";
    c.run(script, pid_file);
    std::ifstream in(pid_file);
    pid_t escaped = 0;
    in >> escaped;
    ASSERT_GT(escaped, 0);
    EXPECT_TRUE(gone_within(escaped, 5s)) << "pid " << escaped << " outlived the run";
    // Cleans up after a failed check, so the sleep does not linger into later tests.
    if (!process_gone(escaped)) ::kill(escaped, SIGKILL);
  }
}

// The application killed outright (SIGKILL, a crash, the OOM killer) takes
// what its children started down with it: here a child that started two
// grandchildren, under an "application" that is a fork of this test.
TEST(RunProcess, ASigkilledApplicationTakesItsChildrensChildrenWithIt) {
  if (testing::kThreadSanitizer && testing::process_has_other_threads()) {
    GTEST_SKIP() << testing::kNoGuardSignalsAfterForkUnderTsan;
  }
  TempDir dir;
  const auto pids_file = dir.path / "pids";
  const pid_t app = ::fork();
  ASSERT_GE(app, 0);
  // The fork blocks in run_process until it is killed. Should the run return, _exit leaves without
  // going on through the test runner or flushing buffers copied from the parent.
  if (app == 0) {
    (void)run_process(sh("sleep 60 & echo $! >> '" + pids_file.string() + "'; sleep 60 & echo $! >> '" +
                         pids_file.string() + "'; echo $$ >> '" + pids_file.string() + "'; wait"));
    ::_exit(0);
  }
  std::vector<pid_t> pids;
  for (int i = 0; i < 1000 && pids.size() < 3; ++i) {
    std::this_thread::sleep_for(10ms);
    std::ifstream in(pids_file);
    // Each round reads the file from its start. Without clearing, a single pid read in three
    // rounds would count as three.
    pids.clear();
    for (pid_t p; in >> p;) pids.push_back(p);
  }
  // Two sleeps and the shell that started them.
  ASSERT_EQ(pids.size(), 3u);
  ::kill(app, SIGKILL);
  ::waitpid(app, nullptr, 0);
  for (pid_t p : pids) EXPECT_TRUE(gone_within(p, 5s)) << "pid " << p << " outlived the application";
}

// Collects a child's lines. The callbacks capture this object, so it must stay at its address
// while they can still be called; the lock covers calls from another thread, and each line is
// copied out of its view.
struct Lines {
  std::mutex m;
  std::vector<std::string> out, err;
  StartOptions options() {
    return StartOptions{
        .on_stdout_line = [this](std::string_view l) { std::lock_guard g(m); out.emplace_back(l); },
        .on_stderr_line = [this](std::string_view l) { std::lock_guard g(m); err.emplace_back(l); },
    };
  }
};

TEST(StartProcess, DeliversLinesAndTheExitStatus) {
  Lines lines;
  auto child = start_process(sh("printf 'a\\nb\\r\\nlast'; printf 'e1\\n' >&2; exit 2"), lines.options());
  ASSERT_TRUE(child.has_value());
  auto status = child->wait(10s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 2);
  // A carriage return before the newline is dropped, and the last piece arrives without a newline
  // of its own. Reading without the lock relies on the lines having been delivered by the time
  // wait returns.
  EXPECT_EQ(lines.out, (std::vector<std::string>{"a", "b", "last"}));
  EXPECT_EQ(lines.err, (std::vector<std::string>{"e1"}));
  EXPECT_EQ(child->wait()->code, 2);  // the same status again
}

TEST(StartProcess, OutlivesTheThreadThatAskedAndDiesWithItsHandle) {
  // The death signal follows the forking thread: a worker that asks for a
  // long-lived child and then ends must not take the child with it.
  std::optional<ChildProcess> child;
  Lines lines;
  std::thread([&] {
    auto c = start_process(sh("sleep 30 & echo $!; wait"), lines.options());
    // A failure here leaves only the thread's function; the check after the join then stops the
    // test.
    ASSERT_TRUE(c.has_value());
    child.emplace(std::move(*c));
  }).join();
  ASSERT_TRUE(child.has_value());
  EXPECT_FALSE(child->wait(300ms).has_value()) << "the child died with the thread that asked for it";

  pid_t grandchild = 0;
  for (int i = 0; i < 200 && grandchild == 0; ++i) {
    {
      // The child is still running, so its callbacks may be adding lines at this moment.
      std::lock_guard g(lines.m);
      if (!lines.out.empty()) grandchild = std::stoi(lines.out.front());
    }
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_GT(grandchild, 0);
  // Taken now because the handle is gone by the time the pid is checked.
  pid_t leader = child->pid();
  child.reset();  // dropping the handle ends the group
  EXPECT_TRUE(gone_within(leader, 2s));
  EXPECT_TRUE(gone_within(grandchild, 2s));
}

TEST(StartProcess, KillGroupThenWaitGivesTheSignal) {
  auto child = start_process(sh("sleep 30"));
  ASSERT_TRUE(child.has_value());
  EXPECT_GT(child->pid(), 0);
  // No status yet means the child is still running, so the SIGKILL seen below comes from
  // kill_group.
  EXPECT_FALSE(child->try_wait().has_value());
  child->kill_group();
  auto status = child->wait(10s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->signal, SIGKILL);
}

TEST(StartProcess, MissingProgramIsASpawnFailure) {
  auto child = start_process(ProcessSpec{"/nonexistent/calyvane-tool", {}, {}, {}});
  ASSERT_FALSE(child.has_value());
  // The failure comes back from the start call itself, so there is no handle to wait on.
  EXPECT_EQ(child.error().kind, ProcessFailure::SpawnFailed);
  EXPECT_EQ(child.error().code.value(), ENOENT);
}

TEST(StartDetachedProcess, ReapsTheChildAndLeavesWhatItStartedRunning) {
  TempDir dir;
  const auto pid_file = dir.path / "grandchild";
  auto child = start_detached_process(sh("sleep 30 & echo $! > '" + pid_file.string() + "'"));
  ASSERT_TRUE(child.has_value());
  // Reaped, not left a zombie: its /proc entry goes away entirely.
  const auto until = std::chrono::steady_clock::now() + 5s;
  // A zombie keeps its /proc entry, and process_gone would count it as gone, so the test looks for
  // the entry itself.
  while (std::filesystem::exists("/proc/" + std::to_string(*child)) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(*child)));
  std::ifstream in(pid_file);
  pid_t grandchild = 0;
  in >> grandchild;
  ASSERT_GT(grandchild, 0);
  // Gives a kill that arrives slightly late time to show before the check.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(process_gone(grandchild)) << "what the child started was killed with it";
  ::kill(grandchild, SIGKILL);
}

TEST(StartDetachedProcess, MissingProgramIsASpawnFailure) {
  auto child = start_detached_process(ProcessSpec{"/nonexistent/calyvane-tool", {}, {}, {}});
  ASSERT_FALSE(child.has_value());
  EXPECT_EQ(child.error().kind, ProcessFailure::SpawnFailed);
  EXPECT_EQ(child.error().code.value(), ENOENT);
}

}  // namespace
}  // namespace calyvane::platform
